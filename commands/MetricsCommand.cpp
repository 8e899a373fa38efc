#include "MetricsCommand.h"

#include "base/Files.h"
#include "base/TextOut.h"
#include "plans/PlanStatus.h"
#include "plans/Plans.h"
#include "settings/Settings.h"
#include "usage/LedgerPath.h"
#include "usage/UsageRecorder.h"

#include <chrono>
#include <map>
#include <vector>

namespace tarvimo::commands {

using namespace usage;
using namespace plans;

namespace {

struct Family {
    std::string Help;
    std::string Type;
    std::map<std::string, std::string> Samples; // labels ("" or {...}) to value, sorted by labels
};

// Families by name, so that the text comes out sorted whatever order they are filled in.
class Exposition {
public:
    void Add(const std::string& name, const std::string& help, const std::string& type,
             const std::string& labels, const std::string& value) {
        Family& family = families_[name];
        family.Help = help;
        family.Type = type;
        family.Samples[labels] = value;
    }

    std::string Text() const {
        std::string out;
        for (const auto& [name, family] : families_) {
            out += "# HELP " + name + " " + family.Help + "\n# TYPE " + name + " " + family.Type + "\n";
            for (const auto& [labels, value] : family.Samples)
                out += name + labels + " " + value + "\n";
        }
        return out;
    }

private:
    std::map<std::string, Family> families_;
};

std::string Labels(std::initializer_list<std::pair<const char*, std::string>> labels) {
    std::string out;
    for (const auto& [name, value] : labels) {
        out += out.empty() ? '{' : ',';
        out += name;
        out += '=';
        out += MetricLabelQuoted(value);
    }
    return out.empty() ? out : out + "}";
}

void AddPlan(Exposition& metrics, const PlanStatus& status) {
    const std::string plan = Labels({{"plan", status.Plan.Name}});
    const PlanFigures& figures = status.Figures;
    const auto number = [](auto value) {
        return std::to_string(value);
    };
    metrics.Add("tarvimo_plan_used_bytes", "Octets a data plan counted in its billing cycle so far.", "gauge",
                plan, number(figures.Used));
    metrics.Add("tarvimo_plan_cap_bytes", "A data plan's cap in octets.", "gauge", plan, number(figures.Cap));
    metrics.Add("tarvimo_plan_remaining_bytes", "Octets left before a data plan's cap, 0 once over it.",
                "gauge", plan, number(figures.Remaining));
    metrics.Add(
        "tarvimo_plan_daily_allowance_bytes",
        "Octets a data plan allows each day left in its cycle, today included, to stay under its cap.",
        "gauge", plan, number(figures.DailyAllowance));
    const auto projected = [&](const char* rate, const std::optional<std::uint64_t>& value) {
        if (value)
            metrics.Add(
                "tarvimo_plan_projected_bytes",
                "Octets a data plan reaches by the end of its cycle at the cycle's or the last 7 days' "
                "rate; absent while not known.",
                "gauge", Labels({{"plan", status.Plan.Name}, {"rate", rate}}), number(*value));
    };
    projected("cycle", figures.AtCycleRate);
    projected("week", figures.AtWeekRate);
    metrics.Add("tarvimo_plan_cycle_start_seconds", "When a data plan's billing cycle began, as a Unix time.",
                "gauge", plan, number(status.Cycle.Start));
    metrics.Add("tarvimo_plan_cycle_end_seconds", "When a data plan's billing cycle ends, as a Unix time.",
                "gauge", plan, number(status.Cycle.End));
    metrics.Add(
        "tarvimo_plan_gaps",
        "1 when the usage history was not kept for part of the cycle, so that the figures say too little.",
        "gauge", plan, status.Usage.Gaps ? "1" : "0");
}

} // namespace

std::string MetricsText(const MetricsOptions& options) {
    Exposition metrics;
    metrics.Add("tarvimo_build_info", "The version of Tarvimo that wrote these metrics.", "gauge",
                Labels({{"version", options.version}}), "1");
    LedgerView view = OpenLedgerView(options.ledgerPath);
    bool readable = view.Store != nullptr;
    if (readable) {
        // Figures are only written whole: a ledger that fails halfway is said to be unreadable.
        Exposition figures = metrics;
        try {
            for (const InterfaceTotal& total : view.Store->Totals()) {
                const std::string device = Labels({{"device", total.Name}});
                figures.Add("tarvimo_receive_bytes_total",
                            "Octets received, as far as the usage history holds.", "counter", device,
                            std::to_string(total.Rx));
                figures.Add("tarvimo_transmit_bytes_total", "Octets sent, as far as the usage history holds.",
                            "counter", device, std::to_string(total.Tx));
            }
            if (!options.settingsPath.empty()) {
                for (const plans::Plan& plan : plans::ReadPlans(options.settingsPath).Plans)
                    AddPlan(figures, ReadPlanStatus(*view.Store, plan, options.now));
            }
            metrics = figures;
        } catch (const sqlite::Error&) {
            readable = false;
        }
    }
    metrics.Add("tarvimo_ledger_readable",
                "1 when the usage history could be read, 0 when there is none or it "
                "cannot be read.",
                "gauge", "", readable ? "1" : "0");
    return metrics.Text();
}

bool WriteMetricsFile(const std::string& path, const std::string& text, std::string& error) {
    return ReplaceFile(path, text, 0644, error);
}

int RunMetrics(const MetricsOptions& options, CommandEnvironment& env) {
    const std::string text = MetricsText(options);
    if (options.file) {
        std::string error;
        if (WriteMetricsFile(*options.file, text, error))
            return kExitDone;
        env.error("tarvimo: the metrics were not written: " + TerminalSafe(error) + "\n");
        return kExitNotWritten;
    }
    return env.WriteAll(text, kExitDone);
}

int MetricsMain(const Arguments& arguments, CommandEnvironment& environment) {
    const MetricsOptions options{UsageLedgerPath(), settings::SettingsPath(), TARVIMO_VERSION,
                                 std::chrono::system_clock::now(), arguments.metricsFile};
    return RunMetrics(options, environment);
}

} // namespace tarvimo::commands
