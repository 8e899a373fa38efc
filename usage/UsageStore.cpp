#include "UsageStore.h"

#include "base/UniqueFd.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace tarvimo::usage {

namespace {

// Schema changes, oldest first: the file's user_version counts how many have been applied. A new
// version is one more entry here; entries already shipped never change.
constexpr std::array<const char*, 3> kMigrations{
    "CREATE TABLE interfaces("
    "  id INTEGER PRIMARY KEY,"
    "  name TEXT NOT NULL UNIQUE,"
    "  hw_address TEXT NOT NULL DEFAULT '',"
    "  description TEXT NOT NULL DEFAULT '');"
    "CREATE TABLE hourly_usage("
    "  interface_id INTEGER NOT NULL REFERENCES interfaces(id),"
    "  hour INTEGER NOT NULL,"
    "  rx INTEGER NOT NULL,"
    "  tx INTEGER NOT NULL,"
    "  PRIMARY KEY(interface_id, hour)) WITHOUT ROWID;"
    "CREATE TABLE baselines("
    "  interface_id INTEGER PRIMARY KEY REFERENCES interfaces(id),"
    "  boot_id TEXT NOT NULL,"
    "  if_index INTEGER NOT NULL,"
    "  rx INTEGER NOT NULL,"
    "  tx INTEGER NOT NULL);",
    // Quarter-hour slots, whose local days are exact in every time zone; an hour of the first version
    // becomes the slot at its start, so it stays in the day that holds its start.
    // Keyed by slot first: a write touches the current slot of every interface, which then sits on a
    // few pages instead of one page per interface; an index serves one interface's reports.
    "CREATE TABLE usage("
    "  slot INTEGER NOT NULL,"
    "  interface_id INTEGER NOT NULL REFERENCES interfaces(id),"
    "  rx INTEGER NOT NULL,"
    "  tx INTEGER NOT NULL,"
    "  PRIMARY KEY(slot, interface_id)) WITHOUT ROWID;"
    "CREATE INDEX usage_by_interface ON usage(interface_id, slot);"
    "INSERT INTO usage(interface_id, slot, rx, tx) SELECT interface_id, hour, rx, tx FROM hourly_usage;"
    "DROP TABLE hourly_usage;"
    "ALTER TABLE baselines ADD COLUMN written_at INTEGER NOT NULL DEFAULT 0;"
    "CREATE INDEX baselines_by_index ON baselines(boot_id, if_index);"
    "CREATE TABLE closed_spans("
    "  interface_id INTEGER NOT NULL REFERENCES interfaces(id),"
    "  slot INTEGER NOT NULL,"
    "  from_time INTEGER NOT NULL,"
    "  to_time INTEGER NOT NULL,"
    "  rx INTEGER NOT NULL,"
    "  tx INTEGER NOT NULL);"
    "CREATE INDEX closed_spans_by_slot ON closed_spans(slot);"
    "CREATE TABLE ledger_state("
    "  key TEXT PRIMARY KEY,"
    "  value TEXT NOT NULL) WITHOUT ROWID;",
    // The times the ledger knows nothing of, so that a plan's figures can say they are short. NULL from:
    // nothing is known before; NULL to: still off. An older file knows nothing before its first slot
    // (a new file, none yet: until its first write), and one whose history is off now stopped after
    // its last slot.
    "CREATE TABLE gaps("
    "  from_time INTEGER,"
    "  to_time INTEGER);"
    "INSERT INTO gaps(from_time, to_time) SELECT NULL, MIN(slot) FROM usage;"
    "INSERT INTO gaps(from_time, to_time) SELECT (SELECT MAX(slot) + 900 FROM usage), NULL "
    "  WHERE EXISTS(SELECT 1 FROM ledger_state WHERE key = 'counting_ended_in');"
    "CREATE TABLE sent_notices("
    "  plan TEXT NOT NULL,"
    "  cycle_start INTEGER NOT NULL,"
    "  kind INTEGER NOT NULL,"
    "  PRIMARY KEY(plan, cycle_start, kind)) WITHOUT ROWID;",
};
static_assert(kMigrations.size() == UsageStore::kSchemaVersion);

// SQLite integers are signed; octet counts are stored as their 64-bit pattern.
std::int64_t Stored(std::uint64_t value) {
    return static_cast<std::int64_t>(value);
}
std::uint64_t Loaded(std::int64_t value) {
    return static_cast<std::uint64_t>(value);
}

} // namespace

