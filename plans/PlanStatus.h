// A data plan's figures for one billing cycle: used and left of the cap, the days left, what may be used
// each day to stay under it, and where the cycle ends up at the rate so far and at the last week's.
#pragma once

#include "UsageReport.h"
#include "UsageStore.h"
#include "settings/Plans.h"
#include "traffic/DisplayTexts.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

// One plan as the ledger holds it at a moment: what every face shows and the command line prints.
struct PlanStatus {
    settings::Plan Plan;
    BillingCycle Cycle;
    PlanUsage Usage;
    PlanFigures Figures;
    bool Over() const { return Figures.Used >= Figures.Cap; }
    // Over the cap at the reset, at either rate.
    bool ProjectedOver() const;
};

// The usage of `plan`'s interfaces and directions in its cycle at `now` (spans credited in the cycle
// included) and in the 7 days before `now`; Gaps when the history was off for part of the cycle.
// `unwritten` and `unwrittenSpans` are a writer's amounts not yet in the file. Throws sqlite::Error.
PlanStatus ReadPlanStatus(UsageStore& store, const settings::Plan& plan, TimePoint now,
                          const std::vector<SlotUsage>& unwritten = {},
                          const std::vector<ClosedSpan>& unwrittenSpans = {});

// The warnings a plan gives, each at most once per billing cycle. The values are kept in the ledger.
enum class PlanNotice : int { Used80 = 80, Used90 = 90, Used100 = 100, ProjectedOver = 1 };

// Every notice whose condition holds for `status` (whether or not it was sent), in the order above.
std::vector<PlanNotice> NoticesThatHold(const PlanStatus& status);

// A notice ready for the desktop: Summary a few words ("Home line: 80% of the plan used"), Body what to do
// ("Home line: 41.2 of 50 GB used, 9 days left; at this rate 58 GB by the 1st."). Plain text: the
// plan's name is shown as it is, and a sender escapes it for where it goes.
struct DueNotice {
    std::string Plan;
    std::int64_t CycleStart = 0;
    PlanNotice Kind = PlanNotice::Used80;
    std::string Summary;
    std::string Body;
};
DueNotice NoticeFor(const PlanStatus& status, PlanNotice kind, const NumberSeparators& separators);

// Where a due notice goes: the desktop's notification server, or the journal where there is none. Each
// face of the program that writes the ledger has one.
class Notifier {
public:
    virtual ~Notifier() = default;
    // False when it could not be delivered anywhere; the notice is not sent again.
    virtual bool Send(const DueNotice& notice) = 0;
};

} // namespace tarvimo::ledger
