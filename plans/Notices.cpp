#include "Notices.h"

#include "usage/Sqlite.h"
#include "usage/UsageRecorder.h"

#include <algorithm>
#include <ctime>

namespace tarvimo::plans {

using namespace usage;

namespace {

std::uint64_t UnitOctets(CapUnit unit) {
    return unit == CapUnit::GB ? 1'000'000'000ULL : 1ULL << 30;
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
std::string InUnit(std::uint64_t octets, CapUnit unit, int decimals, const NumberSeparators& separators) {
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
    std::string text = Grouped(std::to_string(whole), separators.thousands);
    if (part != 0) {
        std::string digits = std::to_string(part);
        digits.insert(0, static_cast<std::size_t>(decimals) - digits.size(), '0');
        digits.erase(digits.find_last_not_of('0') + 1);
        text += separators.decimal + digits;
    }
    return text;
}

// Figures are told to a tenth, or for a cap under 10 units to the places that give it three figures, so
// that a small cap does not read "0 of 0.001 GB used".
int DecimalsFor(std::uint64_t cap, CapUnit unit) {
    int decimals = 1;
    for (std::uint64_t limit = 10 * UnitOctets(unit); cap < limit && decimals < 9; limit /= 10)
        ++decimals;
    return decimals;
}

// The cap as it was entered, exact, in the locale's separators.
std::string CapIn(std::uint64_t cap, CapUnit unit, const NumberSeparators& separators) {
    const std::string text = CapText(cap, unit);
    const std::string number = text.substr(0, text.find(' '));
    const std::size_t point = number.find('.');
    std::string out = Grouped(number.substr(0, point), separators.thousands);
    if (point != std::string::npos)
        out += separators.decimal + number.substr(point + 1);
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

std::vector<PlanNotice> NoticesThatHold(const PlanStatus& status) {
    std::vector<PlanNotice> notices;
    if (status.figures.cap == 0)
        return notices;
    for (const PlanNotice used : {PlanNotice::Used80, PlanNotice::Used90, PlanNotice::Used100})
        if (status.figures.used >= Threshold(status.figures.cap, static_cast<unsigned>(used)))
            notices.push_back(used);
    // Once over the cap, where the cycle ends up tells nothing new.
    if (!status.Over() && !status.usage.gaps && status.ProjectedOver())
        notices.push_back(PlanNotice::ProjectedOver);
    return notices;
}

DueNotice NoticeFor(const PlanStatus& status, PlanNotice kind, const NumberSeparators& separators) {
    const CapUnit unit = status.plan.unit;
    const std::string unitName = unit == CapUnit::GB ? " GB" : " GiB";
    const PlanFigures& figures = status.figures;
    const std::string& name = status.plan.name;
    const std::string resetDay = Ordinal(LocalDayOfMonth(status.cycle.end));
    const int decimals = DecimalsFor(figures.cap, unit);

    DueNotice notice{name, status.cycle.start, kind, {}, {}};
    switch (kind) {
    case PlanNotice::Used80:
    case PlanNotice::Used90:
        notice.summary = name + ": " + std::to_string(static_cast<int>(kind)) + "% of the data plan used";
        break;
    case PlanNotice::Used100:
        notice.summary = name + ": the data plan is used up";
        break;
    case PlanNotice::ProjectedOver:
        notice.summary = name + ": on course to go over the data plan";
        break;
    }
    notice.body = name + ": " + InUnit(figures.used, unit, decimals, separators) + " of " +
                  CapIn(figures.cap, unit, separators) + unitName + " used, ";
    if (status.Over()) {
        notice.body += (figures.used == figures.cap
                            ? std::string("none left")
                            : "over the cap by " +
                                  InUnit(figures.used - figures.cap, unit, decimals, separators) + unitName) +
                       "; it resets on the " + resetDay + ".";
        return notice;
    }
    notice.body += std::to_string(figures.daysLeft) + (figures.daysLeft == 1 ? " day" : " days") + " left";
    const std::optional<std::uint64_t> projected =
        figures.atCycleRate ? figures.atCycleRate : figures.atWeekRate;
    if (projected)
        notice.body += "; at this rate " + InUnit(*projected, unit, decimals, separators) + unitName +
                       " by the " + resetDay;
    notice.body += ".";
    return notice;
}

namespace {

// The due notices, marked sent first when `claim` is true.
std::vector<DueNotice> DueNotices(usage::UsageRecorder& recorder, const std::vector<Plan>& plans,
                                  const NumberSeparators& separators, bool claim) {
    usage::UsageStore* store = recorder.WriterStore();
    if (store == nullptr || plans.empty())
        return {};
    const std::optional<std::vector<PlanStatus>> statuses = ReadPlanStatuses(recorder, plans);
    if (!statuses)
        return {};
    std::vector<DueNotice> due;
    std::vector<usage::SentNotice> marks;
    try {
        for (const PlanStatus& status : *statuses) {
            const std::vector<int> sent = store->SentNotices(status.plan.name, status.cycle.start);
            std::vector<PlanNotice> fresh;
            for (const PlanNotice notice : NoticesThatHold(status)) {
                if (std::find(sent.begin(), sent.end(), static_cast<int>(notice)) != sent.end())
                    continue;
                fresh.push_back(notice);
                marks.push_back({status.plan.name, status.cycle.start, static_cast<int>(notice)});
            }
            // Of the thresholds crossed since the last look only the highest is told; the lower ones are
            // marked with it, so that they do not follow. Its text gives the projection, so a projection
            // over the cap that holds with it is not told again on its own.
            std::optional<PlanNotice> highest;
            for (const PlanNotice notice : fresh)
                if (notice != PlanNotice::ProjectedOver)
                    highest = notice;
            if (highest)
                due.push_back(NoticeFor(status, *highest, separators));
            else if (!fresh.empty())
                due.push_back(NoticeFor(status, fresh.back(), separators));
        }
        if (claim && !marks.empty())
            store->MarkSent(marks);
    } catch (const usage::sqlite::Error&) {
        return {};
    }
    return due;
}

} // namespace

std::vector<DueNotice> ClaimNotices(usage::UsageRecorder& recorder, const std::vector<Plan>& plans,
                                    const NumberSeparators& separators) {
    return DueNotices(recorder, plans, separators, true);
}

std::vector<DueNotice> SendNotices(usage::UsageRecorder& recorder, const std::vector<Plan>& plans,
                                   const NumberSeparators& separators, Notifier& notifier) {
    // A look first: the ledger is asked twice only when something is due.
    std::vector<DueNotice> due = DueNotices(recorder, plans, separators, false);
    if (due.empty() || !notifier.CanDeliver())
        return due;
    std::vector<DueNotice> lost;
    for (DueNotice& notice : ClaimNotices(recorder, plans, separators))
        if (!notifier.Send(notice))
            lost.push_back(std::move(notice));
    return lost;
}

NoticeCadence::NoticeCadence(usage::MonotonicClock monotonic, std::chrono::milliseconds interval)
    : monotonic_(std::move(monotonic)), interval_(interval) {}

bool NoticeCadence::Due() {
    const auto now = monotonic_ ? monotonic_() : std::chrono::steady_clock::now();
    if (next_ && now < *next_)
        return false;
    next_ = now + interval_;
    return true;
}

void NoticeCadence::Restart() {
    next_.reset();
}

} // namespace tarvimo::plans
