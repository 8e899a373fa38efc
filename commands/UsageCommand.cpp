#include "UsageCommand.h"

#include "base/TextOut.h"
#include "settings/Settings.h"
#include "usage/LedgerPath.h"
#include "usage/UsageRecorder.h"
#include "usage/UsageReport.h"

#include <chrono>
#include <clocale>

namespace tarvimo::commands {

using namespace usage;

namespace {

std::string Number(std::uint64_t value) {
    return std::to_string(value);
}

void JsonAmount(JsonWriter& json, const Amount& amount) {
    json.Key("rx").Number(amount.rx).Key("tx").Number(amount.tx);
}

std::string Json(const std::vector<UsageReport>& reports) {
    std::string out;
    JsonWriter json(out);
    json.BeginObject().Key("interfaces").BeginArray();
    for (const UsageReport& report : reports) {
        json.BeginObject().Key("name").String(report.name).Key("days").BeginArray();
        for (const DayUsage& day : report.days) {
            json.BeginObject().Key("date").String(day.date);
            JsonAmount(json, day.usage);
            json.EndObject();
        }
        json.EndArray().Key("months").BeginArray();
        for (const MonthUsage& month : report.months) {
            json.BeginObject().Key("month").String(month.month);
            JsonAmount(json, month.usage);
            json.EndObject();
        }
        json.EndArray().Key("total").BeginObject();
        JsonAmount(json, report.total);
        json.EndObject().Key("closed_spans").BeginArray();
        for (const CreditedSpan& span : report.spans) {
            json.BeginObject()
                .Key("from")
                .Number(std::int64_t{span.span.from})
                .Key("to")
                .Number(std::int64_t{span.span.to})
                .Key("credited_date")
                .String(span.date)
                .Key("credited_month")
                .String(span.month);
            JsonAmount(json, {span.span.rx, span.span.tx});
            json.EndObject();
        }
        json.EndArray().EndObject();
    }
    json.EndArray().EndObject();
    return out + "\n";
}

// " [1]", " [1,3]": which of the interface's closed spans a figure includes, numbered from 1.
std::string Marks(const UsageReport& report, const std::string& label) {
    const std::vector<std::size_t> spans = SpansCreditedTo(report, label);
    std::string out;
    for (const std::size_t i : spans)
        out += (out.empty() ? " [" : ",") + Number(i + 1);
    return out.empty() ? out : out + "]";
}

std::string Row(const std::string& label, const Amount& amount, const NumberSeparators& separators,
                const std::string& marks = {}) {
    return "  " + PadToColumns(label, 12, false) +
           PadToColumns(FormatBytes(amount.rx, separators), 14, true) +
           PadToColumns(FormatBytes(amount.tx, separators), 14, true) +
           PadToColumns(FormatBytes(amount.Total(), separators), 14, true) + marks + "\n";
}

std::string Table(const std::vector<UsageReport>& reports, const NumberSeparators& localeSeparators) {
    // A locale's separators are outside text too.
    const NumberSeparators separators = TerminalSafe(localeSeparators);
    std::string out;
    const std::string heading = "  " + PadToColumns("", 12, false) + PadToColumns("Received", 14, true) +
                                PadToColumns("Sent", 14, true) + PadToColumns("Total", 14, true) + "\n";
    for (const UsageReport& report : reports) {
        if (!out.empty())
            out += "\n";
        out += "Interface " + TerminalSafe(report.name) + "\n" + heading;
        out += Row("Today", report.today, separators, Marks(report, report.todayDate)) +
               Row("Yesterday", report.yesterday, separators, Marks(report, report.yesterdayDate)) +
               Row("This month", report.thisMonth, separators, Marks(report, report.thisMonthLabel)) +
               Row("Last month", report.lastMonth, separators, Marks(report, report.lastMonthLabel)) +
               Row("All kept", report.total, separators);
        out += report.days.size() < kReportDays ? "\n  Days since the history began\n" : "\n  Last 31 days\n";
        for (const DayUsage& day : report.days)
            out += Row(day.date, day.usage, separators, Marks(report, day.date));
        out += report.months.size() < kReportMonths ? "\n  Months since the history began\n"
                                                    : "\n  Last 12 months\n";
        for (const MonthUsage& month : report.months)
            out += Row(month.month, month.usage, separators, Marks(report, month.month));
        if (!report.spans.empty())
            out += "\n";
        for (std::size_t i = 0; i < report.spans.size(); ++i)
            out += "  [" + Number(i + 1) + "] includes " + ClosedSpanText(report.spans[i].span, separators) +
                   "\n";
    }
    return out;
}

} // namespace

int RunUsage(const UsageOptions& options, CommandEnvironment& env) {
    LedgerView view = OpenLedgerView(options.ledgerPath);
    if (view.store == nullptr) {
        if (view.status.state == LedgerState::Missing)
            env.error("tarvimo: there is no usage history at " + TerminalSafe(options.ledgerPath) +
                      "; it is kept while \"Keep a usage history on this computer\" is ticked on the "
                      "History page\n");
        else
            env.error("tarvimo: " + TerminalSafe(view.status.text) + "\n");
        return kUsageNoLedger;
    }
    std::vector<UsageReport> reports;
    try {
        const std::vector<InterfaceTotal> totals = view.store->Totals();
        for (const InterfaceTotal& row : totals)
            if (!options.interface || *options.interface == row.name)
                reports.push_back(ReadReport(*view.store, row.name, options.now, options.monthStartDay));
    } catch (const sqlite::Error& error) {
        env.error("tarvimo: the usage history in " + TerminalSafe(options.ledgerPath) + " cannot be read (" +
                  TerminalSafe(error.what()) + ")\n");
        return kUsageNoLedger;
    }
    if (options.interface && reports.empty()) {
        env.error("tarvimo: the usage history has nothing for the interface " +
                  TerminalSafe(*options.interface) + "\n");
        return kUsageNoInterface;
    }
    if (view.status.state == LedgerState::NewerVersion)
        env.error("tarvimo: " + TerminalSafe(view.status.text) + "\n");
    const std::string text = options.json ? Json(reports) : Table(reports, options.separators);
    return env.WriteAll(text, kUsageShown);
}

int UsageMain(const Arguments& arguments, CommandEnvironment& environment) {
    UsageOptions options;
    options.json = arguments.json;
    options.interface = arguments.interface;
    std::setlocale(LC_ALL, "");
    options.separators = SeparatorsFromCLocale();
    options.ledgerPath = UsageLedgerPath();
    options.now = std::chrono::system_clock::now();
    if (const std::string settings = settings::SettingsPath(); !settings.empty()) {
        const settings::Settings read = settings::Settings::Read(settings);
        options.monthStartDay = read.monthStartsOn;
        // One that is there but cannot be read (a folder, a device, too large) gives the defaults.
        if (!read.problem.empty())
            environment.error("tarvimo: " + TerminalSafe(read.problem) +
                              "; months are taken to start on day " + std::to_string(options.monthStartDay) +
                              "\n");
    }
    return RunUsage(options, environment);
}

} // namespace tarvimo::commands