std::string FileUri(const std::string& path, const std::string& query) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string uri = "file:";
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
            byte == '/' || byte == '-' || byte == '.' || byte == '_' || byte == '~') {
            uri += c;
        } else {
            uri += '%';
            uri += kHex[byte >> 4];
            uri += kHex[byte & 0xf];
        }
    }
    return uri + "?" + query;
}

std::string FileKind(mode_t mode) {
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    if (S_ISLNK(mode))
        return "a symbolic link";
    return "not a regular file";
}

namespace {

[[noreturn]] void RefuseKind(const std::string& path, mode_t mode) {
    throw sqlite::Error("open: " + path + " is " + FileKind(mode) + ", not a regular file", SQLITE_CANTOPEN);
}

// SQLite opens the ledger and its log itself, without O_NONBLOCK: a FIFO there would keep it waiting
// in open() for a writer that never comes, and a device would be read and written as a database.
// Anything but a regular file at the ledger's path or its log's is refused before SQLite sees it. Only
// looked at, never opened: closing a descriptor of the file would drop the locks that SQLite's other
// connections in this process hold on it.
void RefuseAllButRegularFiles(const std::string& path) {
    for (const std::string& each : {path, path + "-wal", path + "-shm"}) {
        struct stat info {};
        if (::lstat(each.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
            RefuseKind(each, info.st_mode);
    }
}

} // namespace

std::unique_ptr<UsageStore> UsageStore::OpenForWriting(const std::string& path, const char* vfs) {
    // SQLite may reset a log beside a file it cannot read; a file that is no database at all is
    // reported before SQLite opens it, so that it is moved aside with its log as they are.
    RefuseAllButRegularFiles(path);
    {
        // Never waits, never follows a link, and what it opens is checked again: a FIFO put there since
        // the look above is refused all the same. Closed before SQLite opens the file.
        const UniqueFd file(
            ::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
        struct stat info {};
        if (!file && errno == ELOOP)
            RefuseKind(path, S_IFLNK);
        if (file && ::fstat(file.get(), &info) == 0) {
            if (!S_ISREG(info.st_mode))
                RefuseKind(path, info.st_mode);
            char header[16] = {};
            ssize_t got = 0;
            do
                got = ::pread(file.get(), header, sizeof header, 0);
            while (got < 0 && errno == EINTR);
            if (got > 0 &&
                (got != sizeof header || std::memcmp(header, "SQLite format 3", sizeof header) != 0))
                throw sqlite::Error("open: file is not a database", SQLITE_NOTADB);
            // The history is the user's own: made private before SQLite opens it, and SQLite gives its
            // log the same mode. An older file made with the umask's mode is made private too.
            static_cast<void>(::fchmod(file.get(), 0600));
        }
    }
    RefuseAllButRegularFiles(path);
    auto connection = std::make_unique<sqlite::Connection>(
        path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, vfs);
    // Read before anything is written: a newer file is left exactly as it is.
    const std::int64_t version = connection->QueryInt64("PRAGMA user_version");
    if (version > kSchemaVersion)
        throw NewerSchemaError(version);
    if (connection->IsReadOnly())
        throw sqlite::Error("open: the file is read-only", SQLITE_READONLY);
    connection->Execute("PRAGMA journal_mode=WAL");
    // One fsync of the log per commit; the ledger must survive a power cut as it was at the last write.
    connection->Execute("PRAGMA synchronous=FULL");
    if (version < kSchemaVersion) {
        sqlite::Transaction migration(*connection);
        // Checked again inside the lock, in case another program migrated in the meantime.
        const std::int64_t current = connection->QueryInt64("PRAGMA user_version");
        if (current > kSchemaVersion)
            throw NewerSchemaError(current);
        for (std::int64_t v = current; v < kSchemaVersion; ++v)
            connection->Execute(kMigrations[static_cast<std::size_t>(v)]);
        // PRAGMA takes no parameters; the number is our own constant.
        connection->Execute(("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str());
        migration.Commit();
    }
    auto store = std::unique_ptr<UsageStore>(new UsageStore(std::move(connection)));
    // Taken after the open: what a later look at the path compares with.
    store->identity_ = IdentityOf(path);
    store->path_ = path;
    store->logIdentity_ = IdentityOf(path + "-wal");
    store->isNew_ = version == 0;
    return store;
}

UsageStore::UsageStore(std::unique_ptr<sqlite::Connection> connection) : db_(std::move(connection)) {
    version_ = db_->QueryInt64("PRAGMA user_version");
    version1_ = version_ == 1;
}

std::optional<FileIdentity> IdentityOf(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return std::nullopt;
    return FileIdentity{info.st_dev, info.st_ino};
}

std::unique_ptr<UsageStore> UsageStore::OpenForReading(const std::string& path) {
    // A read-only connection to a WAL file makes its -wal and -shm when they are missing; without them
    // no writer has the file open and nothing waits in a log, so the file can be read as immutable.
    RefuseAllButRegularFiles(path);
    const bool writerActive = ::access((path + "-wal").c_str(), F_OK) == 0;
    const std::string uri = FileUri(path, writerActive ? "mode=ro" : "mode=ro&immutable=1");
    auto connection = std::make_unique<sqlite::Connection>(uri, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI |
                                                                    SQLITE_OPEN_NOFOLLOW);
    // Reading the schema shows at once whether this is a database at all.
    connection->QueryInt64("SELECT count(*) FROM sqlite_master");
    auto store = std::unique_ptr<UsageStore>(new UsageStore(std::move(connection)));
    store->path_ = path;
    if (writerActive)
        store->logIdentity_ = IdentityOf(path + "-wal");
    return store;
}

bool UsageStore::LogStillOurs() {
    if (path_.empty())
        return true;
    const std::optional<FileIdentity> there = IdentityOf(path_ + "-wal");
    if (!logIdentity_) {
        // SQLite makes the log at the first transaction after the open.
        logIdentity_ = there;
        return true;
    }
    return there == logIdentity_;
}

UsageStore::LogCopy UsageStore::CopyLogIntoFile(bool wait) {
    int logFrames = -1;
    int copiedFrames = -1;
    // TRUNCATE waits (up to the busy timeout) for readers that still read the log; when they do not let
    // go, what it copied before it waited is in the file all the same.
    const int rc = sqlite3_wal_checkpoint_v2(db_->Handle(), "main",
                                             wait ? SQLITE_CHECKPOINT_TRUNCATE : SQLITE_CHECKPOINT_PASSIVE,
                                             &logFrames, &copiedFrames);
    if (rc != SQLITE_OK && rc != SQLITE_BUSY)
        sqlite::Check(db_->Handle(), rc, "checkpoint");
    LogCopy copy;
    copy.restarted = wait && rc == SQLITE_OK;
    copy.copied = copy.restarted || (logFrames >= 0 && copiedFrames == logFrames);
    return copy;
}

std::int64_t UsageStore::SchemaVersion() {
    return db_->QueryInt64("PRAGMA user_version");
}

std::map<std::string, Baseline> UsageStore::Baselines() {
    sqlite::Statement query =
        db_->Prepare(version1_ ? "SELECT i.name, b.boot_id, b.if_index, b.rx, b.tx, 0 "
                                 "FROM baselines b JOIN interfaces i ON i.id = b.interface_id"
                               : "SELECT i.name, b.boot_id, b.if_index, b.rx, b.tx, b.written_at "
                                 "FROM baselines b JOIN interfaces i ON i.id = b.interface_id");
    std::map<std::string, Baseline> baselines;
    while (query.Step())
        baselines[query.Text(0)] = Baseline{query.Text(1), static_cast<std::uint32_t>(query.Int64(2)),
                                            Loaded(query.Int64(3)), Loaded(query.Int64(4)), query.Int64(5)};
    return baselines;
}

std::string UsageStore::CountingEndedIn() {
    if (version1_)
        return {};
    sqlite::Statement query = db_->Prepare("SELECT value FROM ledger_state WHERE key = 'counting_ended_in'");
    return query.Step() ? query.Text(0) : std::string();
}

std::int64_t UsageStore::IdOf(const std::string& name, std::map<std::string, std::int64_t>& added) {
    if (const auto known = ids_.find(name); known != ids_.end())
        return known->second;
    if (const auto fresh = added.find(name); fresh != added.end())
        return fresh->second;
    db_->Prepare("INSERT INTO interfaces(name) VALUES(?1) ON CONFLICT(name) DO NOTHING").Bind(1, name).Run();
    sqlite::Statement query = db_->Prepare("SELECT id FROM interfaces WHERE name = ?1");
    query.Bind(1, name);
    if (!query.Step())
        throw sqlite::Error("interface id: no row", SQLITE_ERROR);
    return added[name] = query.Int64(0);
}

void UsageStore::Write(const WriteBatch& batch) {
    std::map<std::string, std::int64_t> added;
    sqlite::Transaction transaction(*db_);
    sqlite::Statement info =
        db_->Prepare("INSERT INTO interfaces(name, hw_address, description) VALUES(?1, ?2, ?3) "
                     "ON CONFLICT(name) DO UPDATE SET hw_address = excluded.hw_address, "
                     "description = excluded.description");
    for (const InterfaceInfo& row : batch.interfaces) {
        info.Bind(1, row.name).Bind(2, row.hwAddress).Bind(3, row.description).Run();
        info.Reset();
    }
    sqlite::Statement slot = db_->Prepare(
        "INSERT INTO usage(interface_id, slot, rx, tx) VALUES(?1, ?2, ?3, ?4) "
        "ON CONFLICT(slot, interface_id) DO UPDATE SET rx = rx + excluded.rx, tx = tx + excluded.tx");
    for (const SlotUsage& row : batch.slotUsage) {
        slot.Bind(1, IdOf(row.name, added))
            .Bind(2, row.slot)
            .Bind(3, Stored(row.rx))
            .Bind(4, Stored(row.tx))
            .Run();
        slot.Reset();
    }
    if (!batch.spans.empty()) {
        sqlite::Statement span =
            db_->Prepare("INSERT INTO closed_spans(interface_id, slot, from_time, to_time, rx, tx) "
                         "VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
        for (const ClosedSpan& row : batch.spans) {
            span.Bind(1, IdOf(row.name, added))
                .Bind(2, row.slot)
                .Bind(3, row.from)
                .Bind(4, row.to)
                .Bind(5, Stored(row.rx))
                .Bind(6, Stored(row.tx))
                .Run();
            span.Reset();
        }
    }
    if (!batch.currentBoot.empty()) {
        db_->Prepare("DELETE FROM baselines WHERE boot_id <> ?1").Bind(1, batch.currentBoot).Run();
        db_->Prepare("DELETE FROM ledger_state WHERE key = 'counting_ended_in' AND value <> ?1")
            .Bind(1, batch.currentBoot)
            .Run();
    }
    sqlite::Statement baseline = db_->Prepare(
        "INSERT INTO baselines(interface_id, boot_id, if_index, rx, tx, written_at) "
        "VALUES(?1, ?2, ?3, ?4, ?5, ?6) "
        "ON CONFLICT(interface_id) DO UPDATE SET boot_id = excluded.boot_id, "
        "if_index = excluded.if_index, rx = excluded.rx, tx = excluded.tx, written_at = excluded.written_at");
    // Within a boot a device is one by its index: a rename leaves no baseline under the old name to
    // credit from a second time.
    sqlite::Statement others =
        db_->Prepare("DELETE FROM baselines WHERE boot_id = ?1 AND if_index = ?2 AND interface_id <> ?3");
    for (const auto& [name, row] : batch.baselines) {
        const std::int64_t id = IdOf(name, added);
        others.Bind(1, row.bootId).Bind(2, std::int64_t{row.ifIndex}).Bind(3, id).Run();
        others.Reset();
        baseline.Bind(1, id)
            .Bind(2, row.bootId)
            .Bind(3, std::int64_t{row.ifIndex})
            .Bind(4, Stored(row.rx))
            .Bind(5, Stored(row.tx))
            .Bind(6, row.writtenAt)
            .Run();
        baseline.Reset();
    }
    if (batch.countingAt)
        db_->Prepare("UPDATE gaps SET to_time = MAX(?1, COALESCE(from_time, ?1)) WHERE to_time IS NULL")
            .Bind(1, *batch.countingAt)
            .Run();
    if (batch.endCounting) {
        if (batch.endCounting->empty()) {
            db_->Execute("DELETE FROM ledger_state WHERE key = 'counting_ended_in'");
        } else {
            if (batch.countingAt)
                db_->Prepare("INSERT INTO gaps(from_time, to_time) VALUES(?1, NULL)")
                    .Bind(1, *batch.countingAt)
                    .Run();
            db_->Execute("DELETE FROM baselines");
            db_->Prepare("INSERT INTO ledger_state(key, value) VALUES('counting_ended_in', ?1) "
                         "ON CONFLICT(key) DO UPDATE SET value = excluded.value")
                .Bind(1, *batch.endCounting)
                .Run();
        }
    }
    transaction.Commit();
    ids_.merge(added);
}

std::vector<SlotUsage> UsageStore::Slots(const std::string& name, std::int64_t from, std::int64_t to) {
    // For one interface its index gives its slots in order.
    sqlite::Statement query =
        name.empty()
            ? db_->Prepare(version1_
                               ? "SELECT i.name, h.hour, h.rx, h.tx FROM hourly_usage h JOIN interfaces i "
                                 "ON i.id = h.interface_id WHERE h.hour >= ?1 AND h.hour < ?2"
                               : "SELECT i.name, u.slot, u.rx, u.tx FROM usage u JOIN interfaces i "
                                 "ON i.id = u.interface_id WHERE u.slot >= ?1 AND u.slot < ?2")
            : db_->Prepare(version1_
                               ? "SELECT ?3, hour, rx, tx FROM hourly_usage WHERE interface_id = "
                                 "(SELECT id FROM interfaces WHERE name = ?3) AND hour >= ?1 AND hour < ?2"
                               : "SELECT ?3, slot, rx, tx FROM usage WHERE interface_id = "
                                 "(SELECT id FROM interfaces WHERE name = ?3) AND slot >= ?1 AND slot < ?2");
    query.Bind(1, from).Bind(2, to);
    if (!name.empty())
        query.Bind(3, name);
    std::vector<SlotUsage> slots;
    while (query.Step())
        slots.push_back({query.Text(0), query.Int64(1), Loaded(query.Int64(2)), Loaded(query.Int64(3))});
    return slots;
}

std::vector<ClosedSpan> UsageStore::Spans(const std::string& name, std::int64_t from, std::int64_t to) {
    if (version1_)
        return {};
    sqlite::Statement query = db_->Prepare(
        "SELECT i.name, s.from_time, s.to_time, s.slot, s.rx, s.tx FROM closed_spans s JOIN interfaces i "
        "ON i.id = s.interface_id WHERE s.slot >= ?1 AND s.slot < ?2 AND (?3 = '' OR i.name = ?3) "
        "ORDER BY s.slot, s.from_time, i.name");
    query.Bind(1, from).Bind(2, to).Bind(3, name);
    std::vector<ClosedSpan> spans;
    while (query.Step())
        spans.push_back({query.Text(0), query.Int64(1), query.Int64(2), query.Int64(3),
                         Loaded(query.Int64(4)), Loaded(query.Int64(5))});
    return spans;
}

std::optional<std::int64_t> UsageStore::FirstSlot(const std::string& name) {
    sqlite::Statement query =
        name.empty()
            ? db_->Prepare(version1_ ? "SELECT MIN(hour) FROM hourly_usage" : "SELECT MIN(slot) FROM usage")
            : db_->Prepare(version1_ ? "SELECT MIN(hour) FROM hourly_usage WHERE interface_id = "
                                       "(SELECT id FROM interfaces WHERE name = ?1)"
                                     : "SELECT MIN(slot) FROM usage WHERE interface_id = "
                                       "(SELECT id FROM interfaces WHERE name = ?1)");
    if (!name.empty())
        query.Bind(1, name);
    if (!query.Step() || query.IsNull(0))
        return std::nullopt;
    return query.Int64(0);
}

InterfaceTotal UsageStore::Total(const std::string& name) {
    const char* table = version1_ ? "hourly_usage" : "usage";
    sqlite::Statement query =
        name.empty() ? db_->Prepare(std::string("SELECT SUM(rx), SUM(tx) FROM ") + table)
                     : db_->Prepare(std::string("SELECT SUM(rx), SUM(tx) FROM ") + table +
                                    " WHERE interface_id = (SELECT id FROM interfaces WHERE name = ?1)");
    if (!name.empty())
        query.Bind(1, name);
    if (!query.Step())
        throw sqlite::Error("total: no row", SQLITE_ERROR);
    return {name, Loaded(query.Int64(0)), Loaded(query.Int64(1))};
}

std::vector<InterfaceTotal> UsageStore::Totals() {
    // The table's name is one of our two constants, never outside text.
    sqlite::Statement query = db_->Prepare(
        std::string("SELECT i.name, SUM(h.rx), SUM(h.tx) FROM ") + (version1_ ? "hourly_usage" : "usage") +
        " h JOIN interfaces i ON i.id = h.interface_id GROUP BY i.id ORDER BY i.name");
    std::vector<InterfaceTotal> totals;
    while (query.Step())
        totals.push_back({query.Text(0), Loaded(query.Int64(1)), Loaded(query.Int64(2))});
    return totals;
}

std::vector<Gap> UsageStore::Gaps(std::int64_t from, std::int64_t to) {
    if (version_ < 3) {
        const std::optional<std::int64_t> first = FirstSlot("");
        if (first && *first <= from)
            return {};
        return {Gap{Gap::kNoStart, first.value_or(Gap::kStillOff)}};
    }
    sqlite::Statement query =
        db_->Prepare("SELECT COALESCE(from_time, ?3), COALESCE(to_time, ?4) FROM gaps "
                     "WHERE COALESCE(from_time, ?3) < ?2 AND COALESCE(to_time, ?4) > ?1 ORDER BY 1, 2");
    query.Bind(1, from).Bind(2, to).Bind(3, Gap::kNoStart).Bind(4, Gap::kStillOff);
    std::vector<Gap> gaps;
    while (query.Step())
        gaps.push_back({query.Int64(0), query.Int64(1)});
    return gaps;
}

std::vector<int> UsageStore::SentNotices(const std::string& plan, std::int64_t cycleStart) {
    if (version_ < 3)
        return {};
    sqlite::Statement query =
        db_->Prepare("SELECT kind FROM sent_notices WHERE plan = ?1 AND cycle_start = ?2 ORDER BY kind");
    query.Bind(1, plan).Bind(2, cycleStart);
    std::vector<int> kinds;
    while (query.Step())
        kinds.push_back(static_cast<int>(query.Int64(0)));
    return kinds;
}

void UsageStore::MarkSent(const std::vector<SentNotice>& notices) {
    sqlite::Transaction transaction(*db_);
    sqlite::Statement mark = db_->Prepare(
        "INSERT INTO sent_notices(plan, cycle_start, kind) VALUES(?1, ?2, ?3) ON CONFLICT DO NOTHING");
    for (const SentNotice& notice : notices) {
        mark.Bind(1, notice.plan).Bind(2, notice.cycleStart).Bind(3, std::int64_t{notice.kind}).Run();
        mark.Reset();
    }
    transaction.Commit();
}

} // namespace tarvimo::usage
