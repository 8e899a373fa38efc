// A data plan's figures for one billing cycle: used and left of the cap, the days left, what may be used
// each day to stay under it, and where the cycle ends up at the rate so far and at the last week's.
#pragma once

#include "plans/Plans.h"
#include "usage/UsageReport.h"
#include "usage/UsageStore.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarvimo::usage {
class UsageRecorder;
}

namespace tarvimo::plans {

// What the ledger holds for a plan's interfaces and directions.
struct PlanUsage {
    std::uint64_t used = 0;     // since the cycle began
    std::uint64_t lastWeek = 0; // in the 7 days before now
    bool gaps = false;          // the history was off for part of the cycle: the figures say too little
};

struct PlanFigures {
    std::uint64_t used = 0;
    std::uint64_t cap = 0;
    std::uint64_t remaining = 0; // 0 once over the cap
    int daysLeft = 0;            // today included
    std::uint64_t dailyAllowance = 0;
    // Where the cycle ends at the rate of the cycle so far, and at the last week's. Nothing where the
    // ledger has gaps, or (for the cycle's rate) before any time of the cycle has passed.
    std::optional<std::uint64_t> atCycleRate;
    std::optional<std::uint64_t> atWeekRate;
};

PlanFigures FigurePlan(const PlanUsage& usage, std::uint64_t cap, const usage::BillingCycle& cycle,
                       TimePoint now);

// One plan as the ledger holds it at a moment: what every face shows and the command line prints.
struct PlanStatus {
    plans::Plan plan;
    usage::BillingCycle cycle;
    PlanUsage usage;
    PlanFigures figures;
    bool Over() const { return figures.used >= figures.cap; }
    // Over the cap at the reset, at either rate.
    bool ProjectedOver() const;
};

// The usage of `plan`'s interfaces and directions in its cycle at `now` (spans credited in the cycle
// included) and in the 7 days before `now`; Gaps when the history was off for part of the cycle.
// `unwritten` and `unwrittenSpans` are a writer's amounts not yet in the file. Throws sqlite::Error.
PlanStatus ReadPlanStatus(usage::UsageStore& store, const Plan& plan, TimePoint now,
                          const std::vector<usage::SlotUsage>& unwritten = {},
                          const std::vector<usage::ClosedSpan>& unwrittenSpans = {});

// Each plan's figures as `recorder` holds them, with its amounts not yet written added in; nothing when
// the ledger cannot be read.
std::optional<std::vector<PlanStatus>> ReadPlanStatuses(const usage::UsageRecorder& recorder,
                                                        const std::vector<Plan>& plans);

} // namespace tarvimo::plans
