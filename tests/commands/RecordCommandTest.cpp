// `tarvimo --record` on a scripted machine: one counter that climbs every second, a settings file, and
// now and then another program that holds the writer's lock. Each row runs the command until its signal
// (or its end) and compares the ledger with what the counters did.
#include "tests/support/LedgerTestSupport.h"

#include "../support/CaseNames.h"
#include "../support/ScriptedInterfaceSource.h"

#include "base/ExitStatus.h"
#include "commands/RecordCommand.h"
#include "settings/Settings.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tarvimo::usage {
namespace {

using namespace tarvimo::plans;

using namespace tarvimo::commands;

using namespace std::chrono_literals;
using testing::ManualClock;
using testing::Row;
using testing::StoredTotal;
using testing::TempDir;

constexpr int kNever = 1 << 30;

// The counters at second `second` of the run.
MIB_IFROW At(int second) {
    return Row("eth0", 2, 5000 + 1000 * static_cast<std::uint64_t>(second),
               300 + 10 * static_cast<std::uint64_t>(second));
}

struct RecordCase : tarvimo::testing::NamedCase {
    std::optional<std::string> settings; // the settings file, none when nullopt
    int stopAt; // the signal comes while waiting for this second, whose reading is the last
    int status;
    std::string said;                 // on standard error
    std::optional<Amount> total = {}; // in the ledger for eth0; nullopt: no ledger was made
    int otherEndsAt = 0;              // another program writes until this second (0: none)
    int switchedOffAt = kNever;       // the window switches the history off before this second
    int readFailsAt = kNever;
    int logRemovedAt = kNever; // the ledger's log is removed before this second
};

constexpr char kOn[] = "[History]\nKeepUsage=true\n";

class RecordCommand : public ::testing::TestWithParam<RecordCase> {
protected:
    RecorderOptions Options() {
        RecorderOptions options;
        options.monotonic = clock_.MonotonicFunction();
        options.bootTime = std::chrono::system_clock::to_time_t(testing::Utc(2026, 12, 16, 0, 0));
        return options;
    }

    // The command's options: the test's places and boot, and the recorder on the test's clocks.
    RecordOptions Record() {
        RecordOptions options;
        options.settingsPath = settingsPath_;
        options.ledgerPath = ledgerPath_;
        options.bootId = "boot-a";
        options.recorder = Options();
        return options;
    }

