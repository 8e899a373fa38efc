// A data plan's billing cycle in local time, for reset days at and past the end of short months, in leap
// years and across a change of daylight saving time; and its figures from what the ledger holds.
#include "tests/support/FaultyVfs.h"
#include "tests/support/LedgerTestSupport.h"

#include "plans/Notices.h"
#include "plans/PlanStatus.h"
#include "tests/support/CaseNames.h"
#include "usage/Sqlite.h"

#include <sqlite3.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarvimo::usage {
namespace {

using namespace tarvimo::plans;

using namespace std::chrono_literals;
using testing::ManualClock;
using testing::Row;
using testing::TempDir;
using testing::Utc;
using testing::ZoneGuard;

std::int64_t UtcTime(int year, int month, int day, int hour = 0) {
    return std::chrono::system_clock::to_time_t(Utc(year, month, day, hour, 0));
}

struct CycleCase : tarvimo::testing::NamedCase {
    int resetDay;
    TimePoint now;
    // Helsinki: UTC+2 in winter, UTC+3 from the last Sunday of March (28 March 2027) to that of October.
    std::int64_t start;
    std::int64_t end;
    int days;
    int daysLeft;
};

class PlanCycle : public ::testing::TestWithParam<CycleCase> {};

TEST_P(PlanCycle, RunsFromResetToResetInLocalTime) {
    const ZoneGuard zone("Europe/Helsinki");
    const CycleCase& c = GetParam();
    EXPECT_EQ(BillingCycleAt(c.now, c.resetDay), (BillingCycle{c.start, c.end, c.days}));
    EXPECT_EQ(DaysLeftIn(BillingCycleAt(c.now, c.resetDay), c.now), c.daysLeft);
}

// The ledger's slots are counted from the reset's local midnight: the quarter before it is the last
// cycle's, the one at it this cycle's.
TEST_P(PlanCycle, ReadPlanStatusCountsTheSlotsFromTheResetOn) {
    const ZoneGuard zone("Europe/Helsinki");
    const CycleCase& c = GetParam();
    const TempDir dir;
    const auto store = UsageStore::OpenForWriting(dir / "usage.sqlite3");
    WriteBatch batch;
    batch.countingAt = c.start - 86400;
    batch.slotUsage = {{"eth0", c.start - kSlotSeconds, 1000, 0}, {"eth0", c.start, 7, 0}};
    store->Write(batch);
    plans::Plan plan{"Home",   100,       plans::CapUnit::GB, plans::PlanCounts::ReceivedAndSent,
                     {"eth0"}, c.resetDay};
    const PlanStatus status = ReadPlanStatus(*store, plan, c.now);
    EXPECT_EQ(status.cycle, (BillingCycle{c.start, c.end, c.days}));
    EXPECT_EQ(status.usage.used, 7u);
    EXPECT_FALSE(status.usage.gaps);
}

INSTANTIATE_TEST_SUITE_P(
    Helsinki, PlanCycle,
    ::testing::Values(
        CycleCase{{"FirstInFebruary"},
                  1,
                  Utc(2027, 2, 21, 10, 0),
                  UtcTime(2027, 1, 31, 22),
                  UtcTime(2027, 2, 28, 22),
                  28,
                  8},
        CycleCase{{"FifteenthAcrossTheMonths"},
                  15,
                  Utc(2027, 2, 10, 10, 0),
                  UtcTime(2027, 1, 14, 22),
                  UtcTime(2027, 2, 14, 22),
                  31,
                  5},
        // Local midnight is 22:00 UTC the day before: the 15th has begun in Helsinki, not yet in UTC.
        CycleCase{{"ResetDayBeginsAtLocalMidnight"},
                  15,
                  Utc(2027, 2, 14, 22, 30),
                  UtcTime(2027, 2, 14, 22),
                  UtcTime(2027, 3, 14, 22),
                  28,
                  28},
        CycleCase{{"TwentyNinthInAShortFebruary"},
                  29,
                  Utc(2027, 2, 28, 10, 0),
                  UtcTime(2027, 2, 27, 22),
                  UtcTime(2027, 3, 28, 21),
                  29,
                  29},
        CycleCase{{"TwentyNinthInALeapYear"},
                  29,
                  Utc(2028, 2, 28, 10, 0),
                  UtcTime(2028, 1, 28, 22),
                  UtcTime(2028, 2, 28, 22),
                  31,
                  1},
        CycleCase{{"ThirtiethInALeapFebruary"},
                  30,
                  Utc(2028, 2, 29, 10, 0),
                  UtcTime(2028, 2, 28, 22),
                  UtcTime(2028, 3, 29, 21),
                  30,
                  30},
        CycleCase{{"ThirtyFirstInApril"},
                  31,
                  Utc(2027, 4, 30, 10, 0),
                  UtcTime(2027, 4, 29, 21),
                  UtcTime(2027, 5, 30, 21),
                  31,
                  31},
        CycleCase{{"ThirtyFirstInMarch"},
                  31,
                  Utc(2027, 4, 10, 10, 0),
                  UtcTime(2027, 3, 30, 21),
                  UtcTime(2027, 4, 29, 21),
                  30,
                  20},
        // The cycle holds the night of 28 March, one hour short: 31 days, 31 x 24 - 1 hours.
        CycleCase{{"AcrossTheChangeToSummerTime"},
                  15,
                  Utc(2027, 4, 1, 10, 0),
                  UtcTime(2027, 3, 14, 22),
                  UtcTime(2027, 4, 14, 21),
                  31,
                  14},
        CycleCase{{"AcrossTheChangeToWinterTime"},
                  15,
                  Utc(2027, 11, 1, 10, 0),
                  UtcTime(2027, 10, 14, 21),
                  UtcTime(2027, 11, 14, 22),
                  31,
                  14}),
    tarvimo::testing::CaseName());

constexpr std::uint64_t kGB = 1'000'000'000;
constexpr std::uint64_t kGiB = 1ULL << 30;

struct FiguresCase : tarvimo::testing::NamedCase {
    PlanUsage usage;
    std::uint64_t cap;
    int daysGone; // whole days of a 30-day cycle that have passed
    std::uint64_t remaining;
    int daysLeft;
    std::uint64_t allowance;
    std::optional<std::uint64_t> atCycleRate;
    std::optional<std::uint64_t> atWeekRate;
};

class PlanFiguresTest : public ::testing::TestWithParam<FiguresCase> {};

TEST_P(PlanFiguresTest, FollowFromTheUsageTheCapAndTheCycle) {
    const ZoneGuard zone("UTC");
    const FiguresCase& c = GetParam();
    const BillingCycle cycle{UtcTime(2027, 6, 1), UtcTime(2027, 7, 1), 30};
    const TimePoint now = Utc(2027, 6, 1 + c.daysGone, 0, 0);
    const PlanFigures figures = FigurePlan(c.usage, c.cap, cycle, now);
    EXPECT_EQ(figures.used, c.usage.used);
    EXPECT_EQ(figures.remaining, c.remaining);
    EXPECT_EQ(figures.daysLeft, c.daysLeft);
    EXPECT_EQ(figures.dailyAllowance, c.allowance);
    EXPECT_EQ(figures.atCycleRate, c.atCycleRate);
    EXPECT_EQ(figures.atWeekRate, c.atWeekRate);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlanFiguresTest,
    ::testing::Values(
        // A third of the way, a third used; the last week twice as busy as the cycle so far.
        FiguresCase{
            {"BothRates"}, {10 * kGB, 14 * kGB}, 50 * kGB, 10, 40 * kGB, 20, 2 * kGB, 30 * kGB, 50 * kGB},
        FiguresCase{{"BinaryCap"},
                    {10 * kGiB, 7 * kGiB},
                    50 * kGiB,
                    10,
                    40 * kGiB,
                    20,
                    2 * kGiB,
                    30 * kGiB,
                    30 * kGiB},
        FiguresCase{{"OverTheCap"}, {60 * kGB, 7 * kGB}, 50 * kGB, 20, 0, 10, 0, 90 * kGB, 70 * kGB},
        // The history was off for part of the cycle: no projection from missing data.
        FiguresCase{{"WithGaps"},
                    {10 * kGB, 7 * kGB, true},
                    50 * kGB,
                    10,
                    40 * kGB,
                    20,
                    2 * kGB,
                    std::nullopt,
                    std::nullopt},
        FiguresCase{{"AtTheStart"}, {0, 7 * kGB}, 30 * kGB, 0, 30 * kGB, 30, 1 * kGB, std::nullopt, 30 * kGB},
        FiguresCase{{"LastDay"}, {29 * kGB, 0}, 30 * kGB, 29, 1 * kGB, 1, 1 * kGB, 30 * kGB, 29 * kGB}),
    tarvimo::testing::CaseName());

// A ledger of a few interfaces in the tenth day of June's cycle: what the plan counts and what it leaves.
class PlanStatusFromTheLedger : public ::testing::Test {
protected:
    void SetUp() override {
        WriteBatch batch;
        batch.countingAt = UtcTime(2027, 5, 1);
        batch.slotUsage = {
            {"eth0", UtcSlot(2027, 5, 31, 23, 45), 1000, 1}, // the last cycle's
            {"eth0", UtcSlot(2027, 6, 1, 0, 0), 10, 20},
            {"wlan0", UtcSlot(2027, 6, 5, 12, 0), 100, 200},
            {"usb0", UtcSlot(2027, 6, 5, 12, 0), 5000, 5000}, // no interface of the plan
            {"eth0", UtcSlot(2027, 6, 10, 23, 45), 1, 2},
            // The spans' octets, which the recorder credits whole to the slot of the restart.
            {"eth0", UtcSlot(2027, 6, 6, 0, 0), 400, 800},
            {"wlan0", UtcSlot(2027, 6, 1, 1, 0), 7000, 0},
        };
        batch.spans = {
            // Four days while closed, two of them in the last week, credited at the restart.
            {"eth0", UtcTime(2027, 6, 2), UtcTime(2027, 6, 6), UtcTime(2027, 6, 6), 400, 800},
            // A week while closed that ended in this cycle: credited to it, none of it in the last week.
            {"wlan0", UtcTime(2027, 5, 25), UtcTime(2027, 6, 1, 1), UtcTime(2027, 6, 1, 1), 7000, 0},
        };
        store_->Write(batch);
    }

