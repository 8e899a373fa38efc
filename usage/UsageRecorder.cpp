#include "UsageRecorder.h"

#include "BootTime.h"
#include "MoveAside.h"
#include "base/Files.h"
#include "iphelper/IPHelper.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tarvimo::usage {

namespace {

// The page shows where the file is on a line of its own.
constexpr char kRecordingText[] = "On: counted every second, written once a minute and on quit.";

std::string ErrnoText(int error) {
    return std::strerror(error);
}

InterfaceInfo InfoOf(const MIB_IFROW& row, std::string name) {
    return {std::move(name), FormatMacAddress(row.bPhysAddr, row.dwPhysAddrLen),
            std::string(RowDescription(row))};
}

TimePoint SystemNow() {
    return std::chrono::system_clock::now();
}

std::int64_t UnixTime(TimePoint when) {
    return std::chrono::floor<std::chrono::seconds>(when.time_since_epoch()).count();
}

Amount Delta(std::uint64_t fromRx, std::uint64_t fromTx, const MIB_IFROW& row, CounterWidth width) {
    return {CounterDelta(fromRx, row.dwInOctets, 0, width), CounterDelta(fromTx, row.dwOutOctets, 0, width)};
}

} // namespace

void UsageRecorder::Track(const MIB_IFROW& row, std::string name, TimePoint now, std::int64_t slot,
                          CounterWidth width) {
    Tracked entry;
    entry.name = name;
    entry.rx = row.dwInOctets;
    entry.tx = row.dwOutOctets;
    entry.info = InfoOf(row, name);
    entry.physAddrLen = row.dwPhysAddrLen;
    std::memcpy(entry.physAddr, row.bPhysAddr, sizeof entry.physAddr);

    // Where its counting stood when no Tarvimo counted it: at a baseline of this boot (this program's
    // own start, a takeover, a device that left this namespace and came back), from its counters' start
    // (a device made since), or nowhere when counting begins now.
    std::optional<Amount> from;
    std::int64_t since = 0;
    if (const auto file = stored_.find(row.dwIndex); file != stored_.end()) {
        if (options_.start == CountingStart::Resume || started_) {
            from = Amount{file->second.at.rx, file->second.at.tx};
            since = file->second.at.writtenAt;
        }
        entry.written = Amount{file->second.at.rx, file->second.at.tx};
        stored_.erase(file);
    } else if (started_) {
        from = Amount{};
    } else if (options_.start == CountingStart::Resume && !countingEnded_ && !fileIsNew_ &&
               !bootId_.empty()) {
        from = Amount{};
        since = lastWriteThisBoot_;
    }
    if (from) {
        const Amount credit = Delta(from->rx, from->tx, row, width);
        Credit(row.dwIndex, name, slot, credit);
        // What passed while no Tarvimo counted is credited whole to now, and the ledger says so.
        if (!started_ && credit.Total() != 0)
            pendingSpans_.push_back({name, std::min(std::max(since, options_.bootTime), UnixTime(now)),
                                     UnixTime(now), slot, credit.rx, credit.tx});
    }
    tracked_.insert_or_assign(row.dwIndex, std::move(entry));
}

bool UsageRecorder::SameDevice(const Tracked& entry, const MIB_IFROW& row) {
    return entry.physAddrLen == row.dwPhysAddrLen &&
           std::memcmp(entry.physAddr, row.bPhysAddr, sizeof entry.physAddr) == 0 &&
           entry.info.description == RowDescription(row);
}

UsageRecorder::UsageRecorder(std::string path, std::string bootId, TrafficClock clock,
                             RecorderOptions options)
    : path_(std::move(path)), bootId_(std::move(bootId)), clock_(clock ? std::move(clock) : SystemNow),
      options_(std::move(options)) {
    if (options_.bootTime == 0)
        options_.bootTime = ReadBootTime();
    if (!options_.moveAside)
        options_.moveAside = usage::MoveAside;
    TryOpen();
}

UsageRecorder::~UsageRecorder() = default;

