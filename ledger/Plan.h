// A data plan's figures for one billing cycle: used and left of the cap, the days left, what may be used
// each day to stay under it, and where the cycle ends up at the rate so far and at the last week's.
#pragma once

#include "UsageReport.h"

#include <cstdint>
#include <optional>

namespace tarvimo::ledger {

// What the ledger holds for a plan's interfaces and directions.
struct PlanUsage {
    std::uint64_t Used = 0;     // since the cycle began
    std::uint64_t LastWeek = 0; // in the 7 days before now
    bool Gaps = false;          // the history was off for part of the cycle: the figures say too little
};

struct PlanFigures {
    std::uint64_t Used = 0;
    std::uint64_t Cap = 0;
    std::uint64_t Remaining = 0; // 0 once over the cap
    int DaysLeft = 0;            // today included
    std::uint64_t DailyAllowance = 0;
    // Where the cycle ends at the rate of the cycle so far, and at the last week's. Nothing where the
    // ledger has gaps, or (for the cycle's rate) before any time of the cycle has passed.
    std::optional<std::uint64_t> AtCycleRate;
    std::optional<std::uint64_t> AtWeekRate;
};

PlanFigures FigurePlan(const PlanUsage& usage, std::uint64_t cap, const BillingCycle& cycle, TimePoint now);

} // namespace tarvimo::ledger