    static std::int64_t UtcSlot(int year, int month, int day, int hour, int minute) {
        return testing::UtcSlot(year, month, day, hour, minute);
    }

    const ZoneGuard zone_{"UTC"};
    const TempDir dir_;
    const std::unique_ptr<UsageStore> store_ = UsageStore::OpenForWriting(dir_ / "usage.sqlite3");
    const TimePoint now_ = Utc(2027, 6, 11, 0, 0);
    const std::vector<SlotUsage> unwritten_{{"eth0", UtcSlot(2027, 6, 10, 23, 45), 3, 4},
                                            {"usb0", UtcSlot(2027, 6, 10, 23, 45), 9, 9},
                                            {"eth0", UtcSlot(2027, 6, 10, 12, 0), 50, 60},
                                            {"usb0", UtcSlot(2027, 6, 10, 12, 0), 70, 80}};
    const std::vector<ClosedSpan> unwrittenSpans_{
        {"eth0", UtcTime(2027, 6, 10), UtcTime(2027, 6, 10, 12), UtcTime(2027, 6, 10, 12), 50, 60},
        {"usb0", UtcTime(2027, 6, 10), UtcTime(2027, 6, 10, 12), UtcTime(2027, 6, 10, 12), 70, 80}};
};

TEST_F(PlanStatusFromTheLedger, SumsThePlansInterfacesSlotsAndSpansInTheCycleAndTheLastWeek) {
    struct Case {
        const char* name;
        plans::PlanCounts counts;
        std::uint64_t used;
        std::uint64_t lastWeek;
    };
    for (const Case& c : {Case{"both ways", plans::PlanCounts::ReceivedAndSent,
                               30 + 300 + 3 + 1200 + 7000 + 7 + 110, 300 + 3 + 600 + 7 + 110},
                          Case{"received only", plans::PlanCounts::ReceivedOnly,
                               10 + 100 + 1 + 400 + 7000 + 3 + 50, 100 + 1 + 200 + 3 + 50}}) {
        SCOPED_TRACE(c.name);
        const plans::Plan plan{"Home", 50 * kGB, plans::CapUnit::GB, c.counts, {"eth0", "wlan0", "eth0"}, 1};
        const PlanStatus status = ReadPlanStatus(*store_, plan, now_, unwritten_, unwrittenSpans_);
        EXPECT_EQ(status.plan, plan);
        EXPECT_EQ(status.cycle.start, UtcTime(2027, 6, 1));
        EXPECT_EQ(status.usage.used, c.used);
        EXPECT_EQ(status.usage.lastWeek, c.lastWeek);
        EXPECT_FALSE(status.usage.gaps);
        EXPECT_EQ(status.figures.used, c.used);
        EXPECT_EQ(status.figures.daysLeft, 20);
        EXPECT_TRUE(status.figures.atCycleRate.has_value());
    }
}

TEST_F(PlanStatusFromTheLedger, AnInterfaceWithNothingKeptCountsNothing) {
    const plans::Plan plan{"Spare",   kGB, plans::CapUnit::GB, plans::PlanCounts::ReceivedAndSent,
                           {"wwan0"}, 1};
    const PlanStatus status = ReadPlanStatus(*store_, plan, now_, unwritten_);
    EXPECT_EQ(status.usage.used, 0u);
    EXPECT_EQ(status.usage.lastWeek, 0u);
}

// The recorder's file remembers when the history was off, and when the ledger itself began.
class PlanGaps : public ::testing::Test {
protected:
    std::unique_ptr<UsageRecorder> Start(CountingStart start = CountingStart::Resume) {
        RecorderOptions options;
        options.monotonic = clock_.MonotonicFunction();
        options.start = start;
        options.bootTime = std::chrono::system_clock::to_time_t(Utc(2026, 12, 1, 0, 0));
        return std::make_unique<UsageRecorder>(path_, "boot-a", clock_.Function(), options);
    }
    PlanStatus StatusAt(TimePoint when) {
        clock_.Set(when);
        const auto view = OpenLedgerView(path_);
        EXPECT_NE(view.store, nullptr) << view.status.text;
        return ReadPlanStatus(*view.store, plan_, when);
    }
    // Runs a recorder for a minute from `when`, adding 100 octets.
    void Record(TimePoint when, CountingStart start = CountingStart::Resume) {
        clock_.Set(when);
        auto recorder = Start(start);
        ASSERT_TRUE(recorder->Status().writing) << recorder->Status().text;
        recorder->Cycle({Row("eth0", 2, rx_, 0)});
        clock_.Advance(60s);
        rx_ += 100;
        recorder->Cycle({Row("eth0", 2, rx_, 0)});
        ASSERT_TRUE(recorder->Flush());
    }