UsageRecorder::Steady UsageRecorder::MonotonicNow() const {
    return options_.monotonic ? options_.monotonic() : std::chrono::steady_clock::now();
}

void UsageRecorder::BecomeReader(LedgerState state, const std::string& text, bool keepLock) {
    store_.reset();
    // A writer that cannot write for now keeps its lock: no second program takes over and counts
    // from the baselines while this one still holds amounts that cover the same time.
    if (!keepLock)
        lock_.reset();
    nextAttempt_ = MonotonicNow() + options_.writeInterval;
    LedgerView view = OpenLedgerView(path_);
    reader_ = std::move(view.store);
    status_ = {state, false, reader_ != nullptr, text};
    if (state == LedgerState::OtherWriter) {
        // The other program counts from the baselines in the file: what this one holds is covered there.
        tracked_.clear();
        pending_.clear();
        pendingSpans_.clear();
        stored_.clear();
        started_ = false;
        options_.start = CountingStart::Resume;
    }
}

void UsageRecorder::TryOpen() {
    nextAttempt_ = MonotonicNow() + options_.writeInterval;
    if (path_.empty()) {
        status_ = {LedgerState::Unreadable, false, false,
                   "There is no place for the usage history: neither XDG_STATE_HOME nor HOME is set."};
        return;
    }
    const std::string directory = path_.substr(0, path_.rfind('/'));
    // Private to the user, as the base directories ask.
    if (std::string unused; !MakeFolders(directory, unused)) {
        const int error = errno;
        BecomeReader(LedgerState::CannotWrite,
                     "The folder " + directory + " for the usage history cannot be made (" +
                         ErrnoText(error) + "). Nothing is counted; Tarvimo keeps trying.");
        return;
    }
    int error = 0;
    if (lock_ == nullptr)
        lock_ = WriterLock::Take(path_, error);
    if (lock_ == nullptr) {
        if (error == EWOULDBLOCK)
            BecomeReader(LedgerState::OtherWriter,
                         "Another running Tarvimo keeps the usage history. This one shows "
                         "it but does not add to it, so nothing is counted twice.");
        else
            BecomeReader(LedgerState::CannotWrite, "The usage history in " + path_ + " cannot be written (" +
                                                       ErrnoText(error) +
                                                       "). It is shown as it is; Tarvimo keeps trying.");
        return;
    }
    OpenWriter();
}

void UsageRecorder::OpenWriter() {
    const TimePoint now = clock_();
    std::string note;
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            store_ = UsageStore::OpenForWriting(path_, options_.vfs);
            LoadBaselines();
            break;
        } catch (const NewerSchemaError&) {
            BecomeReader(
                LedgerState::NewerVersion,
                "The usage history in " + path_ +
                    " was written by a newer version of Tarvimo. It is left untouched and nothing is "
                    "added to it.");
            if (!status_.readable)
                status_.text += " This version cannot show it.";
            return;
        } catch (const sqlite::Error& error) {
            store_.reset();
            if (error.IsCorrupt() && attempt == 0) {
                movedAside_ = options_.moveAside(path_, now);
                if (!movedAside_.empty()) {
                    note = "The usage history was damaged. It was moved aside to " + movedAside_ +
                           " and a new one was started.";
                    continue;
                }
            }
            const bool cannotWrite = error.PrimaryCode() == SQLITE_READONLY ||
                                     error.PrimaryCode() == SQLITE_CANTOPEN ||
                                     error.PrimaryCode() == SQLITE_PERM;
            BecomeReader(cannotWrite ? LedgerState::CannotWrite : LedgerState::Unreadable,
                         "The usage history in " + path_ + " cannot be written (" + error.what() +
                             "). Nothing is added to it; Tarvimo keeps trying.",
                         !tracked_.empty());
            return;
        }
    }
    reader_.reset();
    Reconcile();
    nextWrite_ = MonotonicNow() + options_.writeInterval;
    status_ = note.empty() ? LedgerStatus{LedgerState::Recording, true, true, kRecordingText}
                           : LedgerStatus{LedgerState::RecordingFresh, true, true, note};
}

