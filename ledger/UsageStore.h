// The usage ledger's database: interfaces by name, octets per interface and UTC hour, and the counters
// each interface was last accounted up to. Knows SQL and the schema's versions; knows nothing of
// sampling or of how figures are shown.
#pragma once

#include "Sqlite.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarvimo::ledger {

struct InterfaceInfo {
    std::string Name;
    std::string HwAddress; // "02-1A-2B-3C-4D-5E"
    std::string Description;
};

// Where an interface's counting stood at the last write.
struct Baseline {
    std::string BootId;
    std::uint32_t IfIndex = 0;
    std::uint64_t Rx = 0;
    std::uint64_t Tx = 0;
    bool operator==(const Baseline&) const = default;
};

struct HourlyUsage {
    std::string Name;
    std::int64_t Hour = 0; // seconds since the epoch of the hour's start, UTC; a multiple of 3600
    std::uint64_t Rx = 0;
    std::uint64_t Tx = 0;
};

struct InterfaceTotal {
    std::string Name;
    std::uint64_t Rx = 0;
    std::uint64_t Tx = 0;
};

// Everything one write changes, applied in one transaction.
struct WriteBatch {
    std::vector<InterfaceInfo> Interfaces; // added or updated
    std::vector<HourlyUsage> Hours;        // added to what the hours hold
    std::vector<std::pair<std::string, Baseline>> Baselines;
};

// The file holds a schema newer than this program knows; it is left as it is.
class NewerSchemaError : public std::runtime_error {
public:
    explicit NewerSchemaError(std::int64_t version)
        : std::runtime_error("the ledger has schema version " + std::to_string(version)), version_(version) {}
    std::int64_t Version() const { return version_; }

private:
    std::int64_t version_;
};

class UsageStore {
public:
    static constexpr std::int64_t kSchemaVersion = 1;

    // Opens the ledger at `path` for writing, making the file when it does not exist (its directory
    // must), in WAL mode, and brings its schema up to date. Throws NewerSchemaError for a schema newer
    // than ours (the file untouched), sqlite::Error otherwise. `vfs` names an SQLite VFS, or null.
    static std::unique_ptr<UsageStore> OpenForWriting(const std::string& path, const char* vfs = nullptr);

    // Opens an existing ledger for reading without making or changing any file: while no writer has
    // the file open (no -wal beside it) as an immutable file, otherwise read-only through the writer's
    // shared memory. Accepts newer schemas, which keep our tables by the rules of the migrations.
    static std::unique_ptr<UsageStore> OpenForReading(const std::string& path);

    std::int64_t SchemaVersion();

    std::map<std::string, Baseline> Baselines();
    void Write(const WriteBatch& batch);

    // The hours in [from, to) of interface `name`, or of every interface when it is empty.
    std::vector<HourlyUsage> Hours(const std::string& name, std::int64_t from, std::int64_t to);
    // Every interface that has any usage, with all it has, by name.
    std::vector<InterfaceTotal> Totals();
    // All that interface `name` has, or all interfaces together for "".
    InterfaceTotal Total(const std::string& name);

private:
    explicit UsageStore(std::unique_ptr<sqlite::Connection> connection) : db_(std::move(connection)) {}
    std::int64_t IdOf(const std::string& name, std::map<std::string, std::int64_t>& added);

    std::unique_ptr<sqlite::Connection> db_;
    std::map<std::string, std::int64_t> ids_; // interface ids known to be committed
};

// "file:" URI of `path` with `query` appended, every byte outside the unreserved set percent-encoded.
std::string FileUri(const std::string& path, const std::string& query);

} // namespace tarvimo::ledger
