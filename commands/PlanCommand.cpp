#include "PlanCommand.h"

#include "base/TextOut.h"
#include "plans/PlanStatus.h"
#include "plans/Plans.h"
#include "settings/Settings.h"
#include "usage/LedgerPath.h"
#include "usage/UsageRecorder.h"

#include <chrono>
#include <clocale>
#include <ctime>
#include <vector>

namespace tarvimo::commands {

using namespace usage;
using namespace plans;

namespace {

using plans::CapUnit;

// The local date of the Unix time `seconds`, "2026-12-31".
std::string Date(std::int64_t seconds) {
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm local{};
    char text[16] = "";
    if (localtime_r(&time, &local) == nullptr || std::strftime(text, sizeof text, "%Y-%m-%d", &local) == 0)
        return std::to_string(seconds);
    return text;
}

// The cycle's last day: it ends where the next one starts.
std::string LastDate(const BillingCycle& cycle) {
    return Date(cycle.end - 1);
}

std::string UnitName(CapUnit unit) {
    return unit == CapUnit::GiB ? "GiB" : "GB";
}

// `octets` in the plan's unit to a tenth ("41.2 GB"), or in its thousandth below one unit ("850.0 MB"),
// rounded half up.
std::string InUnit(std::uint64_t octets, CapUnit unit, const NumberSeparators& separators) {
    const bool binary = unit == CapUnit::GiB;
    std::uint64_t size = binary ? 1ULL << 30 : 1000000000ULL;
    std::string name = UnitName(unit);
    if (octets < size) {
        size = binary ? 1ULL << 20 : 1000000ULL;
        name = binary ? "MiB" : "MB";
    }
    std::uint64_t whole = octets / size;
    std::uint64_t tenths = ((octets % size) * 10 + size / 2) / size;
    if (tenths == 10) {
        ++whole;
        tenths = 0;
    }
    return std::to_string(whole) + separators.decimal + std::to_string(tenths) + " " + name;
}

std::string CountsText(const plans::Plan& plan) {
    return plan.counts == plans::PlanCounts::ReceivedOnly ? "received" : "received+sent";
}

std::string Json(const std::vector<PlanStatus>& statuses) {
    std::string out;
    JsonWriter json(out);
    json.BeginObject().Key("plans").BeginArray();
    for (const PlanStatus& status : statuses) {
        const PlanFigures& figures = status.figures;
        json.BeginObject().Key("name").String(status.plan.name).Key("interfaces").BeginArray();
        for (const std::string& name : status.plan.interfaces)
            json.String(name);
        json.EndArray()
            .Key("counts")
            .String(CountsText(status.plan))
            .Key("unit")
            .String(UnitName(status.plan.unit))
            .Key("reset_day")
            .Number(std::int64_t{status.plan.resetDay})
            .Key("cap")
            .Number(figures.cap)
            .Key("used")
            .Number(figures.used)
            .Key("remaining")
            .Number(figures.remaining)
            .Key("days_left")
            .Number(std::int64_t{figures.daysLeft})
            .Key("daily_allowance")
            .Number(figures.dailyAllowance)
            .Key("last_7_days")
            .Number(status.usage.lastWeek);
        // Unknown projections are left out rather than guessed.
        if (figures.atCycleRate)
            json.Key("projected_at_cycle_rate").Number(*figures.atCycleRate);
        if (figures.atWeekRate)
            json.Key("projected_at_week_rate").Number(*figures.atWeekRate);
        json.Key("cycle_start")
            .Number(status.cycle.start)
            .Key("cycle_end")
            .Number(status.cycle.end)
            .Key("cycle_start_date")
            .String(Date(status.cycle.start))
            .Key("cycle_last_date")
            .String(LastDate(status.cycle))
            .Key("gaps")
            .Bool(status.usage.gaps)
            .Key("over")
            .Bool(status.Over())
            .Key("projected_over")
            .Bool(status.ProjectedOver())
            .EndObject();
    }
    json.EndArray().EndObject();
    return out + "\n";
}

std::string Line(const std::string& label, const std::string& value) {
    return "  " + PadToColumns(label, 26, false) + value + "\n";
}

std::string Table(const std::vector<PlanStatus>& statuses, const NumberSeparators& localeSeparators) {
    const NumberSeparators separators = TerminalSafe(localeSeparators);
    std::string out;
    for (const PlanStatus& status : statuses) {
        const PlanFigures& figures = status.figures;
        const CapUnit unit = status.plan.unit;
        const auto amount = [&](std::uint64_t octets) {
            return InUnit(octets, unit, separators);
        };
        std::string interfaces;
        for (const std::string& name : status.plan.interfaces) {
            if (!interfaces.empty())
                interfaces += ' ';
            interfaces += TerminalSafe(name);
        }
        if (!out.empty())
            out += "\n";
        out +=
            "Plan " + TerminalQuoted(status.plan.name) + " (" + interfaces + ", " +
            (status.plan.counts == plans::PlanCounts::ReceivedOnly ? "received only" : "received and sent") +
            ")\n";
        const std::string cap = TerminalSafe(plans::CapText(figures.cap, unit));
        out += Line("Used", amount(figures.used) + " of " + cap + (status.Over() ? ", over the cap" : ""));
        out += Line("Remaining", amount(figures.remaining));
        out += Line("Days left", std::to_string(figures.daysLeft) + ", today included");
        out += Line("Daily allowance", amount(figures.dailyAllowance));
        // Where the cycle ends up by the end of its last day, the day its own line names: the reset is
        // the instant after it.
        const std::string lastDay = LastDate(status.cycle);
        const auto projection = [&](const std::optional<std::uint64_t>& at) {
            if (!at)
                return std::string("not known yet");
            return amount(*at) + " by " + lastDay + (*at > figures.cap ? ", over the cap" : "");
        };
        out += Line("At the cycle's rate", projection(figures.atCycleRate));
        out += Line("At the last 7 days' rate", projection(figures.atWeekRate));
        out += Line("Cycle", Date(status.cycle.start) + " to " + lastDay);
        if (status.usage.gaps)
            out += "  Note: the usage history was not kept for part of this cycle, so these figures say too "
                   "little\n";
    }
    return out;
}

} // namespace

int RunPlan(const PlanOptions& options, CommandEnvironment& env) {
    plans::PlansRead read;
    if (!options.settingsPath.empty())
        read = plans::ReadPlans(options.settingsPath);
    for (const std::string& problem : read.problems)
        env.error("tarvimo: " + TerminalSafe(problem) + "\n");
    if (read.plans.empty()) {
        env.error("tarvimo: no data plan is set; add one on the window's Settings page" +
                  (options.settingsPath.empty()
                       ? std::string()
                       : " or as a [Plan1] section in " + TerminalSafe(options.settingsPath)) +
                  "\n");
        return kPlanNone;
    }
    std::vector<plans::Plan> plans;
    for (const plans::Plan& plan : read.plans)
        if (!options.name || *options.name == plan.name)
            plans.push_back(plan);
    if (plans.empty()) {
        env.error("tarvimo: there is no plan named " + TerminalQuoted(*options.name) + "\n");
        return kPlanNotFound;
    }
    LedgerView view = OpenLedgerView(options.ledgerPath);
    if (view.store == nullptr) {
        if (view.status.state == LedgerState::Missing)
            env.error("tarvimo: there is no usage history at " + TerminalSafe(options.ledgerPath) +
                      " to figure the plans from; it is kept while \"Keep a usage history on this "
                      "computer\" is ticked on the History page\n");
        else
            env.error("tarvimo: " + TerminalSafe(view.status.text) + "\n");
        return kPlanNone;
    }
    std::vector<PlanStatus> statuses;
    try {
        for (const plans::Plan& plan : plans)
            statuses.push_back(ReadPlanStatus(*view.store, plan, options.now));
    } catch (const sqlite::Error& error) {
        env.error("tarvimo: the usage history in " + TerminalSafe(options.ledgerPath) + " cannot be read (" +
                  TerminalSafe(error.what()) + ")\n");
        return kPlanNone;
    }
    if (view.status.state == LedgerState::NewerVersion)
        env.error("tarvimo: " + TerminalSafe(view.status.text) + "\n");
    const std::string text = options.json ? Json(statuses) : Table(statuses, options.separators);
    if (const std::optional<int> end = env.Write(text))
        return *end;
    int status = kPlansUnder;
    for (const PlanStatus& plan : statuses) {
        if (plan.Over())
            return kPlanOver;
        if (plan.ProjectedOver())
            status = kPlanProjectedOver;
    }
    return status;
}

int PlanMain(const Arguments& arguments, CommandEnvironment& environment) {
    PlanOptions options;
    options.json = arguments.json;
    options.name = arguments.name;
    std::setlocale(LC_ALL, "");
    options.separators = SeparatorsFromCLocale();
    options.ledgerPath = UsageLedgerPath();
    options.settingsPath = settings::SettingsPath();
    options.now = std::chrono::system_clock::now();
    return RunPlan(options, environment);
}

} // namespace tarvimo::commands