void UsageRecorder::LoadBaselines() {
    stored_.clear();
    lastWriteThisBoot_ = 0;
    countingEnded_ = !bootId_.empty() && store_->CountingEndedIn() == bootId_;
    fileIsNew_ = store_->IsNew();
    if (bootId_.empty())
        return;
    for (auto& [name, baseline] : store_->Baselines()) {
        if (baseline.bootId != bootId_)
            continue;
        lastWriteThisBoot_ = std::max(lastWriteThisBoot_, baseline.writtenAt);
        stored_.insert_or_assign(baseline.ifIndex, FileBaseline{name, std::move(baseline)});
    }
}

// Opened again after a failure, with devices tracked and amounts held: the file's baseline of a device
// is either the one this program wrote last, and the held amounts go on from it; or another program
// (or a write thought lost) moved it on, and it covers what was held; or the file is new and has none,
// and the held amounts cover everything since the last write. Never both, never neither.
void UsageRecorder::Reconcile() {
    for (auto& [index, entry] : tracked_) {
        entry.infoDirty = entry.baselineDirty = true;
        const auto file = stored_.find(index);
        if (file == stored_.end()) {
            entry.written.reset();
            continue;
        }
        const Amount there{file->second.at.rx, file->second.at.tx};
        if (entry.written != there) {
            std::erase_if(pending_,
                          [index = index](const auto& item) { return std::get<0>(item.first) == index; });
            entry.rx = there.rx;
            entry.tx = there.tx;
        }
        entry.written = there;
        stored_.erase(file);
    }
}

void UsageRecorder::Credit(std::uint32_t index, const std::string& name, std::int64_t slot, Amount amount) {
    if (amount.rx == 0 && amount.tx == 0)
        return;
    pending_[{index, name, slot}] += amount;
}

void UsageRecorder::Cycle(const TMIBIfArray& rows, CounterWidth width) {
    if (ended_)
        return;
    if (store_ == nullptr) {
        // A reader of a log that was removed reads frames the writer no longer writes there.
        if (reader_ != nullptr && !reader_->LogStillOurs())
            reader_ = OpenLedgerView(path_).store;
        if (MonotonicNow() < nextAttempt_)
            return;
        TryOpen();
        if (store_ == nullptr)
            return;
    }
    const TimePoint now = clock_();
    const std::int64_t slot = SlotOf(now);
    for (auto& [index, entry] : tracked_)
        entry.seen = false;
    bool firstSeen = !started_;
    for (const MIB_IFROW& row : rows) {
        const auto known = tracked_.find(row.dwIndex);
        if (known == tracked_.end()) {
            Track(row, std::string(RowName(row)), now, slot, width);
            firstSeen = true;
            continue;
        }
        Tracked& entry = known->second;
        entry.seen = true;
        if (RowName(row) != entry.name) {
            // Renamed: the same device goes on under its new name; its baseline there replaces the old
            // name's in the same write.
            entry.name = RowName(row);
            entry.info.name = entry.name;
            entry.infoDirty = entry.baselineDirty = true;
        }
        if (entry.rx != row.dwInOctets || entry.tx != row.dwOutOctets) {
            Credit(row.dwIndex, entry.name, slot, Delta(entry.rx, entry.tx, row, width));
            entry.rx = row.dwInOctets;
            entry.tx = row.dwOutOctets;
            entry.baselineDirty = true;
        }
        if (!SameDevice(entry, row)) {
            entry.info = InfoOf(row, entry.name);
            entry.physAddrLen = row.dwPhysAddrLen;
            std::memcpy(entry.physAddr, row.bPhysAddr, sizeof entry.physAddr);
            entry.infoDirty = true;
        }
    }
    started_ = true;
    // The first cycle and a device seen for the first time are written at once: a program killed
    // before its next write leaves a baseline that covers every moment since.
    if (firstSeen || MonotonicNow() >= nextWrite_)
        Flush();
}

