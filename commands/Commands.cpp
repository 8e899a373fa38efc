#include "Commands.h"

#include "CommandLine.h"
#include "MetricsCommand.h"
#include "PlanCommand.h"
#include "ProgramsCommand.h"
#include "RecordCommand.h"
#include "UsageCommand.h"
#include "base/ExitStatus.h"

namespace tarvimo::commands {

namespace {

constexpr std::string_view kJson = "--json";
constexpr std::string_view kInterface = "--interface";
constexpr std::string_view kName = "--name";
constexpr std::string_view kInterval = "--interval";
constexpr std::string_view kMetricsFile = "--metrics-file";

constexpr std::string_view kFigureOptions[] = {kJson, kInterface};
constexpr std::string_view kPlanOptions[] = {kJson, kName};
constexpr std::string_view kMetricsOptions[] = {kMetricsFile};
constexpr std::string_view kProgramsOptions[] = {kJson, kInterval};

// --help and --version, the way a terminal user or a packaging script expects them.
int HelpMain(const Arguments&, CommandEnvironment& environment) {
    return environment.WriteAll(HelpText(), ExitDone);
}

int VersionMain(const Arguments&, CommandEnvironment& environment) {
    return environment.WriteAll("tarvimo " TARVIMO_VERSION "\n", ExitDone);
}

constexpr CommandRow kCommands[] = {
    {Command::Help,
     "--help",
     {},
     "--help | --version",
     "  -h, --help        show this help and exit\n",
     HelpMain},
    {Command::Version, "--version", {}, "", "  --version         show the version and exit\n", VersionMain},
    {Command::Snapshot, "--snapshot", kFigureOptions, "--snapshot [--json] [--interface NAME]",
     "  --snapshot        no window: read the interface table twice, one second apart,\n"
     "                    print every interface's figures and exit\n",
     SnapshotMain},
    {Command::Watch, "--watch", kFigureOptions, "--watch [--json] [--interface NAME]",
     "  --watch           no window: print the figures once a second until interrupted\n", WatchMain},
    {Command::Usage, "--usage", kFigureOptions, "--usage [--interface NAME] [--json]",
     "  --usage           no window: print the usage history (today, yesterday, this and\n"
     "                    last month, the last 31 days and 12 months) and exit\n",
     UsageMain},
    {Command::Record, "--record", kMetricsOptions, "--record [--metrics-file PATH]",
     "  --record          no window: keep the usage history, reading the interface\n"
     "                    table once a second, until SIGTERM, SIGINT or SIGHUP; waits\n"
     "                    while another Tarvimo keeps it, and takes over when it ends.\n"
     "                    The history must be on (the window's History page).\n",
     RecordMain},
    {Command::Plan, "--plan", kPlanOptions, "--plan [--name NAME] [--json]",
     "  --plan            no window: print each data plan's figures for its billing\n"
     "                    cycle (used, cap, remaining, days left, daily allowance,\n"
     "                    projections) from the usage history and exit\n",
     PlanMain},
    {Command::Metrics, "--metrics", kMetricsOptions, "--metrics [--metrics-file PATH]",
     "  --metrics         no window: print the usage history and the plans in the\n"
     "                    Prometheus text format and exit\n",
     MetricsMain},
    {Command::Programs, "--programs", kProgramsOptions, "--programs [--json] [--interval SECONDS]",
     "  --programs        no window: print which programs use the network (TCP,\n"
     "                    per program, app or user, and what is not attributed to\n"
     "                    any) after each interval until interrupted; no root needed\n",
     ProgramsMain},
};

const OptionRow kOptions[] = {
    {kJson, &Arguments::json, nullptr, "",
     "  --json            with --snapshot, --watch, --usage, --plan or --programs: JSON\n"
     "                    instead of a table (one document per line with --watch and\n"
     "                    --programs)\n"},
    {kInterface, nullptr, &Arguments::interface, "the name of an interface",
     "  --interface NAME  with --snapshot, --watch or --usage: only the interface NAME;\n"
     "                    also --interface=NAME. NAME is taken as it stands, even when\n"
     "                    it starts with a dash.\n"},
    {kName, nullptr, &Arguments::name, "the name of a plan",
     "  --name NAME       with --plan: only the plan NAME; also --name=NAME\n"},
    {kInterval, nullptr, &Arguments::intervalGiven, "a number of seconds",
     "  --interval SECONDS\n"
     "                    with --programs: whole seconds between readings, 1 to 3600\n"
     "                    (default 1); also --interval=SECONDS\n"},
    {kMetricsFile, nullptr, &Arguments::metricsFile, "the path of a file",
     "  --metrics-file PATH\n"
     "                    alone or with --metrics: write the metrics to PATH, replacing\n"
     "                    it in one step; with --record: rewrite PATH once a minute and\n"
     "                    at the end. Also --metrics-file=PATH.\n"},
};

// The window's lines, and what is said of every command.
constexpr std::string_view kWindowSynopsis = "Usage: tarvimo [--tray]\n";
constexpr std::string_view kSynopsisIndent = "       tarvimo ";
constexpr std::string_view kAbout =
    "Shows the traffic of this computer's network interfaces in a window, sampled\n"
    "once a second: per second, peak, average and total, for download and upload.\n"
    "\n";
constexpr std::string_view kTrayHelp =
    "  --tray            start with the window hidden and its item in the panel's\n"
    "                    tray (the window shows where no tray is); closing the\n"
    "                    window then hides it to the tray\n";
constexpr std::string_view kRules =
    "\n"
    "One command at a time, with its options before or after it and each option\n"
    "given once; a command refuses any other argument. Without a command the window\n"
    "opens (--tray: hidden in the tray), and any other argument is refused alike;\n"
    "--metrics-file alone is --metrics.\n"
    "\n"
    "JSON fields: timestamp, interfaces: name, index, description, hardware_address,\n"
    "speed_bps, up, ipv4, rx_bytes, tx_bytes, rx_bytes_per_second,\n"
    "tx_bytes_per_second; of --programs: time, interval, reports_closing, programs:\n"
    "kind, key, name, uid, pid, open_sockets, received, sent, received_total,\n"
    "sent_total, payload_received_total, payload_sent_total, and not_attributed\n"
    "(see man tarvimo).\n"
    "\n"
    "Exit status, of every command:\n"
    "  0  done; --watch or --programs interrupted, or the reader of the output\n"
    "     went away\n"
    "  1  nothing to read: the interface table or the usage history (or, for\n"
    "     the window, no display, or its module cannot be loaded)\n"
    "  2  a command line not understood, or an interface that is not there\n"
    "  3  the output could not be written\n"
    "     (--record: the last counts could not be written to the usage history)\n"
    "  4  --record: the usage history is switched off\n"
    "  5  --plan: a plan has used its cap\n"
    "  6  --plan: a plan is projected to go over its cap (5 wins)\n"
    "  --plan with no plan set, or without a usage history, exits with 1;\n"
    "  with a --name that no plan has, with 2.\n";

} // namespace

std::span<const CommandRow> CommandTable() {
    return kCommands;
}

std::span<const OptionRow> OptionTable() {
    return kOptions;
}

const CommandRow* FindCommand(Command command) {
    for (const CommandRow& row : kCommands) {
        if (row.command == command)
            return &row;
    }
    return nullptr;
}

const CommandRow* FindCommand(std::string_view word) {
    for (const CommandRow& row : kCommands) {
        if (row.word == word)
            return &row;
    }
    return nullptr;
}

std::string UsageText() {
    std::string text(kWindowSynopsis);
    for (const CommandRow& row : kCommands) {
        if (!row.synopsis.empty())
            text.append(kSynopsisIndent).append(row.synopsis).append("\n");
    }
    return text;
}

std::string HelpText() {
    std::string text = UsageText();
    text.append(kAbout).append(kTrayHelp);
    for (const CommandRow& row : kCommands)
        text.append(row.help);
    for (const OptionRow& option : kOptions)
        text.append(option.help);
    return text.append(kRules);
}

} // namespace tarvimo::commands
