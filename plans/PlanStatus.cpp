#include "Plan.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <set>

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

namespace {

std::int64_t Seconds(TimePoint when) {
    return std::chrono::floor<std::chrono::seconds>(when.time_since_epoch()).count();
}

bool Counted(const settings::Plan& plan, const std::string& name) {
    return std::find(plan.Interfaces.begin(), plan.Interfaces.end(), name) != plan.Interfaces.end();
}

std::uint64_t Octets(const settings::Plan& plan, std::uint64_t rx, std::uint64_t tx) {
    return plan.Counts == settings::PlanCounts::ReceivedOnly ? rx : rx + tx;
}

// The part of `span`'s octets that falls in [from, to), taking them as spread evenly over its time.
std::uint64_t SpanPart(std::uint64_t octets, const ClosedSpan& span, std::int64_t from, std::int64_t to) {
    if (span.To <= span.From)
        return span.Slot >= from && span.Slot < to ? octets : 0;
    const std::int64_t overlap = std::min(span.To, to) - std::max(span.From, from);
    if (overlap <= 0)
        return 0;
    return Scaled(octets, overlap, span.To - span.From);
}

std::uint64_t UnitOctets(settings::CapUnit unit) {
    return unit == settings::CapUnit::GB ? 1'000'000'000ULL : 1ULL << 30;
}

// `digits` with the thousands separator every three from the right.
std::string Grouped(const std::string& digits, const std::string& thousands) {
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += thousands;
        out += digits[i];
    }
    return out;
}

// "41.2": the amount in the unit to `decimals` places, rounded half up, without trailing zeros; "50" for
// a whole number.
std::string InUnit(std::uint64_t octets, settings::CapUnit unit, int decimals,
                   const NumberSeparators& separators) {
    const std::uint64_t size = UnitOctets(unit);
    std::uint64_t scale = 1;
    for (int i = 0; i < decimals; ++i)
        scale *= 10;
    std::uint64_t whole = octets / size;
    std::uint64_t part = (octets % size * scale + size / 2) / size;
    if (part == scale) {
        ++whole;
        part = 0;
    }
    std::string text = Grouped(std::to_string(whole), separators.Thousands);
    if (part != 0) {
        std::string digits = std::to_string(part);
        digits.insert(0, static_cast<std::size_t>(decimals) - digits.size(), '0');
        digits.erase(digits.find_last_not_of('0') + 1);
        text += separators.Decimal + digits;
    }
    return text;
}

// Figures are told to a tenth, or for a cap under 10 units to the places that give it three figures, so
// that a small cap does not read "0 of 0.001 GB used".
int DecimalsFor(std::uint64_t cap, settings::CapUnit unit) {
    int decimals = 1;
    for (std::uint64_t limit = 10 * UnitOctets(unit); cap < limit && decimals < 9; limit /= 10)
        ++decimals;
    return decimals;
}

// The cap as it was entered, exact, in the locale's separators.
std::string CapIn(std::uint64_t cap, settings::CapUnit unit, const NumberSeparators& separators) {
    const std::string text = settings::CapText(cap, unit);
    const std::string number = text.substr(0, text.find(' '));
    const std::size_t point = number.find('.');
    std::string out = Grouped(number.substr(0, point), separators.Thousands);
    if (point != std::string::npos)
        out += separators.Decimal + number.substr(point + 1);
    return out;
}

// "1st", "22nd", "13th".
std::string Ordinal(int day) {
    const char* suffix = "th";
    if (day % 100 < 11 || day % 100 > 13) {
        if (day % 10 == 1)
            suffix = "st";
        else if (day % 10 == 2)
            suffix = "nd";
        else if (day % 10 == 3)
            suffix = "rd";
    }
    return std::to_string(day) + suffix;
}

int LocalDayOfMonth(std::int64_t when) {
    const auto at = static_cast<std::time_t>(when);
    std::tm fields{};
    localtime_r(&at, &fields);
    return fields.tm_mday;
}

// The smallest amount that is at least `percent` % of `cap`.
std::uint64_t Threshold(std::uint64_t cap, unsigned percent) {
    return cap / 100 * percent + (cap % 100 * percent + 99) / 100;
}

} // namespace

bool PlanStatus::ProjectedOver() const {
    return (Figures.AtCycleRate && *Figures.AtCycleRate > Figures.Cap) ||
           (Figures.AtWeekRate && *Figures.AtWeekRate > Figures.Cap);
}