WriteBatch UsageRecorder::PendingBatch(TimePoint now) const {
    WriteBatch batch;
    const std::int64_t writtenAt = UnixTime(now);
    for (const auto& [index, entry] : tracked_) {
        if (entry.infoDirty)
            batch.interfaces.push_back(entry.info);
        if (entry.baselineDirty)
            batch.baselines.emplace_back(entry.name, Baseline{bootId_, index, entry.rx, entry.tx, writtenAt});
    }
    for (const auto& [key, amount] : pending_)
        batch.slotUsage.push_back({std::get<1>(key), std::get<2>(key), amount.rx, amount.tx});
    batch.spans = pendingSpans_;
    batch.currentBoot = bootId_;
    if (started_)
        batch.countingAt = writtenAt;
    if (started_ && countingEnded_)
        batch.endCounting = std::string();
    return batch;
}

void UsageRecorder::Written() {
    pending_.clear();
    pendingSpans_.clear();
    countingEnded_ = false;
    for (auto it = tracked_.begin(); it != tracked_.end();) {
        Tracked& entry = it->second;
        if (!entry.seen) {
            // Gone, and its last amounts are in the file; its baseline stays there in case it comes back.
            it = tracked_.erase(it);
            continue;
        }
        if (entry.baselineDirty)
            entry.written = Amount{entry.rx, entry.tx};
        entry.infoDirty = entry.baselineDirty = false;
        ++it;
    }
    if (status_.state == LedgerState::Retrying)
        status_ = {LedgerState::Recording, true, true, kRecordingText};
}

void UsageRecorder::WriteFailed(const std::string& reason, bool full) {
    status_ = {
        LedgerState::Retrying, true, true,
        full ? "The disk that holds the usage history is full. The latest amounts are kept in memory and "
               "saved once there is room."
             : "The usage history could not be saved (" + reason +
                   "). The latest amounts are kept in memory and saving is tried again."};
}

bool UsageRecorder::StillOurs() {
    if (!lock_->StillAt(path_)) {
        // Someone removed the lock file; another program may have made a new one and write too.
        lock_.reset();
        int error = 0;
        lock_ = WriterLock::Take(path_, error);
        if (lock_ == nullptr) {
            BecomeReader(
                error == EWOULDBLOCK ? LedgerState::OtherWriter : LedgerState::CannotWrite,
                "The lock file of the usage history was removed while Tarvimo ran" +
                    std::string(error == EWOULDBLOCK
                                    ? ", and another running Tarvimo keeps the history now. This one "
                                      "shows it but does not add to it, so nothing is counted twice."
                                    : ". It cannot be made again (" + ErrnoText(error) +
                                          "); Tarvimo keeps trying."));
            return false;
        }
        // Another program may have held the new lock for a while and written: its baselines win.
        LoadBaselines();
        Reconcile();
    }
    if (IdentityOf(path_) != store_->Identity()) {
        // Removed or replaced: SQLite would write on into a file no one can read again.
        const bool removed = !IdentityOf(path_);
        store_.reset();
        OpenWriter();
        if (store_ == nullptr)
            return false;
        status_ = {LedgerState::RecordingFresh, true, true,
                   removed
                       ? "The usage history file was removed while Tarvimo ran. A new one was started; it "
                         "holds what was counted since."
                       : "The usage history file was replaced while Tarvimo ran. Tarvimo goes on with the "
                         "new one, from where it says counting stood."};
    }
    return logRemoved_ || !store_->LogStillOurs() ? KeepTheRemovedLog() : true;
}

