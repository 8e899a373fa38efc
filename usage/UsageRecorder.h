// The usage ledger as the program keeps it: counting the interfaces' octets per quarter-hour slot from
// the rows of each sampling cycle, and writing them to the ledger file at the first cycle, when an
// interface is first seen, once a minute and on quit.
//
// Use from the window (one object while the setting is on):
//
//     UsageRecorder recorder(UsageLedgerPath(), settings::ReadBootId());   // takes the writer's lock, opens
//     recorder.Cycle(rows, width);   // every sampling cycle, with the rows just read
//     recorder.Flush();              // on quit (window closed, SIGTERM, SIGINT, SIGHUP)
//     recorder.EndCounting();        // instead, when the user switches the history off
//     recorder.Status().Text;        // what the page shows about the ledger, in plain words
//     recorder.Report(name, day);    // what the page shows of one interface ("" for all)
//
// What it promises: within a boot every octet the kernel counts while the history is on is in the
// ledger once. Each interface is one device by its index within a boot; for each, either this
// program's unwritten amounts or the baseline in the file covers a period, never both and never
// neither. Started with the history on, it credits what passed while no Tarvimo counted: from the
// baselines of the same boot, or, for an interface without one, everything since its counters started.
// Switched on, it counts from that moment.
//
// Nothing here throws. A second program running at the same time does not get the writer's lock: it
// shows the ledger as the first one writes it and counts nothing, so nothing is counted twice; it
// takes over when the lock comes free, crediting from the baselines the first one left.
#pragma once

#include "LedgerView.h"
#include "UsageReport.h"
#include "UsageStore.h"
#include "WriterLock.h"
#include "iphelper/IPHLPAPI.h"
#include "traffic/TrafficUnit.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tarvimo::usage {

using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

enum class CountingStart {
    Resume,    // the program starts with the history on: credit what passed while it was closed
    SwitchedOn // the user has just switched the history on: count from now
};

struct RecorderOptions {
    // How often the owner calls Cycle(); kept here so that one place holds both cadences.
    std::chrono::milliseconds cycleInterval{1000};
    std::chrono::milliseconds writeInterval{60000};
    const char* vfs = nullptr; // an SQLite VFS by name, for tests and benchmarks
    CountingStart start = CountingStart::Resume;
    // The cadences (writes, retries, takeovers) follow this clock, which no one sets; the wall clock
    // only chooses the slot. steady_clock when empty.
    MonotonicClock monotonic;
    // Unix time of the boot, where a span of time while closed begins at the earliest; read when 0.
    std::int64_t bootTime = 0;
    // Moves a damaged ledger aside (MoveAside below when empty); a test may make it fail.
    std::function<std::string(const std::string& path, TimePoint now)> moveAside;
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

    // Accounts the counters in `rows` (all the interfaces, as just read) to the current slot, and writes
    // at the first cycle, when an interface is first seen and when the write interval has passed.
    void Cycle(const TMIBIfArray& rows, CounterWidth width = CounterWidth::Bits64);
    // Writes what is pending now, in one transaction. True when it is all in the file.
    bool Flush();
    // Writes what is pending and ends counting: the baselines go, so that nothing counted from them
    // later covers the time the history is off. True when it is all in the file. Cycle() counts nothing
    // after it.
    bool EndCounting();

    const LedgerStatus& Status() const { return status_; }
    const RecorderOptions& Options() const { return options_; }
    const std::string& Path() const { return path_; }
    // The aside name of the damaged file this recorder moved away, or "".
    const std::string& MovedAside() const { return movedAside_; }

    // Usage of interface `name` ("" for all) as the ledger holds it, with this program's amounts not yet
    // written added in; nothing when the ledger cannot be read.
    std::optional<UsageReport> Report(const std::string& name, int monthStartDay) const;