    const ZoneGuard zone_{"UTC"};
    TempDir dir_;
    std::string path_ = dir_ / "usage.sqlite3";
    ManualClock clock_;
    std::uint64_t rx_ = 1000;
    const plans::Plan plan_{"Home", kGB, plans::CapUnit::GB, plans::PlanCounts::ReceivedAndSent, {"eth0"}, 1};
};

TEST_F(PlanGaps, ALedgerBegunInTheCycleOrAHistorySwitchedOffInItLeavesAGap) {
    Record(Utc(2026, 12, 16, 7, 15));
    EXPECT_TRUE(StatusAt(Utc(2026, 12, 20, 0)).usage.gaps) << "the ledger began in the middle of the cycle";
    EXPECT_FALSE(StatusAt(Utc(2026, 12, 20, 0)).figures.atWeekRate.has_value());

    Record(Utc(2027, 1, 5, 9));
    EXPECT_FALSE(StatusAt(Utc(2027, 1, 6, 0)).usage.gaps);
    EXPECT_TRUE(StatusAt(Utc(2027, 1, 6, 0)).figures.atCycleRate.has_value());

    // Switched off on the 10th, and on again on the 12th.
    {
        clock_.Set(Utc(2027, 1, 10, 12));
        auto recorder = Start();
        recorder->Cycle({Row("eth0", 2, rx_, 0)});
        clock_.Advance(60s);
        ASSERT_TRUE(recorder->EndCounting());
    }
    EXPECT_TRUE(StatusAt(Utc(2027, 1, 11, 0)).usage.gaps) << "while it is off";
    rx_ += 5000; // passed while off: never counted
    Record(Utc(2027, 1, 12, 8), CountingStart::SwitchedOn);
    const PlanStatus january = StatusAt(Utc(2027, 1, 20, 0));
    EXPECT_TRUE(january.usage.gaps);
    EXPECT_EQ(january.usage.used, 200u);

    Record(Utc(2027, 2, 1, 9));
    EXPECT_FALSE(StatusAt(Utc(2027, 2, 3, 0)).usage.gaps) << "the next cycle is whole";

    const auto view = OpenLedgerView(path_);
    ASSERT_NE(view.store, nullptr);
    EXPECT_EQ(view.store->Gaps(INT64_MIN, INT64_MAX),
              (std::vector<Gap>{{Gap::kNoStart, UtcTime(2026, 12, 16, 7) + 15 * 60},
                                {UtcTime(2027, 1, 10, 12) + 60, UtcTime(2027, 1, 12, 8)}}));
}

TEST_F(PlanGaps, ALedgerMovedAsideLeavesAGapUntilTheNewOneBegins) {
    Record(Utc(2026, 11, 20, 8));
    EXPECT_FALSE(StatusAt(Utc(2026, 12, 10, 0)).usage.gaps);
    {
        std::ofstream damaged(path_, std::ios::binary | std::ios::trunc);
        damaged << "no database at all, but long enough to have a header";
    }
    std::filesystem::remove(path_ + "-wal");
    std::filesystem::remove(path_ + "-shm");
    Record(Utc(2026, 12, 12, 8));
    EXPECT_TRUE(StatusAt(Utc(2026, 12, 14, 0)).usage.gaps);
}

// A file of the second version, made here as that version made it, with a slot at 10:00 and one at 11:30.
class SecondVersionFile : public ::testing::TestWithParam<bool> {
protected:
    void Make(bool historyOff, bool withSlots) {
        sqlite::Connection db(path_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        db.Execute("PRAGMA journal_mode=WAL");
        db.Execute("CREATE TABLE interfaces(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE,"
                   "  hw_address TEXT NOT NULL DEFAULT '', description TEXT NOT NULL DEFAULT '');"
                   "CREATE TABLE baselines(interface_id INTEGER PRIMARY KEY REFERENCES interfaces(id),"
                   "  boot_id TEXT NOT NULL, if_index INTEGER NOT NULL, rx INTEGER NOT NULL,"
                   "  tx INTEGER NOT NULL, written_at INTEGER NOT NULL DEFAULT 0);"
                   "CREATE TABLE usage(slot INTEGER NOT NULL, interface_id INTEGER NOT NULL REFERENCES "
                   "  interfaces(id), rx INTEGER NOT NULL, tx INTEGER NOT NULL,"
                   "  PRIMARY KEY(slot, interface_id)) WITHOUT ROWID;"
                   "CREATE INDEX usage_by_interface ON usage(interface_id, slot);"
                   "CREATE INDEX baselines_by_index ON baselines(boot_id, if_index);"
                   "CREATE TABLE closed_spans(interface_id INTEGER NOT NULL REFERENCES interfaces(id),"
                   "  slot INTEGER NOT NULL, from_time INTEGER NOT NULL, to_time INTEGER NOT NULL,"
                   "  rx INTEGER NOT NULL, tx INTEGER NOT NULL);"
                   "CREATE INDEX closed_spans_by_slot ON closed_spans(slot);"
                   "CREATE TABLE ledger_state(key TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID;"
                   "INSERT INTO interfaces(id, name) VALUES(1, 'eth0');"
                   "PRAGMA user_version=2;");
        if (withSlots) {
            sqlite::Statement slot = db.Prepare("INSERT INTO usage VALUES(?1, 1, 5, 6)");
            for (const std::int64_t at : {first_, last_}) {
                slot.Bind(1, at).Run();
                slot.Reset();
            }
        }
        if (historyOff)
            db.Execute("INSERT INTO ledger_state VALUES('counting_ended_in', 'boot-old')");
    }

    const TempDir dir_;
    const std::string path_ = dir_ / "usage.sqlite3";
    const std::int64_t first_ = testing::UtcSlot(2026, 12, 1, 10, 0);
    const std::int64_t last_ = testing::UtcSlot(2026, 12, 1, 11, 30);
};

TEST_F(SecondVersionFile, IsReadAsItIsThenMigratedWithWhatItSaysOfGaps) {
    struct Case {
        const char* name;
        bool historyOff;
        bool withSlots;
        std::vector<Gap> gaps;
    };
    const std::int64_t first = first_;
    const std::int64_t last = last_;
    for (const Case& c : {
             Case{"history on", false, true, {{Gap::kNoStart, first}}},
             Case{"history off", true, true, {{Gap::kNoStart, first}, {last + kSlotSeconds, Gap::kStillOff}}},
             Case{"nothing kept yet", false, false, {{Gap::kNoStart, Gap::kStillOff}}},
         }) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(path_);
        std::filesystem::remove(path_ + "-wal");
        std::filesystem::remove(path_ + "-shm");
        Make(c.historyOff, c.withSlots);
        const std::string before = testing::FileBytes(path_);
        {
            const auto reader = UsageStore::OpenForReading(path_);
            EXPECT_EQ(reader->SchemaVersion(), 2);
            EXPECT_EQ(reader->Gaps(INT64_MIN, INT64_MAX).front().from, Gap::kNoStart);
            EXPECT_TRUE(reader->SentNotices("Home", 0).empty());
        }
        EXPECT_EQ(testing::FileBytes(path_), before) << "reading changed the file";

        const auto store = UsageStore::OpenForWriting(path_);
        EXPECT_EQ(store->SchemaVersion(), UsageStore::kSchemaVersion);
        EXPECT_EQ(store->Gaps(INT64_MIN, INT64_MAX), c.gaps);
        EXPECT_EQ(store->Total("eth0").rx, c.withSlots ? 10u : 0u);
        store->MarkSent({{"Home", 7, 80}, {"Home", 7, 80}, {"Home", 7, 1}});
        EXPECT_EQ(store->SentNotices("Home", 7), (std::vector<int>{1, 80}));
        EXPECT_TRUE(store->SentNotices("Home", 8).empty());
    }
}

struct HoldCase : tarvimo::testing::NamedCase {
    std::uint64_t used;
    std::uint64_t cap;
    std::optional<std::uint64_t> atCycleRate;
    std::optional<std::uint64_t> atWeekRate;
    std::vector<PlanNotice> notices;
};

class NoticesHold : public ::testing::TestWithParam<HoldCase> {};

TEST_P(NoticesHold, AtTheirShareOfTheCapOrWhenTheCycleHeadsOverIt) {
    const HoldCase& c = GetParam();
    PlanStatus status;
    status.figures.used = c.used;
    status.figures.cap = c.cap;
    status.figures.atCycleRate = c.atCycleRate;
    status.figures.atWeekRate = c.atWeekRate;
    EXPECT_EQ(NoticesThatHold(status), c.notices);
}

using enum PlanNotice;
constexpr std::uint64_t kHugeCap = 18'000'000'000'000'000'000ULL;

INSTANTIATE_TEST_SUITE_P(
    Cases, NoticesHold,
    ::testing::Values(
        HoldCase{{"JustUnder80"}, 799, 1000, 900, 900, {}}, HoldCase{{"At80"}, 800, 1000, 900, 900, {Used80}},
        HoldCase{{"At90"}, 900, 1000, 1000, 1000, {Used80, Used90}},
        HoldCase{{"AtTheCap"}, 1000, 1000, 1400, 1100, {Used80, Used90, Used100}},
        // 80% of 7 is 5.6: 5 is under it, 6 over.
        HoldCase{{"FiveOfSeven"}, 5, 7, {}, {}, {}}, HoldCase{{"SixOfSeven"}, 6, 7, {}, {}, {Used80}},
        HoldCase{{"NearTheLargestCap"}, kHugeCap / 10 * 8, kHugeCap, {}, {}, {Used80}},
        HoldCase{{"OverAtTheCyclesRate"}, 500, 1000, 1001, 900, {ProjectedOver}},
        HoldCase{{"OverAtTheWeeksRate"}, 500, 1000, {}, 1001, {ProjectedOver}},
        HoldCase{{"ExactlyTheCapAtTheReset"}, 500, 1000, 1000, 1000, {}},
        HoldCase{{"OverTheCapProjectsNothingNew"}, 1200, 1000, 2000, 2000, {Used80, Used90, Used100}}),
    tarvimo::testing::CaseName());

struct TextCase : tarvimo::testing::NamedCase {
    plans::CapUnit unit;
    std::uint64_t cap;
    std::uint64_t used;
    int resetDay;
    int daysLeft;
    std::optional<std::uint64_t> atCycleRate;
    std::optional<std::uint64_t> atWeekRate;
    NumberSeparators separators;
    PlanNotice kind;
    const char* summary;
    const char* body;
};

class NoticeText : public ::testing::TestWithParam<TextCase> {};

TEST_P(NoticeText, SaysWhatIsUsedWhatIsLeftAndWhereTheCycleEnds) {
    const ZoneGuard zone("Europe/Helsinki");
    const TextCase& c = GetParam();
    PlanStatus status;
    status.plan = {"Home \"line\"", c.cap, c.unit, plans::PlanCounts::ReceivedAndSent, {"eth0"}, c.resetDay};
    status.cycle = BillingCycleAt(Utc(2027, 2, 20, 12, 0), c.resetDay);
    status.figures.used = c.used;
    status.figures.cap = c.cap;
    status.figures.daysLeft = c.daysLeft;
    status.figures.atCycleRate = c.atCycleRate;
    status.figures.atWeekRate = c.atWeekRate;
    const DueNotice notice = NoticeFor(status, c.kind, c.separators);
    EXPECT_EQ(notice.plan, status.plan.name);
    EXPECT_EQ(notice.cycleStart, status.cycle.start);
    EXPECT_EQ(notice.kind, c.kind);
    EXPECT_EQ(notice.summary, c.summary);
    EXPECT_EQ(notice.body, c.body);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NoticeText,
    ::testing::Values(
        TextCase{{"AtTheCyclesRate"},
                 plans::CapUnit::GB,
                 50 * kGB,
                 41'150'000'000,
                 1,
                 9,
                 58 * kGB,
                 70 * kGB,
                 {},
                 Used80,
                 "Home \"line\": 80% of the data plan used",
                 "Home \"line\": 41.2 of 50 GB used, 9 days left; at this rate 58 GB by the 1st."},
        // The 29th stands for February's last day, the 28th.
        TextCase{
            {"AtTheWeeksRateInTheLocalesSeparators"},
            plans::CapUnit::GiB,
            2000 * kGiB + kGiB / 4,
            1800 * kGiB,
            29,
            1,
            std::nullopt,
            2345 * kGiB + kGiB / 2,
            {".", ","},
            Used90,
            "Home \"line\": 90% of the data plan used",
            "Home \"line\": 1.800 of 2.000,25 GiB used, 1 day left; at this rate 2.345,5 GiB by the 28th."},
        // A cap under a unit is told in figures enough to tell the amounts apart.
        TextCase{{"ASmallCap"},
                 plans::CapUnit::GB,
                 1'000'000,
                 850'000,
                 1,
                 9,
                 std::nullopt,
                 std::nullopt,
                 {},
                 Used80,
                 "Home \"line\": 80% of the data plan used",
                 "Home \"line\": 0.00085 of 0.001 GB used, 9 days left."},
        TextCase{{"WithoutAProjection"},
                 plans::CapUnit::GB,
                 50 * kGB,
                 45 * kGB,
                 22,
                 2,
                 std::nullopt,
                 std::nullopt,
                 {},
                 Used90,
                 "Home \"line\": 90% of the data plan used",
                 "Home \"line\": 45 of 50 GB used, 2 days left."},
        TextCase{{"OverTheCap"},
                 plans::CapUnit::GB,
                 50 * kGB,
                 53'100'000'000,
                 3,
                 5,
                 60 * kGB,
                 60 * kGB,
                 {},
                 Used100,
                 "Home \"line\": the data plan is used up",
                 "Home \"line\": 53.1 of 50 GB used, over the cap by 3.1 GB; it resets on the 3rd."},
        TextCase{{"AtTheCap"},
                 plans::CapUnit::GB,
                 50 * kGB,
                 50 * kGB,
                 1,
                 5,
                 60 * kGB,
                 60 * kGB,
                 {},
                 Used100,
                 "Home \"line\": the data plan is used up",
                 "Home \"line\": 50 of 50 GB used, none left; it resets on the 1st."},
        TextCase{{"HeadingOver"},
                 plans::CapUnit::GB,
                 50 * kGB,
                 20 * kGB,
                 2,
                 9,
                 std::nullopt,
                 51'960'000'000,
                 {},
                 ProjectedOver,
                 "Home \"line\": on course to go over the data plan",
                 "Home \"line\": 20 of 50 GB used, 9 days left; at this rate 52 GB by the 2nd."}),
    tarvimo::testing::CaseName());

// The recorder tells each notice once per plan and cycle, whoever asks and however often it restarts.
class PlanNotices : public ::testing::Test {
protected:
    std::unique_ptr<UsageRecorder> Start(const char* vfs = nullptr) {
        RecorderOptions options;
        options.monotonic = clock_.MonotonicFunction();
        options.bootTime = std::chrono::system_clock::to_time_t(Utc(2026, 12, 1, 0, 0));
        options.vfs = vfs;
        return std::make_unique<UsageRecorder>(path_, "boot-a", clock_.Function(), options);
    }
    static std::vector<PlanNotice> Kinds(const std::vector<DueNotice>& notices) {
        std::vector<PlanNotice> kinds;
        for (const DueNotice& notice : notices)
            kinds.push_back(notice.kind);
        return kinds;
    }
    std::vector<PlanNotice> Claim(UsageRecorder& recorder) {
        return Kinds(ClaimNotices(recorder, plans_, {}));
    }

