#include "UsageRecorder.h"

#include "iphelper/IPHelper.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string_view>

namespace tarvimo::ledger {

namespace {

const char* Lookup(const EnvironmentLookup& getenv, const char* name) {
    return getenv ? getenv(name) : std::getenv(name);
}

// The page shows where the file is on a line of its own.
constexpr char kRecordingText[] = "On: counted every second, written once a minute and on quit.";

std::string ErrnoText(int error) {
    return std::strerror(error);
}

// Makes `directory` and its missing parents, private to the user as the base directories ask.
bool MakeDirectories(const std::string& directory) {
    for (std::size_t at = 1; at <= directory.size(); ++at) {
        if (at != directory.size() && directory[at] != '/')
            continue;
        const std::string prefix = directory.substr(0, at);
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

std::string InterfaceName(const MIB_IFROW& row) {
    const char* end = static_cast<const char*>(std::memchr(row.szName, 0, sizeof row.szName));
    return {row.szName, end != nullptr ? static_cast<std::size_t>(end - row.szName) : sizeof row.szName};
}

std::string_view DescriptionOf(const MIB_IFROW& row) {
    const std::size_t length =
        row.dwDescrLen > 0 ? std::min<std::size_t>(row.dwDescrLen - 1, MAXLEN_IFDESCR) : 0;
    const std::string_view description(reinterpret_cast<const char*>(row.bDescr), length);
    return description.substr(0, description.find('\0'));
}

InterfaceInfo InfoOf(const MIB_IFROW& row, std::string name) {
    return {std::move(name), FormatMacAddress(row.bPhysAddr, row.dwPhysAddrLen),
            std::string(DescriptionOf(row))};
}

TimePoint SystemNow() {
    return std::chrono::system_clock::now();
}

} // namespace

std::string XdgBaseDirectory(const char* variable, const char* fallback, const EnvironmentLookup& getenv) {
    const char* set = Lookup(getenv, variable);
    if (set != nullptr && set[0] == '/')
        return set;
    const char* home = Lookup(getenv, "HOME");
    if (home == nullptr || home[0] != '/')
        return {};
    std::string base = home;
    if (base.back() != '/')
        base += '/';
    return base + fallback;
}

std::string UsageLedgerPath(const EnvironmentLookup& getenv) {
    const std::string base = XdgBaseDirectory("XDG_STATE_HOME", ".local/state", getenv);
    return base.empty() ? std::string() : base + "/tarvimo/usage.sqlite3";
}

std::string ReadBootId(const std::string& path) {
    std::ifstream file(path);
    std::string id;
    if (!std::getline(file, id))
        return {};
    return id;
}

std::string MoveAside(const std::string& path, TimePoint now) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%S", &utc);
    std::string aside = path + ".corrupt-" + stamp;
    for (int n = 2; ::access(aside.c_str(), F_OK) == 0; ++n)
        aside = path + ".corrupt-" + stamp + "-" + std::to_string(n);
    if (::rename(path.c_str(), aside.c_str()) != 0)
        return {};
    for (const char* suffix : {"-wal", "-shm"})
        if (::access((path + suffix).c_str(), F_OK) == 0)
            // A log left beside the fresh ledger would be applied to it; the aside copy keeps it.
            static_cast<void>(::rename((path + suffix).c_str(), (aside + suffix).c_str()));
    return aside;
}

// The writer's lock: an flock on PATH.lock, held for as long as this object lives.
class UsageRecorder::WriterLock {
public:
    // Errno of the failure in `error`, EWOULDBLOCK when another program holds it.
    static std::unique_ptr<WriterLock> Take(const std::string& path, int& error) {
        const int fd = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            error = errno;
            return nullptr;
        }
        auto lock = std::unique_ptr<WriterLock>(new WriterLock(fd));
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            error = errno;
            return nullptr;
        }
        return lock;
    }
    ~WriterLock() {
        // Closing releases the lock; a failed close leaves nothing to do.
        static_cast<void>(::close(fd_));
    }
    WriterLock(const WriterLock&) = delete;
    WriterLock& operator=(const WriterLock&) = delete;

private:
    explicit WriterLock(int fd) : fd_(fd) {}
    int fd_;
};

LedgerView OpenLedgerView(const std::string& path) {
    LedgerView view;
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0) {
        view.Status = {LedgerState::Missing, false, false,
                       "No usage history has been kept on this computer yet."};
        return view;
    }
    try {
        view.Store = UsageStore::OpenForReading(path);
        view.Status = {LedgerState::Recording, false, true,
                       "The usage history in " + path + " is shown as it is."};
        if (view.Store->SchemaVersion() > UsageStore::kSchemaVersion)
            view.Status = {
                LedgerState::NewerVersion, false, true,
                "The usage history in " + path +
                    " was written by a newer version of Tarvimo. It is shown as it is and left untouched."};
    } catch (const sqlite::Error& error) {
        view.Store.reset();
        view.Status = {LedgerState::Unreadable, false, false,
                       "The usage history in " + path + " cannot be read (" + error.what() + ")."};
    }
    return view;
}

