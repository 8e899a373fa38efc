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
    return Date(cycle.End - 1);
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
    return std::to_string(whole) + separators.Decimal + std::to_string(tenths) + " " + name;
}

std::string CountsText(const plans::Plan& plan) {
    return plan.Counts == plans::PlanCounts::ReceivedOnly ? "received" : "received+sent";
}

std::string Json(const std::vector<PlanStatus>& statuses) {
    std::string out;
    JsonWriter json(out);
    json.BeginObject().Key("plans").BeginArray();
    for (const PlanStatus& status : statuses) {
        const PlanFigures& figures = status.Figures;
        json.BeginObject().Key("name").String(status.Plan.Name).Key("interfaces").BeginArray();
        for (const std::string& name : status.Plan.Interfaces)
            json.String(name);
        json.EndArray()
            .Key("counts")
            .String(CountsText(status.Plan))
            .Key("unit")
            .String(UnitName(status.Plan.Unit))
            .Key("reset_day")
            .Number(std::int64_t{status.Plan.ResetDay})
            .Key("cap")
            .Number(figures.Cap)
            .Key("used")
            .Number(figures.Used)
            .Key("remaining")
            .Number(figures.Remaining)
            .Key("days_left")
            .Number(std::int64_t{figures.DaysLeft})
            .Key("daily_allowance")
            .Number(figures.DailyAllowance)
            .Key("last_7_days")
            .Number(status.Usage.LastWeek);
        // Unknown projections are left out rather than guessed.
        if (figures.AtCycleRate)
            json.Key("projected_at_cycle_rate").Number(*figures.AtCycleRate);
        if (figures.AtWeekRate)
            json.Key("projected_at_week_rate").Number(*figures.AtWeekRate);
        json.Key("cycle_start")
            .Number(status.Cycle.Start)
            .Key("cycle_end")
            .Number(status.Cycle.End)
            .Key("cycle_start_date")
            .String(Date(status.Cycle.Start))
            .Key("cycle_last_date")
            .String(LastDate(status.Cycle))
            .Key("gaps")
            .Bool(status.Usage.Gaps)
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
        const PlanFigures& figures = status.Figures;
        const CapUnit unit = status.Plan.Unit;
        const auto amount = [&](std::uint64_t octets) {
            return InUnit(octets, unit, separators);
        };
        std::string interfaces;
        for (const std::string& name : status.Plan.Interfaces) {
            if (!interfaces.empty())
                interfaces += ' ';
            interfaces += TerminalSafe(name);
        }
        if (!out.empty())
            out += "\n";
        out +=
            "Plan " + TerminalQuoted(status.Plan.Name) + " (" + interfaces + ", " +
            (status.Plan.Counts == plans::PlanCounts::ReceivedOnly ? "received only" : "received and sent") +
            ")\n";
        const std::string cap = TerminalSafe(plans::CapText(figures.Cap, unit));
        out += Line("Used", amount(figures.Used) + " of " + cap + (status.Over() ? ", over the cap" : ""));
        out += Line("Remaining", amount(figures.Remaining));
        out += Line("Days left", std::to_string(figures.DaysLeft) + ", today included");
        out += Line("Daily allowance", amount(figures.DailyAllowance));
        // Where the cycle ends up by the end of its last day, the day its own line names: the reset is
        // the instant after it.
        const std::string lastDay = LastDate(status.Cycle);
        const auto projection = [&](const std::optional<std::uint64_t>& at) {
            if (!at)
                return std::string("not known yet");
            return amount(*at) + " by " + lastDay + (*at > figures.Cap ? ", over the cap" : "");
        };
        out += Line("At the cycle's rate", projection(figures.AtCycleRate));
        out += Line("At the last 7 days' rate", projection(figures.AtWeekRate));
        out += Line("Cycle", Date(status.Cycle.Start) + " to " + lastDay);
        if (status.Usage.Gaps)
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
    for (const std::string& problem : read.Problems)
        env.error("tarvimo: " + TerminalSafe(problem) + "\n");
    if (read.Plans.empty()) {
        env.error("tarvimo: no data plan is set; add one on the window's Settings page" +
                  (options.settingsPath.empty()
                       ? std::string()
                       : " or as a [Plan1] section in " + TerminalSafe(options.settingsPath)) +
                  "\n");
        return kPlanNone;
    }
    std::vector<plans::Plan> plans;
    for (const plans::Plan& plan : read.Plans)
        if (!options.name || *options.name == plan.Name)
            plans.push_back(plan);
    if (plans.empty()) {
        env.error("tarvimo: there is no plan named " + TerminalQuoted(*options.name) + "\n");
        return kPlanNotFound;
    }
    LedgerView view = OpenLedgerView(options.ledgerPath);
    if (view.Store == nullptr) {
        if (view.Status.State == LedgerState::Missing)
            env.error("tarvimo: there is no usage history at " + TerminalSafe(options.ledgerPath) +
                      " to figure the plans from; it is kept while \"Keep a usage history on this "
                      "computer\" is ticked on the History page\n");
        else
            env.error("tarvimo: " + TerminalSafe(view.Status.Text) + "\n");
        return kPlanNone;
    }
    std::vector<PlanStatus> statuses;
    try {
        for (const plans::Plan& plan : plans)
            statuses.push_back(ReadPlanStatus(*view.Store, plan, options.now));
    } catch (const sqlite::Error& error) {
        env.error("tarvimo: the usage history in " + TerminalSafe(options.ledgerPath) + " cannot be read (" +
                  TerminalSafe(error.what()) + ")\n");
        return kPlanNone;
    }
    if (view.Status.State == LedgerState::NewerVersion)
        env.error("tarvimo: " + TerminalSafe(view.Status.Text) + "\n");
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