    const ZoneGuard zone_{"UTC"};
    TempDir dir_;
    std::string path_ = dir_ / "usage.sqlite3";
    ManualClock clock_;
    const std::vector<plans::Plan> plans_{
        {"Home", 1000, plans::CapUnit::GB, plans::PlanCounts::ReceivedAndSent, {"eth0"}, 1},
        {"Phone", 100, plans::CapUnit::GB, plans::PlanCounts::ReceivedOnly, {"wwan0"}, 1}};
};

TEST_F(PlanNotices, EachGoesOnceACycleAcrossRestartsAndAgainInTheNext) {
    {
        auto recorder = Start();
        recorder->Cycle({Row("eth0", 2, 0, 0)});
        EXPECT_TRUE(Claim(*recorder).empty());
        clock_.Advance(10s);
        recorder->Cycle({Row("eth0", 2, 800, 50)});
        const std::vector<DueNotice> first = ClaimNotices(*recorder, plans_, {});
        ASSERT_EQ(Kinds(first), (std::vector<PlanNotice>{Used80}));
        EXPECT_EQ(first.front().plan, "Home");
        EXPECT_EQ(first.front().cycleStart, UtcTime(2026, 12, 1));
        EXPECT_TRUE(Claim(*recorder).empty()) << "told twice";
        clock_.Advance(10s);
        recorder->Cycle({Row("eth0", 2, 900, 50)});
        EXPECT_EQ(Claim(*recorder), (std::vector<PlanNotice>{Used90}));
        ASSERT_TRUE(recorder->Flush());
    }
    {
        auto restarted = Start();
        restarted->Cycle({Row("eth0", 2, 900, 50)});
        EXPECT_TRUE(Claim(*restarted).empty()) << "told again after a restart";
        clock_.Advance(10s);
        restarted->Cycle({Row("eth0", 2, 1000, 50)});
        EXPECT_EQ(Claim(*restarted), (std::vector<PlanNotice>{Used100}));
        EXPECT_TRUE(Claim(*restarted).empty());

        // The next cycle starts afresh; at 95% at once only 90% is told, and neither 80% nor the
        // projection, marked with it, follows.
        clock_.Set(Utc(2027, 1, 2, 0, 0));
        restarted->Cycle({Row("eth0", 2, 1900, 100)});
        const std::vector<DueNotice> next = ClaimNotices(*restarted, plans_, {});
        ASSERT_EQ(Kinds(next), (std::vector<PlanNotice>{Used90}));
        EXPECT_EQ(next.front().cycleStart, UtcTime(2027, 1, 1));
        EXPECT_TRUE(Claim(*restarted).empty());
        ASSERT_TRUE(restarted->Flush());
    }
    const auto view = OpenLedgerView(path_);
    ASSERT_NE(view.store, nullptr);
    EXPECT_EQ(view.store->SentNotices("Home", UtcTime(2027, 1, 1)), (std::vector<int>{1, 80, 90}));
    EXPECT_EQ(view.store->SentNotices("Home", UtcTime(2026, 12, 1)), (std::vector<int>{80, 90, 100}));
    EXPECT_TRUE(view.store->SentNotices("Phone", UtcTime(2027, 1, 1)).empty());
}

TEST_F(PlanNotices, OnlyTheWriterClaimsThem) {
    auto writer = Start();
    writer->Cycle({Row("eth0", 2, 0, 0)});
    clock_.Advance(10s);
    writer->Cycle({Row("eth0", 2, 950, 0)});
    ASSERT_TRUE(writer->Flush());
    auto second = Start();
    ASSERT_FALSE(second->Status().writing);
    EXPECT_TRUE(Claim(*second).empty());
    const std::optional<std::vector<PlanStatus>> shown = ReadPlanStatuses(*second, plans_);
    ASSERT_TRUE(shown.has_value());
    ASSERT_EQ(shown->size(), 2u);
    EXPECT_EQ(shown->front().usage.used, 950u) << "a reader still shows the figures";
    EXPECT_EQ(Claim(*writer), (std::vector<PlanNotice>{Used90}));
}

TEST_F(PlanNotices, ANoticeWhoseMarkCannotBeWrittenIsNotToldUntilItCanBe) {
    testing::FaultyVfs vfs("plan-notices-" + std::to_string(::getpid()));
    auto recorder = Start(vfs.Name());
    recorder->Cycle({Row("eth0", 2, 0, 0)});
    clock_.Advance(10s);
    recorder->Cycle({Row("eth0", 2, 850, 0)});
    vfs.FailWrites(SQLITE_FULL, 1000);
    EXPECT_TRUE(Claim(*recorder).empty());
    vfs.Heal();
    EXPECT_EQ(Claim(*recorder), (std::vector<PlanNotice>{Used80}));
    EXPECT_TRUE(Claim(*recorder).empty());
}

// A notice that nothing could take (no session bus and no journal) is not marked sent: it comes again
// at the next look, and is marked once something took it.
TEST_F(PlanNotices, ANoticeNothingCouldTakeComesAgain) {
    struct Taker final : plans::Notifier {
        bool CanDeliver() override { return open; }
        bool Send(const DueNotice& notice) override {
            if (open)
                taken.push_back(notice.kind);
            return open && takes;
        }
        bool open = false;  // something is there to take a notice
        bool takes = false; // and it takes it
        std::vector<PlanNotice> taken;
    };
    auto recorder = Start();
    recorder->Cycle({Row("eth0", 2, 0, 0)});
    clock_.Advance(10s);
    recorder->Cycle({Row("eth0", 2, 850, 0)});
    Taker taker;
    const struct {
        const char* name;
        bool open;
        bool takes;
        std::vector<PlanNotice> notTaken; // what SendNotices says went nowhere
        std::vector<PlanNotice> taken;    // what the notifier was handed, all told
        std::vector<int> marked;
    } steps[] = {
        {"nothing there", false, false, {Used80}, {}, {}},
        {"still nothing", false, false, {Used80}, {}, {}},
        {"there and taken", true, true, {}, {Used80}, {80}},
        {"not again", true, true, {}, {Used80}, {80}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        taker.open = step.open;
        taker.takes = step.takes;
        EXPECT_EQ(Kinds(SendNotices(*recorder, plans_, {}, taker)), step.notTaken);
        EXPECT_EQ(taker.taken, step.taken);
        EXPECT_EQ(recorder->WriterStore()->SentNotices("Home", UtcTime(2026, 12, 1)), step.marked);
    }
}

} // namespace
} // namespace tarvimo::usage
