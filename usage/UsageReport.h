// Usage summed by local day and by month, from the ledger's quarter-hour slots. Local time is the process's
// time zone (TZ), through localtime_r and mktime, so days of 23 and 25 hours come out right.
#pragma once

#include "UsageStore.h"
#include "traffic/DisplayTexts.h"
#include "traffic/TrafficUnit.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvimo::usage {

struct Amount {
    std::uint64_t rx = 0;
    std::uint64_t tx = 0;
    std::uint64_t Total() const { return rx + tx; }
    Amount& operator+=(const Amount& other) {
        rx += other.rx;
        tx += other.tx;
        return *this;
    }
    bool operator==(const Amount&) const = default;
};

// whileClosed is the part of usage credited from closed spans: it passed at some time within a span,
// which may have begun days before.
struct DayUsage {
    std::string date; // "YYYY-MM-DD", local
    Amount usage;
    Amount whileClosed;
};

// A month labelled YYYY-MM runs from its start day in that month (that month's last day when it is
// shorter) to the day before the next month's start.
struct MonthUsage {
    std::string month; // "YYYY-MM"
    Amount usage;
    Amount whileClosed;
};

// A closed span with the local day and month its octets were credited to.
struct CreditedSpan {
    ClosedSpan span;
    std::string date;  // "YYYY-MM-DD"
    std::string month; // "YYYY-MM"
};

struct UsageReport {
    std::string name; // the interface, or "" for all of them together
    Amount today;
    Amount yesterday;
    Amount thisMonth;
    Amount lastMonth;
    // Which day and month those four are, as a span's Date and Month name them.
    std::string todayDate;
    std::string yesterdayDate;
    std::string thisMonthLabel;
    std::string lastMonthLabel;
    // The last kReportDays days and kReportMonths months, oldest first, today and this month last; none from
    // before the day (and month) of the ledger's first slot, so that a day shown was recorded.
    std::vector<DayUsage> days;
    std::vector<MonthUsage> months;
    Amount total; // everything kept for it
    // The spans credited to a slot of the days or months above, oldest first.
    std::vector<CreditedSpan> spans;
};

inline constexpr int kDefaultMonthStartDay = 1;
// How many days and months a report goes back, today and this month included.
inline constexpr std::size_t kReportDays = 31;
inline constexpr std::size_t kReportMonths = 12;

// The month start day as set when it is 1..31, otherwise the default. 29 to 31 mean the month's last
// day in a shorter month.
int ValidMonthStartDay(int day);

// The first slot that a report made at `now` needs.
std::int64_t ReportStart(TimePoint now, int monthStartDay);

// Sums `slots` and `spans` (all of them belonging to the report) into days and months. `total` is taken
// as given; `firstSlot` is the earliest slot kept for the report (nothing when none is).
UsageReport BuildReport(std::string name, const std::vector<SlotUsage>& slots,
                        const std::vector<ClosedSpan>& spans, const Amount& total,
                        std::optional<std::int64_t> firstSlot, TimePoint now, int monthStartDay);

// The report of interface `name` (or of all, for "") from `store`, with `unwritten` and `unwrittenSpans`
// (counted but not yet in the file; any interface's, those of others are passed over) added in. Throws
// sqlite::Error.
UsageReport ReadReport(UsageStore& store, const std::string& name, TimePoint now, int monthStartDay,
                       const std::vector<SlotUsage>& unwritten = {},
                       const std::vector<ClosedSpan>& unwrittenSpans = {});

// The positions in report.Spans of the spans credited to the day ("YYYY-MM-DD") or month ("YYYY-MM")
// `label`.
std::vector<std::size_t> SpansCreditedTo(const UsageReport& report, std::string_view label);

// "1.20 GB that passed while Tarvimo was closed, Sat 18:02 to Mon 08:11", in local time; the dates
// instead of the weekdays for a span of six days or more.
std::string ClosedSpanText(const ClosedSpan& span, const NumberSeparators& separators);

// The slot that holds `when`.
std::int64_t SlotOf(TimePoint when);

// A data plan's billing cycle: from the local midnight of its reset day (1 to 31; a shorter month's last
// day) to the next reset's, and the calendar days between (a change of daylight saving time makes one of
// them 23 or 25 hours long).
struct BillingCycle {
    std::int64_t start = 0;
    std::int64_t end = 0;
    int days = 0;
    bool operator==(const BillingCycle&) const = default;
};

// The billing cycle that holds `now`, for a plan that resets on `resetDay`.
BillingCycle BillingCycleAt(TimePoint now, int resetDay);
// The calendar days from the day that holds `now` to the cycle's end, that day included.
int DaysLeftIn(const BillingCycle& cycle, TimePoint now);

} // namespace tarvimo::usage
