// Usage summed by local day and by month, from the ledger's quarter-hour slots. Local time is the process's
// time zone (TZ), through localtime_r and mktime, so days of 23 and 25 hours come out right.
#pragma once

#include "UsageStore.h"
#include "traffic/TrafficUnit.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tarvimo::ledger {

struct Amount {
    std::uint64_t Rx = 0;
    std::uint64_t Tx = 0;
    std::uint64_t Total() const { return Rx + Tx; }
    Amount& operator+=(const Amount& other) {
        Rx += other.Rx;
        Tx += other.Tx;
        return *this;
    }
    bool operator==(const Amount&) const = default;
};

struct DayUsage {
    std::string Date; // "YYYY-MM-DD", local
    Amount Usage;
};

// A month labelled YYYY-MM runs from its start day in that month to the day before it in the next.
struct MonthUsage {
    std::string Month; // "YYYY-MM"
    Amount Usage;
};

struct UsageReport {
    std::string Name; // the interface, or "" for all of them together
    Amount Today;
    Amount Yesterday;
    Amount ThisMonth;
    Amount LastMonth;
    std::vector<DayUsage> Days;     // the last 31 days, oldest first, today last
    std::vector<MonthUsage> Months; // the last 12 months, oldest first, this one last
    Amount Total;                   // everything kept for it
};

inline constexpr int kDefaultMonthStartDay = 1;

// The month start day as set, or the default when it is outside 1..28.
int ClampMonthStartDay(int day);

// The first slot that a report made at `now` needs.
std::int64_t ReportStart(TimePoint now, int monthStartDay);

// Sums `slots` (all of them belonging to the report) into days and months. `total` is taken as given.
UsageReport BuildReport(std::string name, const std::vector<SlotUsage>& slots, const Amount& total,
                        TimePoint now, int monthStartDay);

// The report of interface `name` (or of all, for "") from `store`, with `unwritten` (amounts counted but
// not yet in the file; any interface's, those of others are passed over) added in. Throws sqlite::Error.
UsageReport ReadReport(UsageStore& store, const std::string& name, TimePoint now, int monthStartDay,
                       const std::vector<SlotUsage>& unwritten = {});

// The slot that holds `when`.
std::int64_t SlotOf(TimePoint when);

} // namespace tarvimo::ledger
