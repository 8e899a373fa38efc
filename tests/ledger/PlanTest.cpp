// A data plan's billing cycle in local time, for reset days at and past the end of short months, in leap
// years and across a change of daylight saving time; and its figures from what the ledger holds.
#include "LedgerTestSupport.h"

#include "ledger/Plan.h"
#include "tests/support/CaseNames.h"

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace tarvimo::ledger {
namespace {

using testing::Utc;
using testing::ZoneGuard;

// Seconds since the epoch, the form that cycle bounds, spans and gaps take here, while `now` is
// passed as a TimePoint. The hour is in UTC even where a test sets another zone, so a midnight in
// Helsinki is written as 22:00 or 21:00 of the day before.
std::int64_t UtcTime(int year, int month, int day, int hour = 0) {
    return std::chrono::system_clock::to_time_t(Utc(year, month, day, hour, 0));
}

// One moment, a reset day and the cycle that the moment must fall in.
struct CycleCase : tarvimo::testing::NamedCase {
    int resetDay;
    TimePoint now;
    // Helsinki: UTC+2 in winter, UTC+3 from the last Sunday of March (28 March 2027) to that of October.
    std::int64_t start;
    // The local midnight of the next reset, which is already outside the cycle: the end of one
    // cycle equals the start of the next, as the two cases on the 15th around February show.
    std::int64_t end;
    // Counted by the calendar. From 15 March to 15 April is 31 days but 743 hours, and dividing by
    // 24 and rounding down would give 30.
    int days;
    // Today is included: on 21 February with the reset on 1 March, the 21st to the 28th make 8.
    int daysLeft;
};

// The same cases serve two tests, one on the calculation alone and one through a ledger file, so
// both must put the start of a cycle at the same second.
class PlanCycle : public ::testing::TestWithParam<CycleCase> {};

TEST_P(PlanCycle, RunsFromResetToResetInLocalTime) {
    // BillingCycleAt is given no zone, so the guard has to be in place before the first call.
    const ZoneGuard zone("Europe/Helsinki");
    const CycleCase& c = GetParam();
    EXPECT_EQ(BillingCycleAt(c.now, c.resetDay), (BillingCycle{c.start, c.end, c.days}));
    EXPECT_EQ(DaysLeftIn(BillingCycleAt(c.now, c.resetDay), c.now), c.daysLeft);
}

// A reset day past the end of a month falls on that month's last day, and the next cycle goes back
// to the day asked for. With day 31, the cycle of 30 April starts at that day's local midnight,
// 21:00 UTC on the 29th, and runs to 31 May, not to 30 May: 31 days. With day 29 in 2027 it starts
// on 28 February at UTC+2 and ends on 29 March at UTC+3, hence 22:00 for one bound and 21:00 for
// the other.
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
// 1,073,741,824 octets, about 7% more than kGB, so a figure worked out in the wrong unit does not
// pass for the right one.
constexpr std::uint64_t kGiB = 1ULL << 30;

// What is known of a cycle, then the figures that must follow from it. The usage lists the octets
// used in the cycle, those of the last seven days and, if given, whether there are gaps.
struct FiguresCase : tarvimo::testing::NamedCase {
    PlanUsage usage;
    std::uint64_t cap;
    int daysGone; // whole days of a 30-day cycle that have passed
    // Stops at 0 once the cap is passed: 60 GB of 50 GB leaves 0, where an unsigned subtraction
    // would wrap round to a huge number.
    std::uint64_t remaining;
    int daysLeft;
    // What remains, shared over the days left with today among them: 40 GB over 20 days is 2 GB a
    // day.
    std::uint64_t allowance;
    // The use so far stretched to the whole cycle: 10 GB in 10 of 30 days gives 30 GB. It is empty
    // at the very start, when no time has passed to take a rate from, and when there are gaps.
    std::optional<std::uint64_t> atCycleRate;
    // The use so far plus the last week's daily average for each day left: 10 GB + 14 GB / 7 x 20
    // gives 50 GB. It needs no time gone in this cycle, so it exists at the start too: 0 + 7 GB /
    // 7 x 30 is 30 GB.
    std::optional<std::uint64_t> atWeekRate;
};

class PlanFiguresTest : public ::testing::TestWithParam<FiguresCase> {};

TEST_P(PlanFiguresTest, FollowFromTheUsageTheCapAndTheCycle) {
    // UTC has no change of summer time, so the 30 days of the cycle are 24 hours each and the
    // expected amounts come out as whole numbers.
    const ZoneGuard zone("UTC");
    const FiguresCase& c = GetParam();
    const BillingCycle cycle{UtcTime(2027, 6, 1), UtcTime(2027, 7, 1), 30};
    // Midnight after the days gone, so that no part of a day enters the rates: 10 days gone is 11
    // June at 0:00, with 20 days left.
    const TimePoint now = Utc(2027, 6, 1 + c.daysGone, 0, 0);
    const PlanFigures figures = FigurePlan(c.usage, c.cap, cycle, now);
    EXPECT_EQ(figures.Used, c.usage.Used);
    EXPECT_EQ(figures.Remaining, c.remaining);
    EXPECT_EQ(figures.DaysLeft, c.daysLeft);
    EXPECT_EQ(figures.DailyAllowance, c.allowance);
    EXPECT_EQ(figures.AtCycleRate, c.atCycleRate);
    EXPECT_EQ(figures.AtWeekRate, c.atWeekRate);
}

// The two rates may disagree in either direction. In the case over the cap, 60 GB in 20 days gives
// 90 GB at the cycle's rate, while the quieter last week gives 60 + 7 / 7 x 10 = 70 GB. On the
// last day, 29 GB in 29 days gives 30 GB, and a week without traffic adds nothing to the 29 GB.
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

} // namespace
} // namespace tarvimo::ledger