    TempDir dir_;
    std::string settingsPath_ = dir_ / "config/tarvimo/tarvimo.conf";
    std::string ledgerPath_ = dir_ / "state/tarvimo/usage.sqlite3";
    ManualClock clock_;
};

TEST_P(RecordCommand, KeepsWhatTheCountersDid) {
    const RecordCase& c = GetParam();
    if (c.settings) {
        std::filesystem::create_directories(dir_ / "config/tarvimo");
        std::ofstream(settingsPath_) << *c.settings;
    }
    tarvimo::testing::ScriptedInterfaceSource source;
    for (int second = 0; second <= c.stopAt; ++second) {
        if (second == c.readFailsAt)
            source.PushFailure();
        else
            source.PushTable({At(second)});
    }
    std::unique_ptr<UsageRecorder> other;
    if (c.otherEndsAt > 0) {
        other = std::make_unique<UsageRecorder>(ledgerPath_, "boot-a", clock_.Function(), Options());
        other->Cycle({At(0)});
    }

    std::string said;
    int second = 0;
    RecordEnvironment environment{
        source,
        [&](std::string_view line) { said += line; },
        [&]() -> std::uint64_t {
            ++second;
            if (second == c.stopAt)
                return 0;
            clock_.Advance(1s);
            if (other) {
                other->Cycle({At(second)});
                if (second == c.otherEndsAt) {
                    EXPECT_TRUE(other->Flush());
                    other.reset();
                }
            }
            if (second == c.logRemovedAt) {
                EXPECT_EQ(::unlink((ledgerPath_ + "-wal").c_str()), 0);
            }
            if (second == c.switchedOffAt) {
                std::string error;
                EXPECT_TRUE(settings::WriteKeepUsage(settingsPath_, false, error)) << error;
            }
            return 1;
        },
        clock_.Function(),
    };
    EXPECT_EQ(RunRecord(Record(), environment), c.status) << said;
    if (other) {
        EXPECT_TRUE(other->Flush());
    }
    EXPECT_NE(said.find(c.said), std::string::npos) << said;

    if (!c.total) {
        EXPECT_FALSE(std::filesystem::exists(dir_ / "state")) << "a ledger made with the history off";
        return;
    }
    EXPECT_EQ(StoredTotal(ledgerPath_, "eth0"), *c.total);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecordCommand,
    ::testing::Values(
        RecordCase{{"NoSettings"}, std::nullopt, 5, ExitHistoryOff, "the usage history is switched off"},
        RecordCase{{"HistoryOff"}, "[History]\nKeepUsage=false\n", 5, ExitHistoryOff, "KeepUsage=true"},
        // Everything counted until the signal, and a last reading then, is written at once, not a minute
        // later.
        RecordCase{
            {"SignalWritesAtOnce"}, kOn, 3, ExitDone, "recording the usage history in", Amount{3000, 30}},
        // Counted once: the other program's amounts, then this one's from the baselines it left; the retry
        // comes with the write cadence, a minute after the start.
        RecordCase{{"WaitsThenTakesOver"}, kOn, 90, ExitDone, "waiting to take over", Amount{90000, 900}, 30},
        RecordCase{
            {"OtherWritesToTheEnd"}, kOn, 10, ExitDone, "waiting to take over", Amount{9000, 90}, kNever},
        // Switched off in the window: what came before is written, nothing after.
        RecordCase{
            {"SwitchedOffWhileRunning"}, kOn, 20, ExitHistoryOff, "was switched off", Amount{4000, 40}, 0, 5},
        // Nothing to read at the start ends it; a second that cannot be read later is skipped, and the next
        // reading counts it.
        RecordCase{{"TableUnreadableAtStart"},
                   kOn,
                   20,
                   ExitNothingToRead,
                   "cannot read",
                   std::nullopt,
                   0,
                   kNever,
                   0},
        RecordCase{
            {"TableUnreadableOnce"}, kOn, 20, ExitDone, "trying again", Amount{20000, 200}, 0, kNever, 4},
        // Said at the next write, which keeps what the removed log held.
        RecordCase{{"LogRemovedWhileRunning"},
                   kOn,
                   130,
                   ExitDone,
                   "was removed while Tarvimo ran. Nothing counted was lost",
                   Amount{130000, 1300},
                   0,
                   kNever,
                   kNever,
                   70}),
    tarvimo::testing::CaseName());

// The metrics file beside the recording: rewritten every second here (a minute in the program) while a
// reader polls it as fast as it can, as a collector might at any moment; and a file that cannot be written.
class RecordMetrics : public ::testing::Test {
protected:
    // Runs the command for `seconds`, each second a few milliseconds long, with the metrics going to `path`.
    int Run(int seconds, const std::string& path, std::string& said) {
        std::filesystem::create_directories(dir_ / "config/tarvimo");
        std::ofstream(settingsPath_) << kOn;
        for (int second = 0; second <= seconds; ++second)
            source_.PushTable({At(second)});
        int second = 0;
        RecordEnvironment environment{
            source_,
            [&](std::string_view line) { said += line; },
            [&]() -> std::uint64_t {
                if (++second == seconds)
                    return 0;
                clock_.Advance(1s);
                std::this_thread::sleep_for(5ms);
                return 1;
            },
            clock_.Function(),
        };
        RecordOptions options;
        options.settingsPath = settingsPath_;
        options.ledgerPath = ledgerPath_;
        options.bootId = "boot-a";
        options.recorder.monotonic = clock_.MonotonicFunction();
        options.metricsPath = path;
        options.metricsEverySeconds = 1;
        options.version = "0.0.1";
        return RunRecord(options, environment);
    }