UsageRecorder::Tracked UsageRecorder::Track(const MIB_IFROW& row, const std::string& name) {
    Tracked entry{
        row.dwIndex, row.dwInOctets, row.dwOutOctets, InfoOf(row, name), row.dwPhysAddrLen, {}, true, true};
    std::memcpy(entry.PhysAddr, row.bPhysAddr, sizeof entry.PhysAddr);
    return entry;
}

bool UsageRecorder::SameDevice(const Tracked& entry, const MIB_IFROW& row) {
    return entry.PhysAddrLen == row.dwPhysAddrLen &&
           std::memcmp(entry.PhysAddr, row.bPhysAddr, sizeof entry.PhysAddr) == 0 &&
           entry.Info.Description == DescriptionOf(row);
}

UsageRecorder::UsageRecorder(std::string path, std::string bootId, TrafficClock clock,
                             RecorderOptions options)
    : path_(std::move(path)), bootId_(std::move(bootId)), clock_(clock ? std::move(clock) : SystemNow),
      options_(options) {
    TryOpen(clock_());
}

UsageRecorder::~UsageRecorder() = default;

void UsageRecorder::ShowReadOnly(LedgerState state, const std::string& text) {
    LedgerView view = OpenLedgerView(path_);
    reader_ = std::move(view.Store);
    status_ = {state, false, reader_ != nullptr, text};
}

void UsageRecorder::TryOpen(TimePoint now) {
    nextAttempt_ = now + options_.WriteInterval;
    if (path_.empty()) {
        status_ = {LedgerState::Unreadable, false, false,
                   "There is no place for the usage history: neither XDG_STATE_HOME nor HOME is set."};
        return;
    }
    const std::string directory = path_.substr(0, path_.rfind('/'));
    if (!directory.empty() && !MakeDirectories(directory)) {
        const int error = errno;
        ShowReadOnly(LedgerState::CannotWrite,
                     "The folder " + directory + " for the usage history cannot be made (" +
                         ErrnoText(error) + "). Nothing is counted; Tarvimo keeps trying.");
        return;
    }
    int error = 0;
    lock_ = WriterLock::Take(path_, error);
    if (lock_ == nullptr) {
        if (error == EWOULDBLOCK)
            ShowReadOnly(LedgerState::OtherWriter,
                         "Another running Tarvimo keeps the usage history. This one shows "
                         "it but does not add to it, so nothing is counted twice.");
        else
            ShowReadOnly(LedgerState::CannotWrite, "The usage history in " + path_ + " cannot be written (" +
                                                       ErrnoText(error) +
                                                       "). It is shown as it is; Tarvimo keeps trying.");
        return;
    }
    OpenWriter(now);
}

void UsageRecorder::OpenWriter(TimePoint now) {
    std::string note;
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            store_ = UsageStore::OpenForWriting(path_, options_.Vfs);
            stored_ = store_->Baselines();
            break;
        } catch (const NewerSchemaError&) {
            store_.reset();
            lock_.reset();
            ShowReadOnly(
                LedgerState::NewerVersion,
                "The usage history in " + path_ +
                    " was written by a newer version of Tarvimo. It is left untouched and nothing is added "
                    "to it.");
            if (!status_.Readable)
                status_.Text += " This version cannot show it.";
            return;
        } catch (const sqlite::Error& error) {
            store_.reset();
            if (error.IsCorrupt() && attempt == 0) {
                movedAside_ = MoveAside(path_, now);
                if (!movedAside_.empty()) {
                    note = "The usage history was damaged. It was moved aside to " + movedAside_ +
                           " and a new one was started.";
                    continue;
                }
            }
            lock_.reset();
            ShowReadOnly(error.PrimaryCode() == SQLITE_READONLY || error.PrimaryCode() == SQLITE_CANTOPEN ||
                                 error.PrimaryCode() == SQLITE_PERM
                             ? LedgerState::CannotWrite
                             : LedgerState::Unreadable,
                         "The usage history in " + path_ + " cannot be written (" + error.what() +
                             "). Nothing is added to it; Tarvimo keeps trying.");
            return;
        }
    }
    reader_.reset();
    tracked_.clear();
    nextWrite_ = now + options_.WriteInterval;
    status_ = note.empty() ? LedgerStatus{LedgerState::Recording, true, true, kRecordingText}
                           : LedgerStatus{LedgerState::RecordingFresh, true, true, note};
}

void UsageRecorder::Credit(const std::string& name, std::int64_t hour, std::uint64_t rx, std::uint64_t tx) {
    if (rx == 0 && tx == 0)
        return;
    pending_[{name, hour}] += Amount{rx, tx};
}

