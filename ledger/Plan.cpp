#include "Plan.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace tarvimo::ledger {

namespace {

constexpr std::int64_t kWeekSeconds = 7 * 24 * 3600;

// `amount` scaled by `numerator` / `denominator`, rounded, without overflowing on the way.
std::uint64_t Scaled(std::uint64_t amount, std::int64_t numerator, std::int64_t denominator) {
    const long double scaled = static_cast<long double>(amount) * static_cast<long double>(numerator) /
                               static_cast<long double>(denominator);
    return static_cast<std::uint64_t>(std::llround(scaled));
}

} // namespace

PlanFigures FigurePlan(const PlanUsage& usage, std::uint64_t cap, const BillingCycle& cycle, TimePoint now) {
    PlanFigures figures;
    figures.Used = usage.Used;
    figures.Cap = cap;
    figures.Remaining = cap > usage.Used ? cap - usage.Used : 0;
    figures.DaysLeft = std::max(1, DaysLeftIn(cycle, now));
    figures.DailyAllowance = figures.Remaining / static_cast<std::uint64_t>(figures.DaysLeft);
    if (usage.Gaps)
        return figures;
    const std::int64_t at = std::clamp<std::int64_t>(
        std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count(), cycle.Start, cycle.End);
    const std::int64_t elapsed = at - cycle.Start;
    if (elapsed > 0)
        figures.AtCycleRate = Scaled(usage.Used, cycle.End - cycle.Start, elapsed);
    figures.AtWeekRate = usage.Used + Scaled(usage.LastWeek, cycle.End - at, kWeekSeconds);
    return figures;
}

} // namespace tarvimo::ledger

namespace tarvimo::ledger {

// Placeholders until the plans are read from the ledger.
bool PlanStatus::ProjectedOver() const {
    return (Figures.AtCycleRate && *Figures.AtCycleRate > Figures.Cap) ||
           (Figures.AtWeekRate && *Figures.AtWeekRate > Figures.Cap);
}
PlanStatus ReadPlanStatus(UsageStore&, const settings::Plan& plan, TimePoint now,
                          const std::vector<SlotUsage>&, const std::vector<ClosedSpan>&) {
    PlanStatus status;
    status.Plan = plan;
    status.Cycle = BillingCycleAt(now, plan.ResetDay);
    status.Figures = FigurePlan(status.Usage, plan.Cap, status.Cycle, now);
    return status;
}
std::vector<PlanNotice> NoticesThatHold(const PlanStatus&) {
    return {};
}
DueNotice NoticeFor(const PlanStatus& status, PlanNotice kind, const NumberSeparators&) {
    return DueNotice{status.Plan.Name, status.Cycle.Start, kind, status.Plan.Name, status.Plan.Name};
}

} // namespace tarvimo::ledger
