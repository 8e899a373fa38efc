#include "UsageStore.h"

#include <sqlite3.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <fstream>
#include <string_view>

namespace tarvimo::ledger {

namespace {

// Schema changes, oldest first: the file's user_version counts how many have been applied. A new
// version is one more entry here; entries already shipped never change.
constexpr std::array<const char*, 1> kMigrations{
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
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string uri = "file:";
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
            byte == '/' || byte == '-' || byte == '.' || byte == '_' || byte == '~') {
            uri += c;
        } else {
            uri += '%';
            uri += hex[byte >> 4];
            uri += hex[byte & 0xf];
        }
    }
    return uri + "?" + query;
}

std::unique_ptr<UsageStore> UsageStore::OpenForWriting(const std::string& path, const char* vfs) {
    // SQLite may reset a log beside a file it cannot read; a file that is no database at all is
    // reported before SQLite opens it, so that it is moved aside with its log as they are.
    if (std::ifstream file{path, std::ios::binary}) {
        char header[16] = {};
        file.read(header, sizeof header);
        const std::streamsize got = file.gcount();
        if (got > 0 && (got != sizeof header || std::memcmp(header, "SQLite format 3", sizeof header) != 0))
            throw sqlite::Error("open: file is not a database", SQLITE_NOTADB);
    }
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
    return std::unique_ptr<UsageStore>(new UsageStore(std::move(connection)));
}

std::unique_ptr<UsageStore> UsageStore::OpenForReading(const std::string& path) {
    // A read-only connection to a WAL file makes its -wal and -shm when they are missing; without them
    // no writer has the file open and nothing waits in a log, so the file can be read as immutable.
    const bool writerActive = ::access((path + "-wal").c_str(), F_OK) == 0;
    const std::string uri = FileUri(path, writerActive ? "mode=ro" : "mode=ro&immutable=1");
    auto connection = std::make_unique<sqlite::Connection>(uri, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI |
                                                                    SQLITE_OPEN_NOFOLLOW);
    // Reading the schema shows at once whether this is a database at all.
    connection->QueryInt64("SELECT count(*) FROM sqlite_master");
    return std::unique_ptr<UsageStore>(new UsageStore(std::move(connection)));
}

std::int64_t UsageStore::SchemaVersion() {
    return db_->QueryInt64("PRAGMA user_version");
}

std::map<std::string, Baseline> UsageStore::Baselines() {
    sqlite::Statement query = db_->Prepare("SELECT i.name, b.boot_id, b.if_index, b.rx, b.tx "
                                           "FROM baselines b JOIN interfaces i ON i.id = b.interface_id");
    std::map<std::string, Baseline> baselines;
    while (query.Step())
        baselines[query.Text(0)] = Baseline{query.Text(1), static_cast<std::uint32_t>(query.Int64(2)),
                                            Loaded(query.Int64(3)), Loaded(query.Int64(4))};
    return baselines;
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
    for (const InterfaceInfo& row : batch.Interfaces) {
        info.Bind(1, row.Name).Bind(2, row.HwAddress).Bind(3, row.Description).Run();
        info.Reset();
    }
    sqlite::Statement hour = db_->Prepare(
        "INSERT INTO hourly_usage(interface_id, hour, rx, tx) VALUES(?1, ?2, ?3, ?4) "
        "ON CONFLICT(interface_id, hour) DO UPDATE SET rx = rx + excluded.rx, tx = tx + excluded.tx");
    for (const HourlyUsage& row : batch.Hours) {
        hour.Bind(1, IdOf(row.Name, added))
            .Bind(2, row.Hour)
            .Bind(3, Stored(row.Rx))
            .Bind(4, Stored(row.Tx))
            .Run();
        hour.Reset();
    }
    sqlite::Statement baseline = db_->Prepare(
        "INSERT INTO baselines(interface_id, boot_id, if_index, rx, tx) VALUES(?1, ?2, ?3, ?4, ?5) "
        "ON CONFLICT(interface_id) DO UPDATE SET boot_id = excluded.boot_id, "
        "if_index = excluded.if_index, rx = excluded.rx, tx = excluded.tx");
    for (const auto& [name, row] : batch.Baselines) {
        baseline.Bind(1, IdOf(name, added))
            .Bind(2, row.BootId)
            .Bind(3, std::int64_t{row.IfIndex})
            .Bind(4, Stored(row.Rx))
            .Bind(5, Stored(row.Tx))
            .Run();
        baseline.Reset();
    }
    transaction.Commit();
    ids_.merge(added);
}

std::vector<HourlyUsage> UsageStore::Hours(const std::string& name, std::int64_t from, std::int64_t to) {
    // For one interface the primary key's order gives its hours directly.
    sqlite::Statement query =
        name.empty()
            ? db_->Prepare("SELECT i.name, h.hour, h.rx, h.tx FROM hourly_usage h JOIN interfaces i ON "
                           "i.id = h.interface_id WHERE h.hour >= ?1 AND h.hour < ?2")
            : db_->Prepare("SELECT ?3, hour, rx, tx FROM hourly_usage WHERE interface_id = "
                           "(SELECT id FROM interfaces WHERE name = ?3) AND hour >= ?1 AND hour < ?2");
    query.Bind(1, from).Bind(2, to);
    if (!name.empty())
        query.Bind(3, name);
    std::vector<HourlyUsage> hours;
    while (query.Step())
        hours.push_back({query.Text(0), query.Int64(1), Loaded(query.Int64(2)), Loaded(query.Int64(3))});
    return hours;
}

InterfaceTotal UsageStore::Total(const std::string& name) {
    sqlite::Statement query =
        name.empty() ? db_->Prepare("SELECT SUM(rx), SUM(tx) FROM hourly_usage")
                     : db_->Prepare("SELECT SUM(rx), SUM(tx) FROM hourly_usage WHERE interface_id = "
                                    "(SELECT id FROM interfaces WHERE name = ?1)");
    if (!name.empty())
        query.Bind(1, name);
    if (!query.Step())
        throw sqlite::Error("total: no row", SQLITE_ERROR);
    return {name, Loaded(query.Int64(0)), Loaded(query.Int64(1))};
}

std::vector<InterfaceTotal> UsageStore::Totals() {
    sqlite::Statement query = db_->Prepare(
        "SELECT i.name, SUM(h.rx), SUM(h.tx) FROM hourly_usage h JOIN interfaces i ON i.id = h.interface_id "
        "GROUP BY i.id ORDER BY i.name");
    std::vector<InterfaceTotal> totals;
    while (query.Step())
        totals.push_back({query.Text(0), Loaded(query.Int64(1)), Loaded(query.Int64(2))});
    return totals;
}

} // namespace tarvimo::ledger
