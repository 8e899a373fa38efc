#include "PlanStatus.h"

#include "usage/Sqlite.h"
#include "usage/UsageRecorder.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <set>

namespace tarvimo::plans {

using namespace usage;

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
    figures.used = usage.used;
    figures.cap = cap;
    figures.remaining = cap > usage.used ? cap - usage.used : 0;
    figures.daysLeft = std::max(1, DaysLeftIn(cycle, now));
    figures.dailyAllowance = figures.remaining / static_cast<std::uint64_t>(figures.daysLeft);
    if (usage.gaps)
        return figures;
    const std::int64_t at = std::clamp<std::int64_t>(
        std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count(), cycle.start, cycle.end);
    const std::int64_t elapsed = at - cycle.start;
    if (elapsed > 0)
        figures.atCycleRate = Scaled(usage.used, cycle.end - cycle.start, elapsed);
    figures.atWeekRate = usage.used + Scaled(usage.lastWeek, cycle.end - at, kWeekSeconds);
    return figures;
}

} // namespace tarvimo::plans

namespace tarvimo::plans {

namespace {

std::int64_t Seconds(TimePoint when) {
    return std::chrono::floor<std::chrono::seconds>(when.time_since_epoch()).count();
}

bool Counted(const Plan& plan, const std::string& name) {
    return std::find(plan.interfaces.begin(), plan.interfaces.end(), name) != plan.interfaces.end();
}

std::uint64_t Octets(const Plan& plan, std::uint64_t rx, std::uint64_t tx) {
    return plan.counts == PlanCounts::ReceivedOnly ? rx : rx + tx;
}

// The part of `span`'s octets that falls in [from, to), taking them as spread evenly over its time.
std::uint64_t SpanPart(std::uint64_t octets, const ClosedSpan& span, std::int64_t from, std::int64_t to) {
    if (span.to <= span.from)
        return span.slot >= from && span.slot < to ? octets : 0;
    const std::int64_t overlap = std::min(span.to, to) - std::max(span.from, from);
    if (overlap <= 0)
        return 0;
    return Scaled(octets, overlap, span.to - span.from);
}

} // namespace

bool PlanStatus::ProjectedOver() const {
    return (figures.atCycleRate && *figures.atCycleRate > figures.cap) ||
           (figures.atWeekRate && *figures.atWeekRate > figures.cap);
}

PlanStatus ReadPlanStatus(UsageStore& store, const Plan& plan, TimePoint now,
                          const std::vector<SlotUsage>& unwritten,
                          const std::vector<ClosedSpan>& unwrittenSpans) {
    PlanStatus status;
    status.plan = plan;
    status.cycle = BillingCycleAt(now, plan.resetDay);
    const std::int64_t at = Seconds(now);
    // The slot that holds `now` is counted whole: it is what has been counted so far.
    const std::int64_t end = std::min(SlotOf(now) + kSlotSeconds, status.cycle.end);
    const std::int64_t weekStart = at - kWeekSeconds;
    const std::int64_t from = std::min(status.cycle.start, SlotOf(now - std::chrono::seconds(kWeekSeconds)));

    std::vector<SlotUsage> slots;
    std::vector<ClosedSpan> spans;
    // An interface named twice is counted once.
    for (const std::string& name : std::set<std::string>(plan.interfaces.begin(), plan.interfaces.end())) {
        for (SlotUsage& slot : store.Slots(name, from, end))
            slots.push_back(std::move(slot));
        for (ClosedSpan& span : store.Spans(name, from, end))
            spans.push_back(std::move(span));
    }
    for (const SlotUsage& slot : unwritten)
        if (Counted(plan, slot.name) && slot.slot >= from && slot.slot < end)
            slots.push_back(slot);
    for (const ClosedSpan& span : unwrittenSpans)
        if (Counted(plan, span.name) && span.slot >= from && span.slot < end)
            spans.push_back(span);

    for (const SlotUsage& slot : slots) {
        const std::uint64_t octets = Octets(plan, slot.rx, slot.tx);
        if (slot.slot >= status.cycle.start)
            status.usage.used += octets;
        if (slot.slot + kSlotSeconds > weekStart)
            status.usage.lastWeek += octets;
    }
    // A span's octets are in the slot of the restart already, whole: Used has them. But what passed over
    // days while closed is no measure of the last week's pace: of it, only the share of the week counts.
    for (const ClosedSpan& span : spans) {
        const std::uint64_t octets = Octets(plan, span.rx, span.tx);
        status.usage.lastWeek += SpanPart(octets, span, weekStart, at);
        if (span.slot + kSlotSeconds > weekStart)
            status.usage.lastWeek -= std::min(octets, status.usage.lastWeek);
    }
    status.usage.gaps = !store.Gaps(status.cycle.start, std::max(at, status.cycle.start + 1)).empty();
    status.figures = FigurePlan(status.usage, plan.cap, status.cycle, now);
    return status;
}

std::optional<std::vector<PlanStatus>> ReadPlanStatuses(const usage::UsageRecorder& recorder,
                                                        const std::vector<Plan>& plans) {
    usage::UsageStore* store = recorder.ReadableStore();
    if (store == nullptr)
        return std::nullopt;
    const std::vector<usage::SlotUsage> unwritten = recorder.UnwrittenSlots();
    const TimePoint now = recorder.Now();
    std::vector<PlanStatus> statuses;
    try {
        for (const Plan& plan : plans)
            statuses.push_back(ReadPlanStatus(*store, plan, now, unwritten, recorder.UnwrittenSpans()));
    } catch (const usage::sqlite::Error&) {
        return std::nullopt;
    }
    return statuses;
}

} // namespace tarvimo::plans