    TempDir dir_;
    std::string settingsPath_ = dir_ / "config/tarvimo/tarvimo.conf";
    std::string ledgerPath_ = dir_ / "state/tarvimo/usage.sqlite3";
    ManualClock clock_;
    tarvimo::testing::ScriptedInterfaceSource source_;
};

TEST_F(RecordMetrics, AReaderNeverSeesTheFileHalfWritten) {
    const std::string path = dir_ / "textfile/tarvimo.prom";
    std::filesystem::create_directories(dir_ / "textfile");
    std::atomic<bool> done = false;
    int reads = 0;
    std::vector<std::string> torn;
    std::thread reader([&] {
        while (!done) {
            std::ifstream file(path);
            if (!file)
                continue;
            const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
            ++reads;
            // Whole, the text ends with the last family's sample: the transmitted octets, or before the
            // first write of traffic whether the ledger can be read.
            const std::size_t last = text.rfind('\n', text.size() < 2 ? 0 : text.size() - 2);
            const std::string lastLine = last == std::string::npos ? text : text.substr(last + 1);
            if (!text.starts_with("# HELP tarvimo_build_info ") || !text.ends_with("\n") ||
                !(lastLine.starts_with("tarvimo_transmit_bytes_total{device=\"eth0\"} ") ||
                  lastLine == "tarvimo_ledger_readable 1\n"))
                torn.push_back(text);
        }
    });
    std::string said;
    const int status = Run(200, path, said);
    done = true;
    reader.join();
    EXPECT_EQ(status, ExitDone) << said;
    EXPECT_GT(reads, 200);
    EXPECT_TRUE(torn.empty()) << torn.size() << " torn reads, the first:\n" << torn.front();
    // The last rewrite comes after the last write: the file holds all the ledger does.
    EXPECT_EQ(StoredTotal(ledgerPath_, "eth0"), (Amount{200000, 2000}));
    EXPECT_NE(testing::FileBytes(path).find("\ntarvimo_receive_bytes_total{device=\"eth0\"} 200000\n"),
              std::string::npos)
        << testing::FileBytes(path);
    EXPECT_EQ(std::filesystem::directory_iterator(dir_ / "textfile")->path(), path) << "a temporary left";
}

TEST_F(RecordMetrics, AFileThatCannotBeWrittenIsSaidOnceAndRecordingGoesOn) {
    std::string said;
    EXPECT_EQ(Run(30, dir_ / "missing/tarvimo.prom", said), ExitDone);
    const std::string complaint = "tarvimo: the metrics were not written (";
    const std::size_t first = said.find(complaint);
    EXPECT_NE(first, std::string::npos) << said;
    EXPECT_EQ(said.find(complaint, first + 1), std::string::npos) << said;
    EXPECT_EQ(StoredTotal(ledgerPath_, "eth0"), (Amount{30000, 300}));
}

// The plans' notices as `tarvimo --record` sends them: claimed at the first cycle and with each minute's
// write, each at most once per plan and billing cycle, across restarts, and again in the next cycle.
class KeptNotices : public Notifier {
public:
    bool Send(const DueNotice& notice) override {
        sent.push_back({*second, notice});
        return works;
    }
    const int* second = nullptr;
    std::vector<std::pair<int, DueNotice>> sent; // with the second of the run it came in
    bool works = true;
};

class RecordNotices : public RecordCommand {
protected:
    // Runs `tarvimo --record` for `seconds` seconds while eth0 receives `received(second)` octets in
    // total since the run began; `atSecond` happens before each second's reading. The notices of the
    // percentages alone, in the order sent, with the second each came in.
    std::vector<std::pair<int, PlanNotice>> Run(int seconds,
                                                const std::function<std::uint64_t(int)>& received,
                                                const std::function<void(int)>& atSecond = {}) {
        tarvimo::testing::ScriptedInterfaceSource source;
        int second = 0;
        notices_.second = &second;
        notices_.sent.clear();
        for (int at = 0; at <= seconds; ++at)
            source.PushTable({Row("eth0", 2, counter_ + received(at), 300)});
        RecordEnvironment environment{
            source,
            [&](std::string_view line) { said_ += line; },
            [&]() -> std::uint64_t {
                if (++second == seconds)
                    return 0;
                clock_.Advance(1s);
                if (atSecond)
                    atSecond(second);
                return 1;
            },
            clock_.Function(),
            &notices_,
        };
        EXPECT_EQ(RunRecord(Record(), environment), ExitDone) << said_;
        counter_ += received(seconds);
        std::vector<std::pair<int, PlanNotice>> kinds;
        for (const auto& [at, notice] : notices_.sent)
            if (notice.kind != PlanNotice::ProjectedOver)
                kinds.emplace_back(at, notice.kind);
        return kinds;
    }

