// The usage ledger's database: interfaces by name, octets per interface and quarter of an hour, the
// counters each interface was last accounted up to, and the spans of time whose traffic was credited
// at a restart. Knows SQL and the schema's versions; knows nothing of sampling or of how figures are
// shown.
#pragma once

#include "Sqlite.h"

#include <sys/types.h>

#include <climits>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarvimo::usage {

struct InterfaceInfo {
    std::string name;
    std::string hwAddress; // "02-1A-2B-3C-4D-5E"
    std::string description;
};

// Usage is kept in slots of a quarter of an hour: every UTC offset in use is a whole number of them, so
// every local day and month is a whole number of slots.
inline constexpr std::int64_t kSlotSeconds = 900;

// Where an interface's counting stood at the last write.
struct Baseline {
    std::string bootId;
    std::uint32_t ifIndex = 0;
    std::uint64_t rx = 0;
    std::uint64_t tx = 0;
    std::int64_t writtenAt = 0; // Unix time of that write; 0 when not known (kept by an older version)
    bool operator==(const Baseline&) const = default;
};

struct SlotUsage {
    std::string name;
    std::int64_t slot = 0; // Unix time of the slot's start; a multiple of kSlotSeconds
    std::uint64_t rx = 0;
    std::uint64_t tx = 0;
};

// Octets that passed while no Tarvimo counted, credited whole to the slot of the restart. From and To
// say which time they cover; nothing says how they were spread over it.
struct ClosedSpan {
    std::string name;
    std::int64_t from = 0; // Unix time: the last write before, or the boot
    std::int64_t to = 0;   // Unix time of the restart
    std::int64_t slot = 0; // where the octets were credited
    std::uint64_t rx = 0;
    std::uint64_t tx = 0;
    bool operator==(const ClosedSpan&) const = default;
};

struct InterfaceTotal {
    std::string name;
    std::uint64_t rx = 0;
    std::uint64_t tx = 0;
};

// Everything one write changes, applied in one transaction.
struct WriteBatch {
    std::vector<InterfaceInfo> interfaces; // added or updated
    std::vector<SlotUsage> slotUsage;      // added to what the slots hold
    // Set; each replaces any other of the same device (boot and index) under another name.
    std::vector<std::pair<std::string, Baseline>> baselines;
    std::vector<ClosedSpan> spans;
    // When set: the baselines of every other boot go, and so does a mark of counting ended in another boot.
    std::string currentBoot;
    // Counting ended in boot `*endCounting` (the history was switched off): every baseline goes, so that
    // nothing counted from them later covers the time it was off. "" clears the mark.
    std::optional<std::string> endCounting;
    // Unix time: counting goes on from here, which ends a gap still open; or, with a non-empty
    // endCounting, counting stopped here, which opens one.
    std::optional<std::int64_t> countingAt;
};

// A time the ledger knows nothing of: the history was off, or the file did not exist yet (From is
// kNoStart: nothing before To is known). To is kStillOff while the history is off.
struct Gap {
    static constexpr std::int64_t kNoStart = INT64_MIN;
    static constexpr std::int64_t kStillOff = INT64_MAX;
    std::int64_t from = kNoStart;
    std::int64_t to = kStillOff;
    bool operator==(const Gap&) const = default;
};

// A plan's notice marked sent: once per plan, billing cycle and kind.
struct SentNotice {
    std::string plan;
    std::int64_t cycleStart = 0;
    int kind = 0;
    bool operator==(const SentNotice&) const = default;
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

// Which file a path names: a file removed or replaced under an open connection shows here.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};
std::optional<FileIdentity> IdentityOf(const std::string& path);
// "a FIFO", "a folder", "a socket", "a device", "a symbolic link": what a file of `mode` is, in words.
std::string FileKind(mode_t mode);

class UsageStore {
public:
    static constexpr std::int64_t kSchemaVersion = 3;

