#include "UsageReport.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>

namespace tarvimo::usage {

namespace {

struct LocalDate {
    int year = 0;
    int month = 0; // 1..12
    int day = 0;   // 1..31
};

struct YearMonth {
    int year = 0;
    int month = 0; // 1..12
};

// Local midnight of the date, which may be given out of range (day 0, month 13) and is put right.
std::time_t LocalMidnight(int year, int month, int day, LocalDate* normalised = nullptr) {
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_isdst = -1;
    const std::time_t at = std::mktime(&fields);
    if (normalised != nullptr)
        *normalised = {fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday};
    return at;
}

std::tm LocalFields(std::time_t at) {
    std::tm fields{};
    localtime_r(&at, &fields);
    return fields;
}

LocalDate LocalDateOf(std::time_t at) {
    const std::tm fields = LocalFields(at);
    return {fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday};
}

std::string DateText(const LocalDate& date) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", date.year, date.month, date.day);
    return text;
}

std::string MonthText(const YearMonth& month) {
    char text[24];
    std::snprintf(text, sizeof text, "%04d-%02d", month.year, month.month);
    return text;
}

std::time_t ToTime(TimePoint when) {
    return static_cast<std::time_t>(
        std::chrono::floor<std::chrono::seconds>(when.time_since_epoch()).count());
}

std::int64_t SlotAt(std::int64_t seconds) {
    return seconds - (((seconds % kSlotSeconds) + kSlotSeconds) % kSlotSeconds);
}

int DaysIn(const YearMonth& month) {
    static constexpr std::array<int, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (month.year % 4 == 0 && month.year % 100 != 0) || month.year % 400 == 0;
    return month.month == 2 && leap ? 29 : kDays[static_cast<std::size_t>(month.month - 1)];
}

YearMonth Shifted(const YearMonth& month, int by) {
    const int index = month.year * 12 + month.month - 1 + by;
    const int year = index >= 0 ? index / 12 : (index - 11) / 12;
    return {year, index - year * 12 + 1};
}

// The day the month labelled `month` begins on: the start day, or the month's last day when it is shorter.
int StartDayIn(const YearMonth& month, int startDay) {
    return std::min(startDay, DaysIn(month));
}

std::time_t MonthStart(const YearMonth& month, int startDay) {
    return LocalMidnight(month.year, month.month, StartDayIn(month, startDay));
}

// The label of the month holding `date`: its own month from that month's start on, else the one before.
YearMonth MonthOf(const LocalDate& date, int startDay) {
    const YearMonth own{date.year, date.month};
    return date.day >= StartDayIn(own, startDay) ? own : Shifted(own, -1);
}

// Periods are [starts[i], starts[i + 1]); the last entry only closes the last period. Nothing when
// `at` lies outside them all.
std::optional<std::size_t> PeriodOf(const std::vector<std::time_t>& starts, std::int64_t at) {
    const auto after = std::upper_bound(starts.begin(), starts.end(), static_cast<std::time_t>(at));
    if (after == starts.begin() || after == starts.end())
        return std::nullopt;
    return static_cast<std::size_t>(after - starts.begin() - 1);
}

// How many of the periods [starts[i], starts[i + 1]) end at or before `first`: they lie wholly before it.
std::size_t PeriodsBefore(const std::vector<std::time_t>& starts, std::optional<std::int64_t> first) {
    const std::size_t periods = starts.size() - 1;
    if (!first)
        return periods;
    std::size_t before = 0;
    while (before < periods && starts[before + 1] <= *first)
        ++before;
    return before;
}

// Days since 1970-01-01 of a proleptic Gregorian date, for counting calendar days without a time zone.
std::int64_t DaysFromCivil(const LocalDate& date) {
    const std::int64_t year = date.year - (date.month <= 2 ? 1 : 0);
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t yearOfEra = year - era * 400;
    const std::int64_t dayOfYear = (153 * (date.month + (date.month > 2 ? -3 : 9)) + 2) / 5 + date.day - 1;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

constexpr int kDaysShown = static_cast<int>(kReportDays);
constexpr int kMonthsShown = static_cast<int>(kReportMonths);

} // namespace

int ValidMonthStartDay(int day) {
    return day >= 1 && day <= 31 ? day : kDefaultMonthStartDay;
}

std::int64_t SlotOf(TimePoint when) {
    return SlotAt(ToTime(when));
}

std::int64_t ReportStart(TimePoint now, int monthStartDay) {
    const int startDay = ValidMonthStartDay(monthStartDay);
    const LocalDate today = LocalDateOf(ToTime(now));
    const std::time_t monthsStart = MonthStart(Shifted(MonthOf(today, startDay), 1 - kMonthsShown), startDay);
    const std::time_t daysStart = LocalMidnight(today.year, today.month, today.day + 1 - kDaysShown);
    return SlotAt(std::min(monthsStart, daysStart));
}

UsageReport BuildReport(std::string name, const std::vector<SlotUsage>& slots,
                        const std::vector<ClosedSpan>& spans, const Amount& total,
                        std::optional<std::int64_t> firstSlot, TimePoint now, int monthStartDay) {
    const int startDay = ValidMonthStartDay(monthStartDay);
    const LocalDate today = LocalDateOf(ToTime(now));
    UsageReport report;
    report.name = std::move(name);
    report.total = total;

    // Every day and month that may be shown, and the start of the one after the last.
    std::vector<std::time_t> dayStarts;
    std::vector<std::string> dates;
    for (int back = kDaysShown - 1; back >= -1; --back) {
        LocalDate date;
        dayStarts.push_back(LocalMidnight(today.year, today.month, today.day - back, &date));
        if (back >= 0)
            dates.push_back(DateText(date));
    }
    const YearMonth current = MonthOf(today, startDay);
    std::vector<std::time_t> monthStarts;
    std::vector<std::string> months;
    for (int back = kMonthsShown - 1; back >= -1; --back) {
        const YearMonth month = Shifted(current, -back);
        monthStarts.push_back(MonthStart(month, startDay));
        if (back >= 0)
            months.push_back(MonthText(month));
    }
    report.todayDate = dates[kDaysShown - 1];
    report.yesterdayDate = dates[kDaysShown - 2];
    report.thisMonthLabel = months[kMonthsShown - 1];
    report.lastMonthLabel = months[kMonthsShown - 2];

    const std::size_t daysBefore = PeriodsBefore(dayStarts, firstSlot);
    for (std::size_t i = daysBefore; i < dates.size(); ++i)
        report.days.push_back({dates[i], {}, {}});
    const std::size_t monthsBefore = PeriodsBefore(monthStarts, firstSlot);
    for (std::size_t i = monthsBefore; i < months.size(); ++i)
        report.months.push_back({months[i], {}, {}});

    // Adds `amount` at `at` to the day and month that hold it: to their usage (and the summary's), or to
    // what of it passed while closed.
    const auto add = [&](std::int64_t at, const Amount& amount, bool whileClosed) {
        if (const auto day = PeriodOf(dayStarts, at)) {
            if (*day >= daysBefore) {
                DayUsage& shown = report.days[*day - daysBefore];
                (whileClosed ? shown.whileClosed : shown.usage) += amount;
            }
            if (!whileClosed && *day == kDaysShown - 1)
                report.today += amount;
            if (!whileClosed && *day == kDaysShown - 2)
                report.yesterday += amount;
        }
        if (const auto month = PeriodOf(monthStarts, at)) {
            if (*month >= monthsBefore) {
                MonthUsage& shown = report.months[*month - monthsBefore];
                (whileClosed ? shown.whileClosed : shown.usage) += amount;
            }
            if (!whileClosed && *month == kMonthsShown - 1)
                report.thisMonth += amount;
            if (!whileClosed && *month == kMonthsShown - 2)
                report.lastMonth += amount;
        }
    };
    for (const SlotUsage& slot : slots)
        add(slot.slot, {slot.rx, slot.tx}, false);
    for (const ClosedSpan& span : spans) {
        const auto day = PeriodOf(dayStarts, span.slot);
        const auto month = PeriodOf(monthStarts, span.slot);
        if (!day && !month)
            continue;
        add(span.slot, {span.rx, span.tx}, true);
        report.spans.push_back(
            {span, DateText(LocalDateOf(static_cast<std::time_t>(span.slot))),
             MonthText(MonthOf(LocalDateOf(static_cast<std::time_t>(span.slot)), startDay))});
    }
    std::stable_sort(report.spans.begin(), report.spans.end(),
                     [](const CreditedSpan& a, const CreditedSpan& b) { return a.span.slot < b.span.slot; });
    return report;
}

UsageReport ReadReport(UsageStore& store, const std::string& name, TimePoint now, int monthStartDay,
                       const std::vector<SlotUsage>& unwritten,
                       const std::vector<ClosedSpan>& unwrittenSpans) {
    const std::int64_t start = ReportStart(now, monthStartDay);
    std::vector<SlotUsage> slots = store.Slots(name, start, INT64_MAX);
    std::vector<ClosedSpan> spans = store.Spans(name, start, INT64_MAX);
    std::optional<std::int64_t> first = store.FirstSlot(name);
    const InterfaceTotal stored = store.Total(name);
    Amount total{stored.rx, stored.tx};
    for (const SlotUsage& slot : unwritten) {
        if (!name.empty() && slot.name != name)
            continue;
        slots.push_back(slot);
        total += Amount{slot.rx, slot.tx};
        first = std::min(first.value_or(slot.slot), slot.slot);
    }
    for (const ClosedSpan& span : unwrittenSpans)
        if (name.empty() || span.name == name)
            spans.push_back(span);
    return BuildReport(name, slots, spans, total, first, now, monthStartDay);
}

std::vector<std::size_t> SpansCreditedTo(const UsageReport& report, std::string_view label) {
    std::vector<std::size_t> found;
    for (std::size_t i = 0; i < report.spans.size(); ++i)
        if (report.spans[i].date == label || report.spans[i].month == label)
            found.push_back(i);
    return found;
}

std::string ClosedSpanText(const ClosedSpan& span, const NumberSeparators& separators) {
    static constexpr std::array<const char*, 7> kWeekdays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    const bool longSpan = span.to - span.from >= 6 * 86400;
    const auto at = [&](std::int64_t when) {
        const std::tm fields = LocalFields(static_cast<std::time_t>(when));
        char text[48];
        if (longSpan)
            std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", fields.tm_year + 1900,
                          fields.tm_mon + 1, fields.tm_mday, fields.tm_hour, fields.tm_min);
        else
            std::snprintf(text, sizeof text, "%s %02d:%02d",
                          kWeekdays[static_cast<std::size_t>(fields.tm_wday)], fields.tm_hour, fields.tm_min);
        return std::string(text);
    };
    return FormatBytes(span.rx + span.tx, separators) + " that passed while Tarvimo was closed, " +
           at(span.from) + " to " + at(span.to);
}

BillingCycle BillingCycleAt(TimePoint now, int resetDay) {
    const int day = ValidMonthStartDay(resetDay);
    const YearMonth month = MonthOf(LocalDateOf(ToTime(now)), day);
    const YearMonth next = Shifted(month, 1);
    const LocalDate first{month.year, month.month, StartDayIn(month, day)};
    const LocalDate after{next.year, next.month, StartDayIn(next, day)};
    return {MonthStart(month, day), MonthStart(next, day),
            static_cast<int>(DaysFromCivil(after) - DaysFromCivil(first))};
}

int DaysLeftIn(const BillingCycle& cycle, TimePoint now) {
    const std::time_t at = std::clamp<std::time_t>(ToTime(now), cycle.start, cycle.end - 1);
    return static_cast<int>(DaysFromCivil(LocalDateOf(cycle.end)) - DaysFromCivil(LocalDateOf(at)));
}

} // namespace tarvimo::usage