    void WriteSettings(const std::string& plans) {
        std::filesystem::create_directories(dir_ / "config/tarvimo");
        std::ofstream(settingsPath_) << kOn << plans;
    }

    static std::string PlanSection(int number, const std::string& name) {
        // 100,000 octets of eth0's received traffic, from the 17th of each month.
        return "[Plan" + std::to_string(number) + "]\nName=" + name +
               "\nCap=0.0001 GB\nCounts=received\nInterfaces=eth0\nResetDay=17\n";
    }

    // Steps of the octets received since a run began: `octets` from each second on.
    static std::function<std::uint64_t(int)> Steps(std::vector<std::pair<int, std::uint64_t>> steps) {
        return [steps = std::move(steps)](int second) {
            std::uint64_t total = 0;
            for (const auto& [from, octets] : steps)
                if (second >= from)
                    total = octets;
            return total;
        };
    }

    testing::ZoneGuard zone_{"UTC"};
    KeptNotices notices_;
    std::uint64_t counter_ = 5000;
    std::string said_;
};

TEST_F(RecordNotices, EachOncePerBillingCycle) {
    using P = PlanNotice;
    using Sent = std::vector<std::pair<int, PlanNotice>>;
    WriteSettings(PlanSection(1, "Home line"));
    // Ten minutes before the cycle of the 17th begins.
    clock_.Set(testing::Utc(2026, 12, 16, 23, 50));
    EXPECT_EQ(Run(210, Steps({{30, 85000}, {90, 95000}, {150, 105000}})),
              (Sent{{60, P::Used80}, {120, P::Used90}, {180, P::Used100}}))
        << said_;
    ASSERT_FALSE(notices_.sent.empty());
    const std::int64_t firstCycle = notices_.sent.front().second.cycleStart;
    for (const auto& [at, notice] : notices_.sent) {
        EXPECT_EQ(notice.plan, "Home line");
        EXPECT_EQ(notice.cycleStart, firstCycle);
    }

    // Started again in the same cycle, with more traffic: nothing new for it. A plan added to the file
    // while it runs gets its notice with the next minute's write: the highest threshold it crossed.
    EXPECT_EQ(Run(130, Steps({{10, 20000}}),
                  [&](int second) {
                      if (second == 70)
                          WriteSettings(PlanSection(1, "Home line") + PlanSection(2, "Spare"));
                  }),
              (Sent{{120, P::Used100}}))
        << said_;
    for (const auto& [at, notice] : notices_.sent)
        EXPECT_EQ(notice.plan, "Spare");

    // The next cycle: from nothing again; of two thresholds passed within its first minute, the higher.
    clock_.Set(testing::Utc(2026, 12, 17, 0, 1));
    notices_.works = false;
    WriteSettings(PlanSection(1, "Home line"));
    EXPECT_EQ(Run(70, Steps({{30, 91000}})), (Sent{{60, P::Used90}})) << said_;
    ASSERT_FALSE(notices_.sent.empty());
    EXPECT_GT(notices_.sent.front().second.cycleStart, firstCycle);
    EXPECT_NE(said_.find("neither on the desktop nor in the journal"), std::string::npos) << said_;
}

} // namespace
} // namespace tarvimo::usage
