// Days and months in local time from UTC slots: in Helsinki (UTC+2, UTC+3 in summer), days of 23 and
// 25 hours at the changes on the last Sundays of March and October, and months by their start day; in
// zones a half or three quarters of an hour off UTC, through a real ledger file; a file of the first
// version, read as it is and migrated; and months that begin on the 29th to the 31st.
#include "tests/support/LedgerTestSupport.h"

#include "tests/support/CaseNames.h"
#include "usage/Sqlite.h"
#include "usage/UsageReport.h"

#include <sqlite3.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace tarvimo::usage {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;
using testing::Utc;
using testing::UtcHour;
using testing::ZoneGuard;

std::int64_t UtcTime(int year, int month, int day, int hour, int minute) {
    return std::chrono::system_clock::to_time_t(Utc(year, month, day, hour, minute));
}

// A first slot long before any report here: every day and month is shown.
constexpr std::optional<std::int64_t> kKeptForYears = 0;

// `slots` and `spans` written to a ledger file at `path` through the store, then read from it again.
std::unique_ptr<UsageStore> Written(const std::string& path, const std::vector<SlotUsage>& slots,
                                    const std::vector<ClosedSpan>& spans = {}) {
    {
        const auto writer = UsageStore::OpenForWriting(path);
        WriteBatch batch;
        batch.slotUsage = slots;
        batch.spans = spans;
        writer->Write(batch);
    }
    return UsageStore::OpenForReading(path);
}

class LocalReport : public ::testing::Test {
protected:
    ZoneGuard zone_{"Europe/Helsinki"};

    // One octet received in every UTC hour of [from, to).
    static std::vector<SlotUsage> OneOctetAnHour(std::int64_t from, std::int64_t to) {
        std::vector<SlotUsage> hours;
        for (std::int64_t hour = from; hour < to; hour += 3600)
            hours.push_back({"eth0", hour, 1, 0});
        return hours;
    }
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
            BuildReport("eth0", OneOctetAnHour(now - 40 * 86400, now + 1), {}, {}, kKeptForYears, c.now, 1);
        ASSERT_EQ(report.days.size(), 31u);
        EXPECT_EQ(report.days.back().date, c.todayDate);
        EXPECT_EQ(report.today.rx, c.today);
        EXPECT_EQ(report.yesterday.rx, c.yesterday);
        EXPECT_EQ(report.days[29].usage, report.yesterday);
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
    const UsageReport report = BuildReport("eth0", hours, {}, {8116, 5}, kKeptForYears, now, 1);
    EXPECT_EQ(report.today, (Amount{0, 5}));
    EXPECT_EQ(report.yesterday, (Amount{100, 0}));
    EXPECT_EQ(report.thisMonth, (Amount{110, 5}));
    EXPECT_EQ(report.lastMonth, (Amount{1, 0}));
    EXPECT_EQ(report.total, (Amount{8116, 5}));
    ASSERT_EQ(report.months.size(), 12u);
    EXPECT_EQ(report.months.front().month, "2026-01");
    EXPECT_EQ(report.months.front().usage, (Amount{7000, 0}));
    EXPECT_EQ(report.months.back().month, "2026-12");
    EXPECT_EQ(report.days.front().date, "2026-11-16");
    EXPECT_EQ(report.days[14].usage, (Amount{1, 0})) << report.days[14].date;
    EXPECT_EQ(report.days[15].usage, (Amount{10, 0})) << report.days[15].date;
}