    // Opens the ledger at `path` for writing, making the file when it does not exist (its directory
    // must), in WAL mode, and brings its schema up to date. Throws NewerSchemaError for a schema newer
    // than ours (the file untouched), sqlite::Error otherwise. `vfs` names an SQLite VFS, or null.
    static std::unique_ptr<UsageStore> OpenForWriting(const std::string& path, const char* vfs = nullptr);

    // Opens an existing ledger for reading without making or changing any file: while no writer has
    // the file open (no -wal beside it) as an immutable file, otherwise read-only through the writer's
    // shared memory. Accepts newer schemas, which keep our tables by the rules of the migrations.
    static std::unique_ptr<UsageStore> OpenForReading(const std::string& path);

    std::int64_t SchemaVersion();
    // The file held no ledger before this open made one.
    bool IsNew() const { return isNew_; }
    // The file this store was opened on (for writing), as it was at the open.
    const std::optional<FileIdentity>& Identity() const { return identity_; }

    // Whether the log beside the file (PATH-wal) is still the one this connection writes. One removed
    // holds every write since the last checkpoint, and only this connection can still reach it.
    bool LogStillOurs();
    // Copies everything this connection's log holds into the file itself. Copied: the file holds it all;
    // Restarted too: no reader still reads the log, so a new connection starts a new one safely.
    struct LogCopy {
        bool copied = false;
        bool restarted = false;
    };
    // `wait`: for readers of the log to let go, up to the busy timeout; otherwise copies what it can at
    // once and never waits.
    LogCopy CopyLogIntoFile(bool wait = true);

    std::map<std::string, Baseline> Baselines();
    // The boot in which counting was last ended (the history switched off), "" when it was not.
    std::string CountingEndedIn();
    void Write(const WriteBatch& batch);

    // The slots in [from, to) of interface `name`, or of every interface when it is empty.
    std::vector<SlotUsage> Slots(const std::string& name, std::int64_t from, std::int64_t to);
    // The spans credited to a slot in [from, to), of `name` or of all for "", by slot.
    std::vector<ClosedSpan> Spans(const std::string& name, std::int64_t from, std::int64_t to);
    // The earliest slot that `name` (or any interface, for "") has usage in; nothing when none.
    std::optional<std::int64_t> FirstSlot(const std::string& name);
    // Every interface that has any usage, with all it has, by name.
    std::vector<InterfaceTotal> Totals();
    // All that interface `name` has, or all interfaces together for "".
    InterfaceTotal Total(const std::string& name);

    // The gaps that overlap [from, to), oldest first. A file of an older schema that has not been
    // brought up to date knows only that nothing is kept before its first slot.
    std::vector<Gap> Gaps(std::int64_t from, std::int64_t to);
    // The kinds of notice marked sent for `plan` in the cycle that starts at `cycleStart`.
    std::vector<int> SentNotices(const std::string& plan, std::int64_t cycleStart);
    // Marks `notices` sent, all in one transaction; those already marked stay as they are.
    void MarkSent(const std::vector<SentNotice>& notices);

private:
    explicit UsageStore(std::unique_ptr<sqlite::Connection> connection);
    std::int64_t IdOf(const std::string& name, std::map<std::string, std::int64_t>& added);

    std::unique_ptr<sqlite::Connection> db_;
    // A reader may meet a file of the first version, whose slots were whole hours and which has no spans,
    // or of an older one without gaps and notices.
    bool version1_ = false;
    std::int64_t version_ = 0;
    std::optional<FileIdentity> identity_;
    std::string path_;
    std::optional<FileIdentity> logIdentity_; // PATH-wal as this connection first saw it
    bool isNew_ = false;
    std::map<std::string, std::int64_t> ids_; // interface ids known to be committed
};

// "file:" URI of `path` with `query` appended, every byte outside the unreserved set percent-encoded.
std::string FileUri(const std::string& path, const std::string& query);

} // namespace tarvimo::usage