void UsageRecorder::Cycle(const TMIBIfArray& rows) {
    const TimePoint now = clock_();
    if (store_ == nullptr) {
        if (now < nextAttempt_)
            return;
        lock_.reset();
        TryOpen(now);
        if (store_ == nullptr)
            return;
    }
    const std::int64_t hour = HourOf(now);
    for (const MIB_IFROW& row : rows) {
        std::string name = InterfaceName(row);
        const auto known = tracked_.find(name);
        if (known == tracked_.end()) {
            Tracked fresh = Track(row, name);
            // The same device in the same boot: what it carried since the last write is ours to credit.
            const auto baseline = stored_.find(name);
            if (baseline != stored_.end() && !bootId_.empty() && baseline->second.BootId == bootId_ &&
                baseline->second.IfIndex == row.dwIndex)
                Credit(name, hour, CounterDelta(baseline->second.Rx, row.dwInOctets, 0, CounterWidth::Bits64),
                       CounterDelta(baseline->second.Tx, row.dwOutOctets, 0, CounterWidth::Bits64));
            tracked_.emplace(std::move(name), std::move(fresh));
            continue;
        }
        Tracked& entry = known->second;
        if (entry.IfIndex != row.dwIndex) {
            // Another device under the same name: its counters start from here.
            entry = Track(row, name);
            continue;
        }
        if (entry.Rx != row.dwInOctets || entry.Tx != row.dwOutOctets) {
            Credit(name, hour, CounterDelta(entry.Rx, row.dwInOctets, 0, CounterWidth::Bits64),
                   CounterDelta(entry.Tx, row.dwOutOctets, 0, CounterWidth::Bits64));
            entry.Rx = row.dwInOctets;
            entry.Tx = row.dwOutOctets;
            entry.BaselineDirty = true;
        }
        if (!SameDevice(entry, row)) {
            entry.Info = InfoOf(row, name);
            entry.PhysAddrLen = row.dwPhysAddrLen;
            std::memcpy(entry.PhysAddr, row.bPhysAddr, sizeof entry.PhysAddr);
            entry.InfoDirty = true;
        }
    }
    if (now >= nextWrite_)
        Flush();
}

WriteBatch UsageRecorder::PendingBatch() const {
    WriteBatch batch;
    for (const auto& [name, entry] : tracked_) {
        if (entry.InfoDirty)
            batch.Interfaces.push_back(entry.Info);
        if (entry.BaselineDirty)
            batch.Baselines.emplace_back(name, Baseline{bootId_, entry.IfIndex, entry.Rx, entry.Tx});
    }
    for (const auto& [key, amount] : pending_)
        batch.Hours.push_back({key.first, key.second, amount.Rx, amount.Tx});
    return batch;
}

void UsageRecorder::WriteFailed(const std::string& reason, bool full) {
    status_ = {
        LedgerState::Retrying, true, true,
        full ? "The disk that holds the usage history is full. The latest amounts are kept in memory and "
               "saved once there is room."
             : "The usage history could not be saved (" + reason +
                   "). The latest amounts are kept in memory and saving is tried again."};
}

bool UsageRecorder::Flush() {
    if (store_ == nullptr)
        return false;
    const TimePoint now = clock_();
    nextWrite_ = now + options_.WriteInterval;
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            store_->Write(PendingBatch());
            pending_.clear();
            for (auto& [name, entry] : tracked_)
                entry.InfoDirty = entry.BaselineDirty = false;
            if (status_.State == LedgerState::Retrying)
                status_ = {LedgerState::Recording, true, true, kRecordingText};
            return true;
        } catch (const sqlite::Error& error) {
            if (!error.IsCorrupt() || attempt > 0) {
                WriteFailed(error.what(), error.IsFull());
                return false;
            }
            // Damaged under us: keep it aside and start a fresh one that gets everything tracked.
            store_.reset();
            movedAside_ = MoveAside(path_, now);
            try {
                if (movedAside_.empty())
                    throw error;
                store_ = UsageStore::OpenForWriting(path_, options_.Vfs);
            } catch (const std::exception& again) {
                store_.reset();
                lock_.reset();
                ShowReadOnly(LedgerState::Unreadable, "The usage history in " + path_ + " is damaged (" +
                                                          again.what() + "). Tarvimo keeps trying.");
                return false;
            }
            for (auto& [name, entry] : tracked_)
                entry.InfoDirty = entry.BaselineDirty = true;
            status_ = {LedgerState::RecordingFresh, true, true,
                       "The usage history was damaged. It was moved aside to " + movedAside_ +
                           " and a new one was started."};
        }
    }
    return false;
}

std::optional<UsageReport> UsageRecorder::Report(const std::string& name, int monthStartDay) const {
    UsageStore* store = store_ != nullptr ? store_.get() : reader_.get();
    if (store == nullptr)
        return std::nullopt;
    const TimePoint now = clock_();
    try {
        std::vector<HourlyUsage> hours = store->Hours(name, ReportStart(now, monthStartDay), INT64_MAX);
        const InterfaceTotal stored = store->Total(name);
        Amount total{stored.Rx, stored.Tx};
        for (const auto& [key, amount] : pending_) {
            if (!name.empty() && key.first != name)
                continue;
            hours.push_back({key.first, key.second, amount.Rx, amount.Tx});
            total += amount;
        }
        return BuildReport(name, hours, total, now, monthStartDay);
    } catch (const sqlite::Error&) {
        return std::nullopt;
    }
}

} // namespace tarvimo::ledger