TEST_F(LocalReport, AMonthRunsFromItsStartDayToTheDayBeforeItInTheNextMonth) {
    // With the 15th, 2026-12 began at local midnight of 15 December (14 December 22:00 UTC).
    const std::vector<SlotUsage> hours{
        {"eth0", UtcHour(2026, 12, 14, 21), 1, 0},    // 14 December, 23:00: month 2026-11
        {"eth0", UtcHour(2026, 12, 14, 22), 10, 0},   // 15 December, 00:00: month 2026-12
        {"eth0", UtcHour(2026, 11, 14, 22), 100, 0},  // 15 November, 00:00: month 2026-11
        {"eth0", UtcHour(2026, 11, 14, 21), 1000, 0}, // 14 November, 23:00: month 2026-10
    };
    const UsageReport report = BuildReport("eth0", hours, {}, {}, kKeptForYears, Utc(2026, 12, 16, 10), 15);
    EXPECT_EQ(report.thisMonth, (Amount{10, 0}));
    EXPECT_EQ(report.lastMonth, (Amount{101, 0}));
    EXPECT_EQ(report.months.back().month, "2026-12");
    EXPECT_EQ(report.months[9].month, "2026-10");
    EXPECT_EQ(report.months[9].usage, (Amount{1000, 0}));

    // Before the start day the month is still last month's label, across the turn of the year.
    const UsageReport january = BuildReport("eth0", {}, {}, {}, kKeptForYears, Utc(2027, 1, 10, 10), 15);
    EXPECT_EQ(january.months.back().month, "2026-12");
    EXPECT_EQ(january.months.front().month, "2026-01");
    // The earliest hour needed is the start of the oldest month: 15 January 2026, local midnight.
    EXPECT_EQ(ReportStart(Utc(2027, 1, 10, 10), 15), UtcHour(2026, 1, 14, 22));
}

TEST(MonthStartDay, OneToThirtyOneAsSetAnythingElseTheDefault) {
    for (const auto& [set, used] : std::vector<std::pair<int, int>>{
             {1, 1}, {15, 15}, {28, 28}, {29, 29}, {30, 30}, {31, 31}, {0, 1}, {32, 1}, {-3, 1}})
        EXPECT_EQ(ValidMonthStartDay(set), used) << set;
}

// Months that begin on the 29th to the 31st begin on the last day of a shorter month. One octet a day,
// at noon UTC: this month's and last month's figures are their lengths in days.
TEST(MonthStartDay, TwentyNinthToThirtyFirstIsTheLastDayOfAShorterMonth) {
    const ZoneGuard zone("UTC");
    struct Case {
        int startDay;
        TimePoint now;
        const char* thisMonth;
        std::uint64_t thisMonthDays; // from its first day to today
        const char* lastMonth;
        std::uint64_t lastMonthDays;
    };
    const Case cases[] = {
        // The 31st of March is still to come: February's month began on its last day, the 28th.
        {31, Utc(2026, 3, 15, 12), "2026-02", 16, "2026-01", 28},
        // In a leap year February's last day is the 29th.
        {30, Utc(2028, 3, 1, 12), "2028-02", 2, "2028-01", 30},
        {29, Utc(2028, 2, 29, 12), "2028-02", 1, "2028-01", 31},
        {29, Utc(2026, 2, 28, 12), "2026-02", 1, "2026-01", 30},
        {29, Utc(2026, 3, 28, 12), "2026-02", 29, "2026-01", 30},
        // April has 30 days: with the 31st its month begins on the 30th.
        {31, Utc(2026, 4, 30, 12), "2026-04", 1, "2026-03", 30},
        {31, Utc(2026, 4, 29, 12), "2026-03", 30, "2026-02", 31},
        // Across the turn of the year.
        {31, Utc(2027, 1, 1, 12), "2026-12", 2, "2026-11", 31},
        {30, Utc(2026, 12, 31, 12), "2026-12", 2, "2026-11", 30},
        {1, Utc(2027, 1, 1, 12), "2027-01", 1, "2026-12", 31},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("start day ") + std::to_string(c.startDay) + ", this month " + c.thisMonth);
        const std::int64_t now = std::chrono::system_clock::to_time_t(c.now);
        std::vector<SlotUsage> days;
        for (std::int64_t noon = now - 400 * 86400; noon <= now; noon += 86400)
            days.push_back({"eth0", noon, 1, 0});
        const UsageReport report = BuildReport("eth0", days, {}, {}, kKeptForYears, c.now, c.startDay);
        ASSERT_EQ(report.months.size(), kReportMonths);
        EXPECT_EQ(report.months.back().month, c.thisMonth);
        EXPECT_EQ(report.months[kReportMonths - 2].month, c.lastMonth);
        EXPECT_EQ(report.thisMonth.rx, c.thisMonthDays);
        EXPECT_EQ(report.lastMonth.rx, c.lastMonthDays);
        EXPECT_EQ(report.months.back().usage, report.thisMonth);
        // The oldest month shown is whole: the first slot read starts it.
        EXPECT_LE(ReportStart(c.now, c.startDay), now - 330 * 86400);
    }
}

