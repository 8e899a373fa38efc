#include "UsageReport.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace tarvimo::ledger {

namespace {

struct LocalDate {
    int Year = 0;
    int Month = 0; // 1..12
    int Day = 0;   // 1..31
};

// Local midnight of the date, which may be given out of range (day 0, month 13) and is put right.
std::time_t LocalMidnight(int year, int month, int day, LocalDate* normalised = nullptr) {
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    // -1 lets mktime work out whether summer time applies on that date; a fixed 0 would put
    // midnight an hour off in summer.
    fields.tm_isdst = -1;
    // mktime also rewrites the fields in range: 2024-03-00 becomes 2024-02-29, which is what
    // `normalised` receives.
    const std::time_t at = std::mktime(&fields);
    if (normalised != nullptr)
        *normalised = {fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday};
    return at;
}

LocalDate LocalDateOf(std::time_t at) {
    std::tm fields{};
    localtime_r(&at, &fields);
    return {fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday};
}

std::string DateText(const LocalDate& date) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", date.Year, date.Month, date.Day);
    return text;
}

std::string MonthText(int year, int month) {
    char text[24];
    std::snprintf(text, sizeof text, "%04d-%02d", year, month);
    return text;
}

std::time_t ToTime(TimePoint when) {
    // Rounds down also before 1970: half a second before the epoch gives -1, not 0.
    return static_cast<std::time_t>(
        std::chrono::floor<std::chrono::seconds>(when.time_since_epoch()).count());
}

// The label of the month holding `date`: its own month from the start day on, else the one before.
LocalDate MonthOf(const LocalDate& date, int startDay) {
    if (date.Day >= startDay)
        return {date.Year, date.Month, startDay};
    return date.Month == 1 ? LocalDate{date.Year - 1, 12, startDay}
                           : LocalDate{date.Year, date.Month - 1, startDay};
}

// Slots are [starts[i], starts[i + 1]); the last entry only closes the last slot.
void Accumulate(const std::vector<std::time_t>& starts, std::int64_t hour, const Amount& amount,
                auto&& slot) {
    const auto after = std::upper_bound(starts.begin(), starts.end(), static_cast<std::time_t>(hour));
    if (after == starts.begin() || after == starts.end())
        return;
    slot(static_cast<std::size_t>(after - starts.begin() - 1)) += amount;
}

} // namespace

int ClampMonthStartDay(int day) {
    return day >= 1 && day <= 28 ? day : kDefaultMonthStartDay;
}

std::int64_t SlotOf(TimePoint when) {
    const std::int64_t seconds = ToTime(when);
    return seconds - (((seconds % kSlotSeconds) + kSlotSeconds) % kSlotSeconds);
}

std::int64_t ReportStart(TimePoint now, int monthStartDay) {
    const int startDay = ClampMonthStartDay(monthStartDay);
    const LocalDate today = LocalDateOf(ToTime(now));
    const LocalDate month = MonthOf(today, startDay);
    const std::time_t monthsStart = LocalMidnight(month.Year, month.Month - 11, startDay);
    const std::time_t daysStart = LocalMidnight(today.Year, today.Month, today.Day - 30);
    const std::time_t start = std::min(monthsStart, daysStart);
    return start - (((start % kSlotSeconds) + kSlotSeconds) % kSlotSeconds);
}

UsageReport BuildReport(std::string name, const std::vector<SlotUsage>& slots, const Amount& total,
                        TimePoint now, int monthStartDay) {
    const int startDay = ClampMonthStartDay(monthStartDay);
    const LocalDate today = LocalDateOf(ToTime(now));
    UsageReport report;
    report.Name = std::move(name);
    report.Total = total;

    std::vector<std::time_t> dayStarts;
    for (int back = 30; back >= -1; --back) {
        LocalDate date;
        dayStarts.push_back(LocalMidnight(today.Year, today.Month, today.Day - back, &date));
        if (back >= 0)
            report.Days.push_back({DateText(date), {}});
    }
    const LocalDate current = MonthOf(today, startDay);
    std::vector<std::time_t> monthStarts;
    for (int back = 11; back >= -1; --back) {
        LocalDate month;
        LocalMidnight(current.Year, current.Month - back, 1, &month);
        monthStarts.push_back(LocalMidnight(month.Year, month.Month, startDay));
        if (back >= 0)
            report.Months.push_back({MonthText(month.Year, month.Month), {}});
    }

    for (const SlotUsage& slot : slots) {
        const Amount amount{slot.Rx, slot.Tx};
        Accumulate(dayStarts, slot.Slot, amount,
                   [&](std::size_t i) -> Amount& { return report.Days[i].Usage; });
        Accumulate(monthStarts, slot.Slot, amount,
                   [&](std::size_t i) -> Amount& { return report.Months[i].Usage; });
    }
    report.Today = report.Days[30].Usage;
    report.Yesterday = report.Days[29].Usage;
    report.ThisMonth = report.Months[11].Usage;
    report.LastMonth = report.Months[10].Usage;
    return report;
}

UsageReport ReadReport(UsageStore& store, const std::string& name, TimePoint now, int monthStartDay,
                       const std::vector<SlotUsage>& unwritten) {
    std::vector<SlotUsage> slots = store.Slots(name, ReportStart(now, monthStartDay), INT64_MAX);
    const InterfaceTotal stored = store.Total(name);
    Amount total{stored.Rx, stored.Tx};
    for (const SlotUsage& slot : unwritten) {
        if (!name.empty() && slot.Name != name)
            continue;
        slots.push_back(slot);
        total += Amount{slot.Rx, slot.Tx};
    }
    return BuildReport(name, slots, total, now, monthStartDay);
}

} // namespace tarvimo::ledger
