// The usage ledger as the program keeps it: counting the interfaces' octets per UTC hour from the
// rows of each sampling cycle, and writing them to the ledger file once a minute and on quit.
//
// Use from the window (one object for the program's life, made only while the setting is on):
//
//     UsageRecorder recorder(UsageLedgerPath(), ReadBootId());   // takes the writer's lock, opens
//     recorder.Cycle(rows);          // every sampling cycle, with the rows just read
//     recorder.Flush();              // on quit (window closed, SIGTERM, SIGINT, SIGHUP)
//     recorder.Status().Text;        // what the page shows about the ledger, in plain words
//     recorder.Report(name, day);    // what the page shows of one interface ("" for all)
//
// Nothing here throws. A second program running at the same time does not get the writer's lock: it
// shows the ledger as the first one writes it and counts nothing, so nothing is counted twice; it
// takes over when the lock comes free, crediting from the baselines the first one left.
#pragma once

#include "UsageReport.h"
#include "UsageStore.h"
#include "iphelper/IPHLPAPI.h"
#include "traffic/TrafficUnit.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

namespace tarvimo::ledger {

// $XDG_STATE_HOME/tarvimo/usage.sqlite3, or ~/.local/state/tarvimo/usage.sqlite3 when that is unset or
// not absolute; "" when neither it nor HOME gives a place. `getenv` stands for the environment.
using EnvironmentLookup = std::function<const char*(const char*)>;
std::string UsageLedgerPath(const EnvironmentLookup& getenv = {});
// The base directory `variable` names when it is absolute, else $HOME/`fallback`; "" when neither.
std::string XdgBaseDirectory(const char* variable, const char* fallback,
                             const EnvironmentLookup& getenv = {});

// This boot's id, which changes at every boot; "" when it cannot be read.
std::string ReadBootId(const std::string& path = "/proc/sys/kernel/random/boot_id");

enum class LedgerState {
    Recording,      // counting and writing
    RecordingFresh, // the file was damaged: moved aside, and a new one is written
    Retrying,       // the last write failed (a full disk, say); its amounts are kept and written later
    OtherWriter,    // another running program writes it; shown, not written
    NewerVersion,   // written by a newer version; left untouched, shown when it can be read
    CannotWrite,    // the file or its directory cannot be written; shown as it is, tried again later
    Unreadable,     // cannot be opened at all; tried again later
    Missing,        // (read-only views) there is no ledger yet
};

struct LedgerStatus {
    LedgerState State = LedgerState::Missing;
    bool Writing = false;  // this program adds to the ledger
    bool Readable = false; // Report() can show what it holds
    std::string Text;      // what is wrong and what was done, in plain words, for the page
};

struct RecorderOptions {
    // How often the owner calls Cycle(); kept here so that one place holds both cadences.
    std::chrono::milliseconds CycleInterval{1000};
    std::chrono::milliseconds WriteInterval{60000};
    const char* Vfs = nullptr; // an SQLite VFS by name, for tests and benchmarks
};

class UsageRecorder {
public:
    // Makes the ledger's directory, takes the writer's lock (a file beside the ledger, held while this
    // lives) and opens the ledger, making it when there is none. How that went is in Status().
    UsageRecorder(std::string path, std::string bootId, TrafficClock clock = {},
                  RecorderOptions options = {});
    // Does not write: call Flush() first.
    ~UsageRecorder();
    UsageRecorder(const UsageRecorder&) = delete;
    UsageRecorder& operator=(const UsageRecorder&) = delete;

    // Accounts the counters in `rows` to the current hour, and writes when the write interval has
    // passed since the last write.
    void Cycle(const TMIBIfArray& rows);
    // Writes what is pending now, in one transaction. True when it is all in the file.
    bool Flush();

    const LedgerStatus& Status() const { return status_; }
    const RecorderOptions& Options() const { return options_; }
    const std::string& Path() const { return path_; }
    // The aside name of the damaged file this recorder moved away, or "".
    const std::string& MovedAside() const { return movedAside_; }

    // Usage of interface `name` ("" for all) as the ledger holds it, with this program's amounts not yet
    // written added in; nothing when the ledger cannot be read.
    std::optional<UsageReport> Report(const std::string& name, int monthStartDay) const;

private:
    struct Tracked {
        std::uint32_t IfIndex = 0;
        std::uint64_t Rx = 0;
        std::uint64_t Tx = 0;
        InterfaceInfo Info;
        std::uint32_t PhysAddrLen = 0;
        std::uint8_t PhysAddr[MAXLEN_PHYSADDR] = {};
        bool InfoDirty = true;
        bool BaselineDirty = true;
    };

    static Tracked Track(const MIB_IFROW& row, const std::string& name);
    // Whether `row` still has the address and description that `entry` wrote last.
    static bool SameDevice(const Tracked& entry, const MIB_IFROW& row);
    void TryOpen(TimePoint now);
    void OpenWriter(TimePoint now);
    void ShowReadOnly(LedgerState state, const std::string& text);
    void Credit(const std::string& name, std::int64_t hour, std::uint64_t rx, std::uint64_t tx);
    WriteBatch PendingBatch() const;
    void WriteFailed(const std::string& reason, bool full);

    std::string path_;
    std::string bootId_;
    TrafficClock clock_;
    RecorderOptions options_;

    class WriterLock;
    std::unique_ptr<WriterLock> lock_;
    std::unique_ptr<UsageStore> store_;  // open for writing while this program is the writer
    std::unique_ptr<UsageStore> reader_; // open for reading otherwise, when it can be
    LedgerStatus status_;
    std::string movedAside_;

    std::map<std::string, Baseline> stored_; // as the ledger had them when this program became writer
    std::unordered_map<std::string, Tracked> tracked_;
    std::map<std::pair<std::string, std::int64_t>, Amount> pending_; // by name and UTC hour
    TimePoint nextWrite_{};
    TimePoint nextAttempt_{};
};

// A read-only view of the ledger at `path`, for a program that does not write it (the command line):
// never makes or changes a file. The store is null when the status is not Readable.
struct LedgerView {
    LedgerStatus Status;
    std::unique_ptr<UsageStore> Store;
};
LedgerView OpenLedgerView(const std::string& path);

// Moves the damaged ledger at `path`, with its -wal and -shm, to PATH.corrupt-YYYYMMDDTHHMMSS (UTC, made
// unique with a suffix when taken). Returns the new name of the ledger, "" when it could not be moved.
std::string MoveAside(const std::string& path, TimePoint now);

} // namespace tarvimo::ledger
