// Days and months in local time from UTC hours, in Helsinki (UTC+2, UTC+3 in summer): days of 23 and
// 25 hours at the changes on the last Sundays of March and October, and months by their start day.
#include "LedgerTestSupport.h"

#include "ledger/UsageReport.h"

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace tarvimo::ledger {
namespace {

using namespace std::chrono_literals;
using testing::Utc;
using testing::UtcHour;

class LocalReport : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* tz = std::getenv("TZ"))
            saved_ = tz;
        ::setenv("TZ", "Europe/Helsinki", 1);
        ::tzset();
    }
    void TearDown() override {
        if (saved_)
            ::setenv("TZ", saved_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

    // One octet received in every UTC hour of [from, to).
    static std::vector<SlotUsage> OneOctetAnHour(std::int64_t from, std::int64_t to) {
        std::vector<SlotUsage> hours;
        for (std::int64_t hour = from; hour < to; hour += 3600)
            hours.push_back({"eth0", hour, 1, 0});
        return hours;
    }

private:
    std::optional<std::string> saved_;
};

TEST_F(LocalReport, DaysFollowLocalMidnightAcrossTheDaylightSavingChanges) {
    struct Case {
        const char* what;
        TimePoint now;
        std::uint64_t today;
        std::uint64_t yesterday;
        const char* todayDate;
    };
    const Case cases[] = {
        // 29 March 2026 runs from 28 March 22:00 UTC (+2) to 29 March 21:00 UTC (+3).
        {"spring forward", Utc(2026, 3, 29, 20, 30), 23, 24, "2026-03-29"},
        // 25 October 2026 runs from 24 October 21:00 UTC (+3) to 25 October 22:00 UTC (+2).
        {"fall back", Utc(2026, 10, 25, 21, 30), 25, 24, "2026-10-25"},
        {"the day after", Utc(2026, 10, 26, 21, 59), 24, 25, "2026-10-26"},
        // Half past midnight in Helsinki is still the day before in UTC.
        {"just after local midnight", Utc(2026, 3, 29, 21, 30), 1, 23, "2026-03-30"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::int64_t now = std::chrono::system_clock::to_time_t(c.now);
        const UsageReport report =
            BuildReport("eth0", OneOctetAnHour(now - 40 * 86400, now + 1), {}, c.now, 1);
        ASSERT_EQ(report.Days.size(), 31u);
        EXPECT_EQ(report.Days.back().Date, c.todayDate);
        EXPECT_EQ(report.Today.Rx, c.today);
        EXPECT_EQ(report.Yesterday.Rx, c.yesterday);
        EXPECT_EQ(report.Days[29].Usage, report.Yesterday);
    }
}

TEST_F(LocalReport, EachHourFallsIntoTheLocalDayAndMonthItStartsIn) {
    const TimePoint now = Utc(2026, 12, 16, 10);
    // Local midnight of 1 December is 30 November 22:00 UTC.
    const std::vector<SlotUsage> hours{
        {"eth0", UtcHour(2026, 11, 30, 21), 1, 0},    // 23:00 on 30 November
        {"eth0", UtcHour(2026, 11, 30, 22), 10, 0},   // 00:00 on 1 December
        {"eth0", UtcHour(2026, 12, 15, 21), 100, 0},  // 23:00 on 15 December: yesterday
        {"eth0", UtcHour(2026, 12, 15, 22), 0, 5},    // 00:00 on 16 December: today
        {"eth0", UtcHour(2025, 12, 31, 21), 1000, 0}, // 23:59 is still 2025 in Helsinki: before the window
        {"eth0", UtcHour(2025, 12, 31, 22), 7000, 0}, // 2026-01: the oldest month shown
    };
    const UsageReport report = BuildReport("eth0", hours, {8116, 5}, now, 1);
    EXPECT_EQ(report.Today, (Amount{0, 5}));
    EXPECT_EQ(report.Yesterday, (Amount{100, 0}));
    EXPECT_EQ(report.ThisMonth, (Amount{110, 5}));
    EXPECT_EQ(report.LastMonth, (Amount{1, 0}));
    EXPECT_EQ(report.Total, (Amount{8116, 5}));
    ASSERT_EQ(report.Months.size(), 12u);
    EXPECT_EQ(report.Months.front().Month, "2026-01");
    EXPECT_EQ(report.Months.front().Usage, (Amount{7000, 0}));
    EXPECT_EQ(report.Months.back().Month, "2026-12");
    EXPECT_EQ(report.Days.front().Date, "2026-11-16");
    EXPECT_EQ(report.Days[14].Usage, (Amount{1, 0})) << report.Days[14].Date;
    EXPECT_EQ(report.Days[15].Usage, (Amount{10, 0})) << report.Days[15].Date;
}

TEST_F(LocalReport, AMonthRunsFromItsStartDayToTheDayBeforeItInTheNextMonth) {
    // With the 15th, 2026-12 began at local midnight of 15 December (14 December 22:00 UTC).
    const std::vector<SlotUsage> hours{
        {"eth0", UtcHour(2026, 12, 14, 21), 1, 0},    // 14 December, 23:00: month 2026-11
        {"eth0", UtcHour(2026, 12, 14, 22), 10, 0},   // 15 December, 00:00: month 2026-12
        {"eth0", UtcHour(2026, 11, 14, 22), 100, 0},  // 15 November, 00:00: month 2026-11
        {"eth0", UtcHour(2026, 11, 14, 21), 1000, 0}, // 14 November, 23:00: month 2026-10
    };
    const UsageReport report = BuildReport("eth0", hours, {}, Utc(2026, 12, 16, 10), 15);
    EXPECT_EQ(report.ThisMonth, (Amount{10, 0}));
    EXPECT_EQ(report.LastMonth, (Amount{101, 0}));
    EXPECT_EQ(report.Months.back().Month, "2026-12");
    EXPECT_EQ(report.Months[9].Month, "2026-10");
    EXPECT_EQ(report.Months[9].Usage, (Amount{1000, 0}));

    // Before the start day the month is still last month's label, across the turn of the year.
    const UsageReport january = BuildReport("eth0", {}, {}, Utc(2027, 1, 10, 10), 15);
    EXPECT_EQ(january.Months.back().Month, "2026-12");
    EXPECT_EQ(january.Months.front().Month, "2026-01");
    // The earliest hour needed is the start of the oldest month: 15 January 2026, local midnight.
    EXPECT_EQ(ReportStart(Utc(2027, 1, 10, 10), 15), UtcHour(2026, 1, 14, 22));
}

TEST(MonthStartDay, OutsideOneToTwentyEightIsTheDefault) {
    for (const auto& [set, used] :
         std::vector<std::pair<int, int>>{{1, 1}, {15, 15}, {28, 28}, {0, 1}, {29, 1}, {31, 1}, {-3, 1}})
        EXPECT_EQ(ClampMonthStartDay(set), used) << set;
}

} // namespace
} // namespace tarvimo::ledger
