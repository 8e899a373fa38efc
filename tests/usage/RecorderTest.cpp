// The recorder on real ledger files: what it credits to which hour, across restarts, reboots and
// renames, with two programs at once, and on files it must not or cannot write.
#include "tests/support/LedgerTestSupport.h"

#include "../support/CaseNames.h"

#include "usage/Sqlite.h"

#include <sqlite3.h>

#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <string>

namespace tarvimo::usage {
namespace {

using namespace std::chrono_literals;
using testing::ManualClock;
using testing::Row;
using testing::StoredSlots;
using testing::StoredTotal;
using testing::TempDir;
using testing::Utc;
using testing::UtcSlot;

class Recorder : public ::testing::Test {
protected:
    std::unique_ptr<UsageRecorder> Start(const std::string& bootId = "boot-a") {
        RecorderOptions options;
        options.monotonic = clock_.MonotonicFunction();
        options.bootTime = std::chrono::system_clock::to_time_t(Utc(2026, 12, 16, 0, 0));
        return std::make_unique<UsageRecorder>(path_, bootId, clock_.Function(), options);
    }

    TempDir dir_;
    std::string path_ = dir_ / "state/tarvimo/usage.sqlite3";
    ManualClock clock_;
};

TEST_F(Recorder, CountsEachIntervalIntoItsQuarterHourAndWritesAtOnceThenOnceAMinute) {
    clock_.Set(Utc(2026, 12, 16, 10, 59, 30));
    auto recorder = Start();
    ASSERT_EQ(recorder->Status().state, LedgerState::Recording) << recorder->Status().text;
    ASSERT_TRUE(recorder->Status().writing);

    // A new ledger says nothing of where counting stood before: the first sighting credits nothing,
    // and its baseline is written at once.
    recorder->Cycle({Row("eth0", 2, 1000, 70)});
    EXPECT_TRUE(StoredSlots(path_).empty());
    ASSERT_EQ(OpenLedgerView(path_).store->Baselines().at("eth0").rx, 1000u);
    clock_.Set(Utc(2026, 12, 16, 10, 59, 59));
    recorder->Cycle({Row("eth0", 2, 1500, 90)});
    clock_.Set(Utc(2026, 12, 16, 11, 0, 0));
    recorder->Cycle({Row("eth0", 2, 1700, 95)});
    EXPECT_TRUE(StoredSlots(path_).empty()) << "written before the minute was up";

    clock_.Set(Utc(2026, 12, 16, 11, 0, 30));
    recorder->Cycle({Row("eth0", 2, 1800, 95)});
    const auto hours = StoredSlots(path_);
    ASSERT_EQ(hours.count("eth0"), 1u);
    EXPECT_EQ(hours.at("eth0"), (std::map<std::int64_t, Amount>{{UtcSlot(2026, 12, 16, 10, 45), {500, 20}},
                                                                {UtcSlot(2026, 12, 16, 11, 0), {300, 5}}}));

    // A counter that went down restarted: the interval is the new value, never a wrap of 2^64.
    recorder->Cycle({Row("eth0", 2, 40, 10)});
    ASSERT_TRUE(recorder->Flush());
    EXPECT_EQ(StoredTotal(path_, "eth0"), (Amount{840, 35}));
}

TEST_F(Recorder, TheLedgerAndItsLogArePrivateToTheUserWhateverTheUmask) {
    const auto modeOf = [](const std::string& file) {
        struct stat info {};
        return ::stat(file.c_str(), &info) == 0 ? (info.st_mode & 07777) : 07777u;
    };
    const mode_t umask = ::umask(022);
    {
        auto recorder = Start();
        recorder->Cycle({Row("eth0", 2, 10, 0)});
        for (const char* suffix : {"", "-wal", "-shm"})
            EXPECT_EQ(modeOf(path_ + suffix), 0600u) << suffix;
        EXPECT_EQ(modeOf(path_ + ".lock"), 0600u);
    }
    // A ledger made readable to others (by an older version, or by hand) is made private again.
    ::chmod(path_.c_str(), 0644);
    auto recorder = Start();
    recorder->Cycle({Row("eth0", 2, 20, 0)});
    ::umask(umask);
    for (const char* suffix : {"", "-wal", "-shm"})
        EXPECT_EQ(modeOf(path_ + suffix), 0600u) << suffix;
}

TEST_F(Recorder, KeepsInterfaceDetailsBesideTheUsage) {
    auto recorder = Start();
    MIB_IFROW row = Row("wlan0", 3, 10, 10);
    const std::string description = "Intel Wireless";
    std::memcpy(row.bDescr, description.c_str(), description.size() + 1);
    row.dwDescrLen = static_cast<std::uint32_t>(description.size() + 1);
    recorder->Cycle({row});
    ASSERT_TRUE(recorder->Flush());
    row.bPhysAddr[1] = 0xAB;
    recorder->Cycle({row});
    ASSERT_TRUE(recorder->Flush());

    sqlite::Connection db(path_, SQLITE_OPEN_READONLY);
    sqlite::Statement query =
        db.Prepare("SELECT hw_address, description FROM interfaces WHERE name = 'wlan0'");
    ASSERT_TRUE(query.Step());
    EXPECT_EQ(query.Text(0), "02-AB-00-00-00-03");
    EXPECT_EQ(query.Text(1), description);
}

// The first program counts to 6000 received octets but is killed after writing at 5000; the second
// finds the interface as given and credits what passed while no program counted, to the slot of the
// restart, with the span of time it covers.
struct RestartCase : tarvimo::testing::NamedCase {
    const char* bootId;
    std::uint32_t index;
    const char* interface;
    std::uint64_t rxAtRestart;
    std::uint64_t credited; // to the slot of the restart, for `interface`
    std::int64_t spanFrom;  // where the span begins: the last write, or the boot
};

class RecorderRestart : public Recorder, public ::testing::WithParamInterface<RestartCase> {};

constexpr std::int64_t kLastWrite = 1797412210; // 2026-12-16 09:10:10 UTC
constexpr std::int64_t kBoot = 1797379200;      // 2026-12-16 00:00 UTC

TEST_P(RecorderRestart, CreditsWhatPassedWhileClosedToTheRestartWithItsSpan) {
    const RestartCase& c = GetParam();
    ASSERT_EQ(std::chrono::system_clock::to_time_t(Utc(2026, 12, 16, 9, 10, 10)), kLastWrite);
    ASSERT_EQ(std::chrono::system_clock::to_time_t(Utc(2026, 12, 16, 0, 0)), kBoot);
    clock_.Set(Utc(2026, 12, 16, 9, 10));
    {
        auto first = Start();
        first->Cycle({Row("eth0", 2, 1000, 0)});
        clock_.Advance(10s);
        first->Cycle({Row("eth0", 2, 5000, 0)});
        ASSERT_TRUE(first->Flush());
        clock_.Advance(10s);
        first->Cycle({Row("eth0", 2, 6000, 0)}); // never written: the program is killed here
    }
    clock_.Set(Utc(2026, 12, 16, 12, 30));
    auto second = Start(c.bootId);
    ASSERT_TRUE(second->Status().writing) << second->Status().text;
    second->Cycle({Row(c.interface, c.index, c.rxAtRestart, 0)});
    clock_.Advance(5s);
    second->Cycle({Row(c.interface, c.index, c.rxAtRestart + 7, 0)});
    ASSERT_TRUE(second->Flush());

    const std::int64_t restart = UtcSlot(2026, 12, 16, 12, 30);
    const auto slots = StoredSlots(path_);
    std::map<std::int64_t, Amount> eth0{{UtcSlot(2026, 12, 16, 9, 0), {4000, 0}}};
    if (std::string(c.interface) == "eth0")
        eth0[restart] = {c.credited + 7, 0};
    else
        EXPECT_EQ(slots.at(c.interface), (std::map<std::int64_t, Amount>{{restart, {c.credited + 7, 0}}}));
    EXPECT_EQ(slots.at("eth0"), eth0);

    const std::vector<ClosedSpan> spans = OpenLedgerView(path_).store->Spans("", INT64_MIN, INT64_MAX);
    const std::int64_t now = std::chrono::system_clock::to_time_t(Utc(2026, 12, 16, 12, 30));
    EXPECT_EQ(spans, (std::vector<ClosedSpan>{{c.interface, c.spanFrom, now, restart, c.credited, 0}}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecorderRestart,
    ::testing::Values(
        // Everything the kernel counted is in the ledger: 4000 + 2500 = 7500 - 1000.
        RestartCase{{"SameBootSameIndex"}, "boot-a", 2, "eth0", 7500, 2500, kLastWrite},
        RestartCase{{"CountersRestartedBetweenTheRuns"}, "boot-a", 2, "eth0", 300, 300, kLastWrite},
        // Every counter starts at zero with its device: all a new boot's device carried is new.
        RestartCase{{"Rebooted"}, "boot-b", 2, "eth0", 7500, 7500, kBoot},
        RestartCase{{"AnotherDeviceTookTheName"}, "boot-a", 9, "eth0", 7500, 7500, kLastWrite},
        // The same device under a new name: its counters move to the new name.
        RestartCase{{"RenamedBetweenTheRuns"}, "boot-a", 2, "lan0", 7500, 2500, kLastWrite}),
    tarvimo::testing::CaseName());

TEST_F(Recorder, ASecondProgramShowsTheLedgerButNeverWritesItUntilTheFirstHasGone) {
    auto first = Start();
    auto second = Start();
    ASSERT_TRUE(first->Status().writing);
    EXPECT_EQ(second->Status().state, LedgerState::OtherWriter);
    EXPECT_FALSE(second->Status().writing);
    EXPECT_TRUE(second->Status().readable);
    EXPECT_NE(second->Status().text.find("Another running Tarvimo"), std::string::npos);

    for (std::uint64_t rx : {100, 400, 900}) {
        first->Cycle({Row("eth0", 2, rx, 0)});
        second->Cycle({Row("eth0", 2, rx, 0)});
        clock_.Advance(1s);
    }
    ASSERT_TRUE(first->Flush());
    EXPECT_FALSE(second->Flush());
    EXPECT_EQ(StoredTotal(path_, "eth0"), (Amount{800, 0}));
    const std::optional<UsageReport> shown = second->Report("eth0", 1);
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(shown->today, (Amount{800, 0}));

    // The first quits; at its next try the second takes over from the first one's baseline.
    first.reset();
    clock_.Advance(1min);
    second->Cycle({Row("eth0", 2, 1000, 0)});
    EXPECT_TRUE(second->Status().writing) << second->Status().text;
    second->Cycle({Row("eth0", 2, 1200, 0)});
    ASSERT_TRUE(second->Flush());
    EXPECT_EQ(StoredTotal(path_, "eth0"), (Amount{1100, 0}));
}

TEST_F(Recorder, ADamagedFileIsMovedAsideWithItsLogAndAFreshLedgerStarted) {
    std::filesystem::create_directories(dir_ / "state/tarvimo");
    const std::string garbage(8192, 'x');
    std::ofstream(path_, std::ios::binary) << garbage;
    std::ofstream(path_ + "-wal", std::ios::binary) << "log";
    clock_.Set(Utc(2026, 12, 16, 7, 15, 0));

    auto recorder = Start();
    EXPECT_EQ(recorder->Status().state, LedgerState::RecordingFresh);
    EXPECT_TRUE(recorder->Status().writing);
    const std::string aside = path_ + ".corrupt-20261216T071500";
    EXPECT_EQ(recorder->MovedAside(), aside);
    EXPECT_NE(recorder->Status().text.find(aside), std::string::npos) << recorder->Status().text;
    EXPECT_EQ(testing::FileBytes(aside), garbage);
    EXPECT_EQ(testing::FileBytes(aside + "-wal"), "log");

    recorder->Cycle({Row("eth0", 2, 10, 0)});
    recorder->Cycle({Row("eth0", 2, 50, 0)});
    ASSERT_TRUE(recorder->Flush());
    EXPECT_EQ(StoredTotal(path_, "eth0"), (Amount{40, 0}));

    // A second damaged file in the same second does not replace the first one moved aside.
    recorder.reset();
    std::filesystem::remove(path_ + "-wal");
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << garbage;
    recorder = Start();
    EXPECT_EQ(recorder->MovedAside(), aside + "-2");
    EXPECT_EQ(testing::FileBytes(aside + "-wal"), "log");
}

TEST_F(Recorder, SaysSoWhenItsFileOrItsLockIsRemovedWhileItRuns) {
    auto first = Start();
    first->Cycle({Row("eth0", 2, 100, 0)});
    first->Cycle({Row("eth0", 2, 300, 0)});
    ASSERT_TRUE(first->Flush());

    ASSERT_EQ(::unlink(path_.c_str()), 0);
    first->Cycle({Row("eth0", 2, 350, 0)});
    ASSERT_TRUE(first->Flush());
    EXPECT_EQ(first->Status().state, LedgerState::RecordingFresh);
    EXPECT_NE(first->Status().text.find("removed"), std::string::npos) << first->Status().text;
    EXPECT_EQ(StoredTotal(path_, "eth0"), (Amount{50, 0})) << "the new file holds what was counted since";

    ASSERT_EQ(::unlink((path_ + ".lock").c_str()), 0);
    auto second = Start();
    ASSERT_TRUE(second->Status().writing) << second->Status().text;
    first->Cycle({Row("eth0", 2, 400, 0)});
    EXPECT_FALSE(first->Flush());
    EXPECT_EQ(first->Status().state, LedgerState::OtherWriter);
    EXPECT_FALSE(first->Status().writing);
    EXPECT_NE(first->Status().text.find("lock file"), std::string::npos) << first->Status().text;
}

TEST_F(Recorder, ALedgerFromANewerVersionIsShownAndLeftUntouched) {
    {
        auto recorder = Start();
        recorder->Cycle({Row("eth0", 2, 10, 0)});
        recorder->Cycle({Row("eth0", 2, 60, 0)});
        ASSERT_TRUE(recorder->Flush());
    }
    {
        sqlite::Connection db(path_, SQLITE_OPEN_READWRITE);
        db.Execute(("PRAGMA user_version=" + std::to_string(UsageStore::kSchemaVersion + 1)).c_str());
    }
    const std::string before = testing::FileBytes(path_);

    auto recorder = Start();
    EXPECT_EQ(recorder->Status().state, LedgerState::NewerVersion);
    EXPECT_FALSE(recorder->Status().writing);
    EXPECT_TRUE(recorder->Status().readable);
    EXPECT_NE(recorder->Status().text.find("newer version"), std::string::npos);
    recorder->Cycle({Row("eth0", 2, 100, 0)});
    recorder->Cycle({Row("eth0", 2, 200, 0)});
    EXPECT_FALSE(recorder->Flush());
    const std::optional<UsageReport> shown = recorder->Report("eth0", 1);
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(shown->total, (Amount{50, 0}));
    recorder.reset();
    EXPECT_EQ(testing::FileBytes(path_), before);
}

} // namespace
} // namespace tarvimo::usage
