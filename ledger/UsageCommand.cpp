#include "UsageCommand.h"

#include "UsageRecorder.h"
#include "UsageReport.h"
#include "traffic/TextOut.h"

#include <cstring>
#include <string_view>

namespace tarvimo::ledger {

namespace {

std::string Number(std::uint64_t value) {
    return std::to_string(value);
}

std::string JsonAmount(const Amount& amount) {
    return "\"rx\":" + Number(amount.Rx) + ",\"tx\":" + Number(amount.Tx);
}

std::string JsonSpans(const UsageReport& report) {
    std::string out = "\"closed_spans\":[";
    for (std::size_t i = 0; i < report.Spans.size(); ++i) {
        const CreditedSpan& span = report.Spans[i];
        out += (i > 0 ? ",{\"from\":" : "{\"from\":") + std::to_string(span.Span.From) +
               ",\"to\":" + std::to_string(span.Span.To) + ",\"credited_date\":\"" + span.Date +
               "\",\"credited_month\":\"" + span.Month + "\"," + JsonAmount({span.Span.Rx, span.Span.Tx}) +
               "}";
    }
    return out + "]";
}

std::string Json(const std::vector<UsageReport>& reports) {
    std::string out = "{\"interfaces\":[";
    for (std::size_t i = 0; i < reports.size(); ++i) {
        const UsageReport& report = reports[i];
        out += (i > 0 ? ",{\"name\":" : "{\"name\":") + JsonQuoted(report.Name) + ",\"days\":[";
        for (std::size_t d = 0; d < report.Days.size(); ++d)
            out += (d > 0 ? ",{\"date\":\"" : "{\"date\":\"") + report.Days[d].Date + "\"," +
                   JsonAmount(report.Days[d].Usage) + "}";
        out += "],\"months\":[";
        for (std::size_t m = 0; m < report.Months.size(); ++m)
            out += (m > 0 ? ",{\"month\":\"" : "{\"month\":\"") + report.Months[m].Month + "\"," +
                   JsonAmount(report.Months[m].Usage) + "}";
        out += "],\"total\":{" + JsonAmount(report.Total) + "}," + JsonSpans(report) + "}";
    }
    return out + "]}\n";
}

std::string Pad(const std::string& safeText, std::size_t width, bool right) {
    return PadToColumns(safeText, width, right);
}

// " [1]", " [1,3]": which of the interface's closed spans a figure includes, numbered from 1.
std::string Marks(const UsageReport& report, const std::string& label) {
    const std::vector<std::size_t> spans = SpansCreditedTo(report, label);
    std::string out;
    // An empty `out` marks the first entry: indexes 0 and 2 give " [1" and then ",3". With no
    // spans the result stays empty and the row gets no brackets.
    for (const std::size_t i : spans)
        out += (out.empty() ? " [" : ",") + Number(i + 1);
    return out.empty() ? out : out + "]";
}

std::string Row(const std::string& label, const Amount& amount, const NumberSeparators& separators,
                const std::string& marks = {}) {
    return "  " + Pad(label, 12, false) + Pad(FormatBytes(amount.Rx, separators), 14, true) +
           Pad(FormatBytes(amount.Tx, separators), 14, true) +
           Pad(FormatBytes(amount.Total(), separators), 14, true) + marks + "\n";
}

std::string Table(const std::vector<UsageReport>& reports, const NumberSeparators& localeSeparators) {
    // A locale's separators are outside text too.
    const NumberSeparators separators = TerminalSafe(localeSeparators);
    std::string out;
    const std::string heading = "  " + Pad("", 12, false) + Pad("Received", 14, true) +
                                Pad("Sent", 14, true) + Pad("Total", 14, true) + "\n";
    for (const UsageReport& report : reports) {
        if (!out.empty())
            out += "\n";
        out += "Interface " + TerminalSafe(report.Name) + "\n" + heading;
        out += Row("Today", report.Today, separators, Marks(report, report.TodayDate)) +
               Row("Yesterday", report.Yesterday, separators, Marks(report, report.YesterdayDate)) +
               Row("This month", report.ThisMonth, separators, Marks(report, report.ThisMonthLabel)) +
               Row("Last month", report.LastMonth, separators, Marks(report, report.LastMonthLabel)) +
               Row("All kept", report.Total, separators);
        out += report.Days.size() < kReportDays ? "\n  Days since the history began\n" : "\n  Last 31 days\n";
        for (const DayUsage& day : report.Days)
            out += Row(day.Date, day.Usage, separators, Marks(report, day.Date));
        out += report.Months.size() < kReportMonths ? "\n  Months since the history began\n"
                                                    : "\n  Last 12 months\n";
        for (const MonthUsage& month : report.Months)
            out += Row(month.Month, month.Usage, separators, Marks(report, month.Month));
        if (!report.Spans.empty())
            out += "\n";
        for (std::size_t i = 0; i < report.Spans.size(); ++i)
            out += "  [" + Number(i + 1) + "] includes " + ClosedSpanText(report.Spans[i].Span, separators) +
                   "\n";
    }
    return out;
}

} // namespace

int RunUsageCommand(const UsageCommandOptions& options, std::FILE* out, std::FILE* err) {
    LedgerView view = OpenLedgerView(options.LedgerPath);
    // A null store covers both a ledger that isn't there and one that SQLite could not open; the
    // two differ in message but share an exit status.
    if (view.Store == nullptr) {
        if (view.Status.State == LedgerState::Missing)
            std::fprintf(
                err,
                "tarvimo: there is no usage history at %s; it is kept while \"Keep a usage history on "
                "this computer\" is ticked on the History page\n",
                TerminalSafe(options.LedgerPath).c_str());
        else
            std::fprintf(err, "tarvimo: %s\n", TerminalSafe(view.Status.Text).c_str());
        return kUsageNoLedger;
    }
    std::vector<UsageReport> reports;
    try {
        const std::vector<InterfaceTotal> totals = view.Store->Totals();
        // Names are compared exactly and unescaped. Every report gets the same Now, so all
        // interfaces agree on which day is today even if midnight passes during the reading.
        for (const InterfaceTotal& row : totals)
            if (!options.Interface || *options.Interface == row.Name)
                reports.push_back(ReadReport(*view.Store, row.Name, options.Now, options.MonthStartDay));
    } catch (const sqlite::Error& error) {
        std::fprintf(err, "tarvimo: the usage history in %s cannot be read (%s)\n",
                     TerminalSafe(options.LedgerPath).c_str(), TerminalSafe(error.what()).c_str());
        return kUsageNoLedger;
    }
    // Only a named interface that matches nothing is an error. An empty ledger without a filter
    // goes on and gives an empty table or an empty interfaces array, with kUsageShown.
    if (options.Interface && reports.empty()) {
        std::fprintf(err, "tarvimo: the usage history has nothing for the interface %s\n",
                     TerminalSafe(*options.Interface).c_str());
        return kUsageNoInterface;
    }
    // A ledger from a newer version is still printed; the notice goes to `err`, so it can't spoil
    // JSON on `out`, and the exit status doesn't change.
    if (view.Status.State == LedgerState::NewerVersion)
        std::fprintf(err, "tarvimo: %s\n", TerminalSafe(view.Status.Text).c_str());
    const std::string text = options.Json ? Json(reports) : Table(reports, options.Separators);
    // fwrite may only fill the stream's buffer, so a full disk or a closed pipe can first show up
    // in fflush. For empty text fwrite returns 0, which equals the size and counts as written.
    const bool written =
        std::fwrite(text.data(), 1, text.size(), out) == text.size() && std::fflush(out) == 0;
    return written ? kUsageShown : kUsageWriteFailed;
}

} // namespace tarvimo::ledger