    // What readers that figure from the ledger need (a data plan's figures, say): the store that Report()
    // reads, null when the ledger cannot be read; this program's amounts not yet in it; and the time on
    // the recorder's clock.
    UsageStore* ReadableStore() const { return store_ != nullptr ? store_.get() : reader_.get(); }
    std::vector<SlotUsage> UnwrittenSlots() const;
    const std::vector<ClosedSpan>& UnwrittenSpans() const { return pendingSpans_; }
    TimePoint Now() const { return clock_(); }
    // The store while this program is the ledger's writer, for marks that must go to the file at most once
    // whichever program writes them (a plan's notices sent); null otherwise.
    UsageStore* WriterStore() const { return status_.writing ? store_.get() : nullptr; }

private:
    using Steady = std::chrono::steady_clock::time_point;

    // One device of this boot, by its index.
    struct Tracked {
        std::string name;
        std::uint64_t rx = 0; // the counters at the last cycle
        std::uint64_t tx = 0;
        InterfaceInfo info;
        std::uint32_t physAddrLen = 0;
        std::uint8_t physAddr[MAXLEN_PHYSADDR] = {};
        bool infoDirty = true;
        bool baselineDirty = true;
        bool seen = true; // in the last table read; one that is not is forgotten once written
        // The baseline this program last put in the file for it, when there is one.
        std::optional<Amount> written;
    };
    struct FileBaseline {
        std::string name;
        Baseline at;
    };

    void Track(const MIB_IFROW& row, std::string name, TimePoint now, std::int64_t slot, CounterWidth width);
    // Whether `row` still has the address and description that `entry` wrote last.
    static bool SameDevice(const Tracked& entry, const MIB_IFROW& row);
    void TryOpen();
    void OpenWriter();
    void LoadBaselines();
    void Reconcile();
    void BecomeReader(LedgerState state, const std::string& text, bool keepLock = false);
    // The file and its lock are still the ones this program opened; puts it right when not.
    bool StillOurs();
    // The log beside the file was removed: what the connection still holds of it goes into the file,
    // and the file is opened again with a new log once no reader holds the old one.
    bool KeepTheRemovedLog();
    // After a write: what the log holds copied into the file too.
    void KeepInTheFile();
    void Credit(std::uint32_t index, const std::string& name, std::int64_t slot, Amount amount);
    WriteBatch PendingBatch(TimePoint now) const;
    bool Write(WriteBatch batch, TimePoint now);
    void Written();
    void WriteFailed(const std::string& reason, bool full);
    Steady MonotonicNow() const;

    std::string path_;
    std::string bootId_;
    TrafficClock clock_;
    RecorderOptions options_;

    std::unique_ptr<WriterLock> lock_;
    std::unique_ptr<UsageStore> store_;  // open for writing while this program is the writer
    std::unique_ptr<UsageStore> reader_; // open for reading otherwise, when it can be
    LedgerStatus status_;
    std::string movedAside_;

    // This boot's baselines in the file by index, as it had them when this program became writer.
    std::unordered_map<std::uint32_t, FileBaseline> stored_;
    std::int64_t lastWriteThisBoot_ = 0; // the latest of them, Unix time
    bool countingEnded_ = false;         // the file says the history was off earlier in this boot
    // The file was made by this open: nothing says where counting stood before, so it starts now.
    bool fileIsNew_ = false;
    bool started_ = false; // the first cycle since counting started has been seen
    bool ended_ = false;   // EndCounting() was called
    // The log was removed under the open connection, and a reader still reads it: every write is copied
    // into the file itself until a new log can be started.
    bool logRemoved_ = false;
    std::unordered_map<std::uint32_t, Tracked> tracked_;
    // Amounts not yet written, by index, name and slot.
    std::map<std::tuple<std::uint32_t, std::string, std::int64_t>, Amount> pending_;
    std::vector<ClosedSpan> pendingSpans_;
    Steady nextWrite_{};
    Steady nextAttempt_{};
};

} // namespace tarvimo::usage