PlanStatus ReadPlanStatus(UsageStore& store, const settings::Plan& plan, TimePoint now,
                          const std::vector<SlotUsage>& unwritten,
                          const std::vector<ClosedSpan>& unwrittenSpans) {
    PlanStatus status;
    status.Plan = plan;
    status.Cycle = BillingCycleAt(now, plan.ResetDay);
    const std::int64_t at = Seconds(now);
    // The slot that holds `now` is counted whole: it is what has been counted so far.
    const std::int64_t end = std::min(SlotOf(now) + kSlotSeconds, status.Cycle.End);
    const std::int64_t weekStart = at - kWeekSeconds;
    const std::int64_t from = std::min(status.Cycle.Start, SlotOf(now - std::chrono::seconds(kWeekSeconds)));

    std::vector<SlotUsage> slots;
    std::vector<ClosedSpan> spans;
    // An interface named twice is counted once.
    for (const std::string& name : std::set<std::string>(plan.Interfaces.begin(), plan.Interfaces.end())) {
        for (SlotUsage& slot : store.Slots(name, from, end))
            slots.push_back(std::move(slot));
        for (ClosedSpan& span : store.Spans(name, from, end))
            spans.push_back(std::move(span));
    }
    for (const SlotUsage& slot : unwritten)
        if (Counted(plan, slot.Name) && slot.Slot >= from && slot.Slot < end)
            slots.push_back(slot);
    for (const ClosedSpan& span : unwrittenSpans)
        if (Counted(plan, span.Name) && span.Slot >= from && span.Slot < end)
            spans.push_back(span);

    for (const SlotUsage& slot : slots) {
        const std::uint64_t octets = Octets(plan, slot.Rx, slot.Tx);
        if (slot.Slot >= status.Cycle.Start)
            status.Usage.Used += octets;
        if (slot.Slot + kSlotSeconds > weekStart)
            status.Usage.LastWeek += octets;
    }
    // A span's octets are in the slot of the restart already, whole: Used has them. But what passed over
    // days while closed is no measure of the last week's pace: of it, only the share of the week counts.
    for (const ClosedSpan& span : spans) {
        const std::uint64_t octets = Octets(plan, span.Rx, span.Tx);
        status.Usage.LastWeek += SpanPart(octets, span, weekStart, at);
        if (span.Slot + kSlotSeconds > weekStart)
            status.Usage.LastWeek -= std::min(octets, status.Usage.LastWeek);
    }
    status.Usage.Gaps = !store.Gaps(status.Cycle.Start, std::max(at, status.Cycle.Start + 1)).empty();
    status.Figures = FigurePlan(status.Usage, plan.Cap, status.Cycle, now);
    return status;
}

std::vector<PlanNotice> NoticesThatHold(const PlanStatus& status) {
    std::vector<PlanNotice> notices;
    if (status.Figures.Cap == 0)
        return notices;
    for (const PlanNotice used : {PlanNotice::Used80, PlanNotice::Used90, PlanNotice::Used100})
        if (status.Figures.Used >= Threshold(status.Figures.Cap, static_cast<unsigned>(used)))
            notices.push_back(used);
    // Once over the cap, where the cycle ends up tells nothing new.
    if (!status.Over() && !status.Usage.Gaps && status.ProjectedOver())
        notices.push_back(PlanNotice::ProjectedOver);
    return notices;
}

DueNotice NoticeFor(const PlanStatus& status, PlanNotice kind, const NumberSeparators& separators) {
    const settings::CapUnit unit = status.Plan.Unit;
    const std::string unitName = unit == settings::CapUnit::GB ? " GB" : " GiB";
    const PlanFigures& figures = status.Figures;
    const std::string& name = status.Plan.Name;
    const std::string resetDay = Ordinal(LocalDayOfMonth(status.Cycle.End));
    const int decimals = DecimalsFor(figures.Cap, unit);

    DueNotice notice{name, status.Cycle.Start, kind, {}, {}};
    switch (kind) {
    case PlanNotice::Used80:
    case PlanNotice::Used90:
        notice.Summary = name + ": " + std::to_string(static_cast<int>(kind)) + "% of the data plan used";
        break;
    case PlanNotice::Used100:
        notice.Summary = name + ": the data plan is used up";
        break;
    case PlanNotice::ProjectedOver:
        notice.Summary = name + ": on course to go over the data plan";
        break;
    }
    notice.Body = name + ": " + InUnit(figures.Used, unit, decimals, separators) + " of " +
                  CapIn(figures.Cap, unit, separators) + unitName + " used, ";
    if (status.Over()) {
        notice.Body += (figures.Used == figures.Cap
                            ? std::string("none left")
                            : "over the cap by " +
                                  InUnit(figures.Used - figures.Cap, unit, decimals, separators) + unitName) +
                       "; it resets on the " + resetDay + ".";
        return notice;
    }
    notice.Body += std::to_string(figures.DaysLeft) + (figures.DaysLeft == 1 ? " day" : " days") + " left";
    const std::optional<std::uint64_t> projected =
        figures.AtCycleRate ? figures.AtCycleRate : figures.AtWeekRate;
    if (projected)
        notice.Body += "; at this rate " + InUnit(*projected, unit, decimals, separators) + unitName +
                       " by the " + resetDay;
    notice.Body += ".";
    return notice;
}

} // namespace tarvimo::ledger