// Zones whose midnight is not on a UTC hour, with and without daylight saving time: the slot just before
// local midnight, the first three quarters of an hour after it, the day's last slot and the next day's
// first, each with its own digit of the amount.
struct ZoneCase : tarvimo::testing::NamedCase {
    const char* zone;
    const char* date;      // the day D, local
    std::int64_t start;    // local midnight that begins D, in UTC
    std::int64_t end;      // local midnight that ends it
    const char* dayBefore; // D - 1
    const char* dayAfter;  // D + 1
    int monthStartDay;     // the day of D + 1: a month begins at D's end
    const char* monthOfD;
    const char* monthAfter;
};

class ZoneReport : public ::testing::TestWithParam<ZoneCase> {};

TEST_P(ZoneReport, QuartersAroundLocalMidnightLandInTheirLocalDayAndMonth) {
    const ZoneCase& c = GetParam();
    const ZoneGuard zone(c.zone);
    const TempDir dir;
    const auto store = Written(dir / "usage.sqlite3", {
                                                          {"eth0", c.start - 900, 1, 0},
                                                          {"eth0", c.start, 10, 0},
                                                          {"eth0", c.start + 900, 100, 0},
                                                          {"eth0", c.start + 1800, 1000, 0},
                                                          {"eth0", c.start + 2700, 10'000, 0},
                                                          {"eth0", c.end - 900, 100'000, 0},
                                                          {"eth0", c.end, 1'000'000, 0},
                                                      });
    const TimePoint now = std::chrono::system_clock::from_time_t(c.end + 3600);
    const UsageReport report = ReadReport(*store, "eth0", now, c.monthStartDay);

    EXPECT_EQ(report.yesterday.rx, 111'110u);
    EXPECT_EQ(report.today.rx, 1'000'000u);
    EXPECT_EQ(report.lastMonth.rx, 111'111u);
    EXPECT_EQ(report.thisMonth.rx, 1'000'000u);
    ASSERT_EQ(report.days.size(), 3u) << "the ledger began the day before D";
    EXPECT_EQ(report.days[0].date, c.dayBefore);
    EXPECT_EQ(report.days[0].usage.rx, 1u);
    EXPECT_EQ(report.days[1].date, c.date);
    EXPECT_EQ(report.days[2].date, c.dayAfter);
    ASSERT_EQ(report.months.size(), 2u);
    EXPECT_EQ(report.months[0].month, c.monthOfD);
    EXPECT_EQ(report.months[1].month, c.monthAfter);
    EXPECT_EQ(report.total.rx, 1'111'111u);
}

INSTANTIATE_TEST_SUITE_P(
    Zones, ZoneReport,
    ::testing::Values(ZoneCase{{"Kolkata_end_of_January"},
                               "Asia/Kolkata",
                               "2026-01-31",
                               UtcTime(2026, 1, 30, 18, 30),
                               UtcTime(2026, 1, 31, 18, 30),
                               "2026-01-30",
                               "2026-02-01",
                               1,
                               "2026-01",
                               "2026-02"},
                      ZoneCase{{"Kathmandu_end_of_June"},
                               "Asia/Kathmandu",
                               "2026-06-30",
                               UtcTime(2026, 6, 29, 18, 15),
                               UtcTime(2026, 6, 30, 18, 15),
                               "2026-06-29",
                               "2026-07-01",
                               1,
                               "2026-06",
                               "2026-07"},
                      // Summer time ends on 5 April (a day of 25 hours) and begins on 4 October (23 hours).
                      ZoneCase{{"Adelaide_summer_time_ends"},
                               "Australia/Adelaide",
                               "2026-04-05",
                               UtcTime(2026, 4, 4, 13, 30),
                               UtcTime(2026, 4, 5, 14, 30),
                               "2026-04-04",
                               "2026-04-06",
                               6,
                               "2026-03",
                               "2026-04"},
                      ZoneCase{{"Adelaide_summer_time_begins"},
                               "Australia/Adelaide",
                               "2026-10-04",
                               UtcTime(2026, 10, 3, 14, 30),
                               UtcTime(2026, 10, 4, 13, 30),
                               "2026-10-03",
                               "2026-10-05",
                               5,
                               "2026-09",
                               "2026-10"},
                      ZoneCase{{"St_Johns_summer_time_begins"},
                               "America/St_Johns",
                               "2026-03-08",
                               UtcTime(2026, 3, 8, 3, 30),
                               UtcTime(2026, 3, 9, 2, 30),
                               "2026-03-07",
                               "2026-03-09",
                               9,
                               "2026-02",
                               "2026-03"},
                      ZoneCase{{"St_Johns_summer_time_ends"},
                               "America/St_Johns",
                               "2026-11-01",
                               UtcTime(2026, 11, 1, 2, 30),
                               UtcTime(2026, 11, 2, 3, 30),
                               "2026-10-31",
                               "2026-11-02",
                               2,
                               "2026-10",
                               "2026-11"},
                      ZoneCase{{"Chatham_summer_time_ends"},
                               "Pacific/Chatham",
                               "2026-04-05",
                               UtcTime(2026, 4, 4, 10, 15),
                               UtcTime(2026, 4, 5, 11, 15),
                               "2026-04-04",
                               "2026-04-06",
                               6,
                               "2026-03",
                               "2026-04"},
                      ZoneCase{{"Chatham_summer_time_begins"},
                               "Pacific/Chatham",
                               "2026-09-27",
                               UtcTime(2026, 9, 26, 11, 15),
                               UtcTime(2026, 9, 27, 10, 15),
                               "2026-09-26",
                               "2026-09-28",
                               28,
                               "2026-08",
                               "2026-09"},
                      ZoneCase{{"Chatham_new_year"},
                               "Pacific/Chatham",
                               "2026-12-31",
                               UtcTime(2026, 12, 30, 10, 15),
                               UtcTime(2026, 12, 31, 10, 15),
                               "2026-12-30",
                               "2027-01-01",
                               1,
                               "2026-12",
                               "2027-01"},
                      // Half an hour of summer time: days of 23 and a half and 24 and a half hours.
                      ZoneCase{{"Lord_Howe_summer_time_begins"},
                               "Australia/Lord_Howe",
                               "2026-10-04",
                               UtcTime(2026, 10, 3, 13, 30),
                               UtcTime(2026, 10, 4, 13, 0),
                               "2026-10-03",
                               "2026-10-05",
                               5,
                               "2026-09",
                               "2026-10"},
                      ZoneCase{{"Lord_Howe_summer_time_ends"},
                               "Australia/Lord_Howe",
                               "2026-04-05",
                               UtcTime(2026, 4, 4, 13, 0),
                               UtcTime(2026, 4, 5, 13, 30),
                               "2026-04-04",
                               "2026-04-06",
                               6,
                               "2026-03",
                               "2026-04"}),
    tarvimo::testing::CaseName());

// A file of the first version, made here as that version made it: whole UTC hours and a baseline.
class FirstVersionFile : public ::testing::Test {
protected:
    void SetUp() override {
        sqlite::Connection db(path_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        db.Execute("PRAGMA journal_mode=WAL");
        db.Execute("CREATE TABLE interfaces("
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
                   "  tx INTEGER NOT NULL);"
                   "INSERT INTO interfaces(id, name, hw_address) VALUES(1, 'eth0', '02-00-00-00-00-03');"
                   "INSERT INTO baselines VALUES(1, 'boot-one', 3, 999, 888);"
                   "PRAGMA user_version=1;");
        sqlite::Statement hour = db.Prepare("INSERT INTO hourly_usage VALUES(1, ?1, ?2, ?3)");
        for (const SlotUsage& row : hours_) {
            hour.Bind(1, row.slot)
                .Bind(2, static_cast<std::int64_t>(row.rx))
                .Bind(3, static_cast<std::int64_t>(row.tx))
                .Run();
            hour.Reset();
        }
    }

    // In Kolkata (UTC+5:30) the hour from 18:00 UTC on 9 December runs from 23:30 to 00:30.
    const ZoneGuard zone_{"Asia/Kolkata"};
    const TempDir dir_;
    const std::string path_ = dir_ / "usage.sqlite3";
    static constexpr std::uint64_t kLarge = (std::uint64_t{1} << 40) + 3;
    const std::vector<SlotUsage> hours_{
        {"eth0", UtcHour(2026, 11, 30, 18), 11, 13},                   // 23:30 on 30 November
        {"eth0", UtcHour(2026, 12, 9, 17), 1, 2},                      // 22:30 on 9 December
        {"eth0", UtcHour(2026, 12, 9, 18), kLarge, 5},                 // 23:30 on 9 December, into the 10th
        {"eth0", UtcHour(2026, 12, 9, 19), 7, std::uint64_t{1} << 33}, // 00:30 on 10 December
    };
    const TimePoint now_ = Utc(2026, 12, 10, 12); // 17:30 on 10 December

    void ExpectTheHours(const UsageReport& report) const {
        EXPECT_EQ(report.today, (Amount{7, std::uint64_t{1} << 33}));
        EXPECT_EQ(report.yesterday, (Amount{1 + kLarge, 7}));
        EXPECT_EQ(report.lastMonth, (Amount{11, 13}));
        EXPECT_EQ(report.thisMonth, (Amount{8 + kLarge, 7 + (std::uint64_t{1} << 33)}));
        EXPECT_EQ(report.total, (Amount{19 + kLarge, 20 + (std::uint64_t{1} << 33)}));
        ASSERT_EQ(report.days.size(), 11u);
        EXPECT_EQ(report.days.front().date, "2026-11-30");
        EXPECT_EQ(report.days.front().usage, (Amount{11, 13}));
        ASSERT_EQ(report.months.size(), 2u);
        EXPECT_EQ(report.months.front().month, "2026-11");
        EXPECT_TRUE(report.spans.empty());
    }
};

TEST_F(FirstVersionFile, IsReadAsItIsThenMigratedHourForHourAndNewSlotsLandInTheirDays) {
    const std::string before = testing::FileBytes(path_);
    {
        const auto reader = UsageStore::OpenForReading(path_);
        EXPECT_EQ(reader->SchemaVersion(), 1);
        ExpectTheHours(ReadReport(*reader, "eth0", now_, 1));
        EXPECT_EQ(reader->FirstSlot("eth0"), UtcHour(2026, 11, 30, 18));
        EXPECT_EQ(reader->Baselines().at("eth0"), (Baseline{"boot-one", 3, 999, 888, 0}));
    }
    EXPECT_EQ(testing::FileBytes(path_), before) << "reading changed the file";

    {
        const auto writer = UsageStore::OpenForWriting(path_);
        EXPECT_EQ(writer->SchemaVersion(), UsageStore::kSchemaVersion);
        EXPECT_EQ(writer->Baselines().at("eth0"), (Baseline{"boot-one", 3, 999, 888, 0}));
        const std::vector<SlotUsage> slots = writer->Slots("eth0", INT64_MIN, INT64_MAX);
        ASSERT_EQ(slots.size(), hours_.size());
        for (std::size_t i = 0; i < slots.size(); ++i) {
            EXPECT_EQ(slots[i].slot, hours_[i].slot) << i;
            EXPECT_EQ((Amount{slots[i].rx, slots[i].tx}), (Amount{hours_[i].rx, hours_[i].tx})) << i;
        }
        ExpectTheHours(ReadReport(*writer, "eth0", now_, 1));

        // After it, quarters: 23:45 is still the 9th, 00:00 the 10th.
        WriteBatch batch;
        batch.slotUsage = {{"eth0", UtcTime(2026, 12, 9, 18, 15), 100, 0},
                           {"eth0", UtcTime(2026, 12, 9, 18, 30), 1000, 0}};
        writer->Write(batch);
    }
    const auto reader = UsageStore::OpenForReading(path_);
    const UsageReport report = ReadReport(*reader, "eth0", now_, 1);
    EXPECT_EQ(report.yesterday, (Amount{101 + kLarge, 7}));
    EXPECT_EQ(report.today, (Amount{1007, std::uint64_t{1} << 33}));
    EXPECT_EQ(report.days.back().usage, report.today);
}

// Spans credited to a slot: each day and month knows what of its figure they hold, and the report keeps
// them with the day and month they went to; nothing is spread over the time they cover.
TEST_F(LocalReport, SpansCountInTheDayOfTheRestartAndAreKeptWithIt) {
    const TimePoint now = Utc(2026, 12, 16, 10);               // 12:00 in Helsinki
    const std::int64_t restart = UtcTime(2026, 12, 14, 6, 15); // Monday 08:15
    const std::int64_t closed = UtcTime(2026, 12, 12, 16, 2);  // Saturday 18:02
    const std::vector<SlotUsage> slots{
        {"eth0", UtcTime(2026, 12, 12, 16, 0), 5, 0},
        {"eth0", restart - restart % kSlotSeconds, 1'000'000 + 7, 2'000},
        {"eth0", UtcHour(2026, 12, 16, 9), 3, 0},
    };
    const std::vector<ClosedSpan> spans{
        {"eth0", closed, restart, restart - restart % kSlotSeconds, 1'000'000, 2'000},
        {"eth0", UtcHour(2025, 1, 1, 0), UtcHour(2025, 1, 2, 0), UtcHour(2025, 1, 2, 0), 9, 9}, // too old
    };
    const UsageReport report = BuildReport("eth0", slots, spans, {}, slots.front().slot, now, 1);
    ASSERT_EQ(report.spans.size(), 1u);
    EXPECT_EQ(report.spans[0].span, spans[0]);
    EXPECT_EQ(report.spans[0].date, "2026-12-14");
    EXPECT_EQ(report.spans[0].month, "2026-12");
    ASSERT_EQ(report.days.size(), 5u);
    EXPECT_EQ(report.days[2].date, "2026-12-14");
    EXPECT_EQ(report.days[2].usage, (Amount{1'000'007, 2'000}));
    EXPECT_EQ(report.days[2].whileClosed, (Amount{1'000'000, 2'000}));
    EXPECT_EQ(report.days[0].whileClosed, (Amount{})) << "the day it began holds none of it";
    EXPECT_EQ(report.days[0].usage, (Amount{5, 0}));
    EXPECT_EQ(report.months.back().whileClosed, (Amount{1'000'000, 2'000}));
    EXPECT_EQ(SpansCreditedTo(report, "2026-12-14"), std::vector<std::size_t>{0});
    EXPECT_EQ(SpansCreditedTo(report, report.thisMonthLabel), std::vector<std::size_t>{0});
    EXPECT_TRUE(SpansCreditedTo(report, report.todayDate).empty());
    EXPECT_EQ(ClosedSpanText(report.spans[0].span, {}),
              "978.52 KB that passed while Tarvimo was closed, Sat 18:02 to Mon 08:15");
    // Six days or more: the weekdays would repeat, so the dates say it.
    EXPECT_EQ(ClosedSpanText({"eth0", closed - 7 * 86400, restart, 0, 1, 1}, {",", "."}),
              "2.00 B that passed while Tarvimo was closed, 2026-12-05 18:02 to 2026-12-14 08:15");
}

// Only what the ledger recorded is shown: no days or months from before its first slot, the summary
// still whole.
TEST_F(LocalReport, DaysAndMonthsBeginWithTheLedger) {
    const TimePoint now = Utc(2026, 12, 16, 10);
    struct Case {
        const char* what;
        std::optional<std::int64_t> firstSlot;
        std::size_t days;
        std::size_t months;
    };
    const Case cases[] = {
        {"nothing kept", std::nullopt, 0, 0},
        {"from today", UtcTime(2026, 12, 16, 9, 45), 1, 1},
        // Local midnight of the 15th is 22:00 UTC on the 14th.
        {"from the last quarter of the day before", UtcTime(2026, 12, 15, 21, 45), 2, 1},
        {"from the first quarter of yesterday", UtcTime(2026, 12, 14, 22, 0), 2, 1},
        {"from last month", UtcTime(2026, 11, 30, 21, 45), 17, 2},
        {"from long ago", kKeptForYears, kReportDays, kReportMonths},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const UsageReport report =
            BuildReport("eth0", {{"eth0", UtcHour(2026, 12, 15, 21), 4, 0}}, {}, {}, c.firstSlot, now, 1);
        EXPECT_EQ(report.days.size(), c.days);
        EXPECT_EQ(report.months.size(), c.months);
        if (!report.days.empty()) {
            EXPECT_EQ(report.days.back().date, "2026-12-16");
        }
        EXPECT_EQ(report.yesterday, (Amount{4, 0}));
        EXPECT_EQ(report.todayDate, "2026-12-16");
        EXPECT_EQ(report.yesterdayDate, "2026-12-15");
    }
}

} // namespace
} // namespace tarvimo::usage