bool UsageRecorder::KeepTheRemovedLog() {
    const bool noticed = !logRemoved_;
    logRemoved_ = true;
    const std::string log = path_ + "-wal";
    UsageStore::LogCopy copy;
    try {
        copy = store_->CopyLogIntoFile();
    } catch (const sqlite::Error& error) {
        WriteFailed(error.what(), error.IsFull());
        return false;
    }
    if (!copy.copied) {
        WriteFailed("the removed log " + log + " could not be copied into the file", false);
        return false;
    }
    if (!copy.restarted) {
        if (noticed)
            status_ = {LedgerState::RecordingFresh, true, true,
                       "The usage history's log " + log +
                           " was removed while Tarvimo ran. What it held was saved in the history file; "
                           "until no program reads the removed log, each write is saved there at once."};
        return true;
    }
    // Closed and opened again: SQLite makes a new log beside the file.
    store_.reset();
    logRemoved_ = false;
    OpenWriter();
    if (store_ == nullptr)
        return false;
    status_ = {LedgerState::RecordingFresh, true, true,
               "The usage history's log " + log +
                   " was removed while Tarvimo ran. Nothing counted was lost: what it held was saved in the "
                   "history file, and a new log was started."};
    return true;
}

bool UsageRecorder::Write(WriteBatch batch, TimePoint now) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            store_->Write(batch);
            return true;
        } catch (const sqlite::Error& error) {
            if (!error.IsCorrupt() || attempt > 0) {
                WriteFailed(error.what(), error.IsFull());
                return false;
            }
            // Damaged under us: keep it aside and start a fresh one that gets everything tracked.
            store_.reset();
            movedAside_ = options_.moveAside(path_, now);
            try {
                if (movedAside_.empty())
                    throw error;
                store_ = UsageStore::OpenForWriting(path_, options_.vfs);
                LoadBaselines();
            } catch (const std::exception& again) {
                // The held amounts stay; when the file opens again they are weighed against its baselines.
                BecomeReader(LedgerState::Unreadable, "The usage history in " + path_ + " is damaged (" +
                                                          again.what() + "). Tarvimo keeps trying.");
                return false;
            }
            Reconcile();
            batch = PendingBatch(now);
            status_ = {LedgerState::RecordingFresh, true, true,
                       "The usage history was damaged. It was moved aside to " + movedAside_ +
                           " and a new one was started."};
        }
    }
    return false;
}

bool UsageRecorder::Flush() {
    if (ended_ || store_ == nullptr || !StillOurs())
        return false;
    const TimePoint now = clock_();
    nextWrite_ = MonotonicNow() + options_.writeInterval;
    if (!Write(PendingBatch(now), now))
        return false;
    Written();
    KeepInTheFile();
    return true;
}

void UsageRecorder::KeepInTheFile() {
    if (store_ == nullptr)
        return;
    // Written into a log that no other file holds: into the file itself at once.
    if (logRemoved_) {
        KeepTheRemovedLog();
        return;
    }
    // Each write goes on into the file itself, so that a log removed before the next write takes
    // nothing with it. A failure leaves it in the log, as SQLite would have.
    try {
        static_cast<void>(store_->CopyLogIntoFile(false));
    } catch (const sqlite::Error&) {
    }
}

bool UsageRecorder::EndCounting() {
    if (ended_)
        return false;
    ended_ = true;
    if (store_ == nullptr || !StillOurs())
        return false;
    const TimePoint now = clock_();
    WriteBatch batch = PendingBatch(now);
    batch.baselines.clear();
    batch.endCounting = bootId_;
    batch.countingAt = UnixTime(now);
    if (!Write(std::move(batch), now))
        return false;
    pending_.clear();
    pendingSpans_.clear();
    tracked_.clear();
    KeepInTheFile();
    return true;
}

std::optional<UsageReport> UsageRecorder::Report(const std::string& name, int monthStartDay) const {
    UsageStore* store = ReadableStore();
    if (store == nullptr)
        return std::nullopt;
    try {
        return ReadReport(*store, name, clock_(), monthStartDay, UnwrittenSlots(), pendingSpans_);
    } catch (const sqlite::Error&) {
        return std::nullopt;
    }
}

std::vector<SlotUsage> UsageRecorder::UnwrittenSlots() const {
    std::vector<SlotUsage> unwritten;
    for (const auto& [key, amount] : pending_)
        unwritten.push_back({std::get<1>(key), std::get<2>(key), amount.rx, amount.tx});
    return unwritten;
}

} // namespace tarvimo::usage
