// tarvimo: the window, or the interface table's figures and the usage history on standard output. The
// commands that need no window are answered here, by a program that does not load Qt: a status bar that
// starts one every second, or keeps one running, pays for the figures alone. The window lives in a module of
// its own, loaded only when it is wanted.
#include "base/ExitStatus.h"
#include "base/TextOut.h"
#include "cli/Arguments.h"
#include "cli/CommandLine.h"
#include "cli/Pacing.h"
#include "cli/ProgramsCommand.h"
#include "iphelper/linux/LinuxInterfaceSource.h"
#include "ledger/DesktopNotifier.h"
#include "ledger/MetricsCommand.h"
#include "ledger/PlanCommand.h"
#include "ledger/RecordCommand.h"
#include "ledger/UsageCommand.h"
#include "ledger/UsageRecorder.h"
#include "settings/Settings.h"
#include "ui/WindowMain.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace {

constexpr char kUsageText[] =
    "Usage: tarvimo [--tray]\n"
    "       tarvimo --help | --version\n"
    "       tarvimo --snapshot [--json] [--interface NAME]\n"
    "       tarvimo --watch [--json] [--interface NAME]\n"
    "       tarvimo --usage [--interface NAME] [--json]\n"
    "       tarvimo --record [--metrics-file PATH]\n"
    "       tarvimo --plan [--name NAME] [--json]\n"
    "       tarvimo --metrics [--metrics-file PATH]\n"
    "       tarvimo --programs [--json] [--interval SECONDS]\n"
    "Shows the traffic of this computer's network interfaces in a window, sampled\n"
    "once a second: per second, peak, average and total, for download and upload.\n"
    "\n"
    "  --tray            start with the window hidden and its item in the panel's\n"
    "                    tray (the window shows where no tray is); closing the\n"
    "                    window then hides it to the tray\n"
    "  --help            show this help and exit\n"
    "  --version         show the version and exit\n"
    "  --snapshot        no window: read the interface table twice, one second apart,\n"
    "                    print every interface's figures and exit\n"
    "  --watch           no window: print the figures once a second until interrupted\n"
    "  --usage           no window: print the usage history (today, yesterday, this and\n"
    "                    last month, the last 31 days and 12 months) and exit\n"
    "  --record          no window: keep the usage history, reading the interface\n"
    "                    table once a second, until SIGTERM, SIGINT or SIGHUP; waits\n"
    "                    while another Tarvimo keeps it, and takes over when it ends.\n"
    "                    The history must be on (the window's History page).\n"
    "  --plan            no window: print each data plan's figures for its billing\n"
    "                    cycle (used, cap, remaining, days left, daily allowance,\n"
    "                    projections) from the usage history and exit\n"
    "  --metrics         no window: print the usage history and the plans in the\n"
    "                    Prometheus text format and exit\n"
    "  --programs        no window: print which programs use the network (TCP,\n"
    "                    per program, app or user, and what is not attributed to\n"
    "                    any) after each interval until interrupted; no root needed\n"
    "  --json            with --snapshot, --watch, --usage, --plan or --programs: JSON\n"
    "                    instead of a table (one document per line with --watch and\n"
    "                    --programs)\n"
    "  --interface NAME  with --snapshot, --watch or --usage: only the interface NAME;\n"
    "                    also --interface=NAME. NAME is taken as it stands, even when\n"
    "                    it starts with a dash.\n"
    "  --name NAME       with --plan: only the plan NAME; also --name=NAME\n"
    "  --interval SECONDS\n"
    "                    with --programs: whole seconds between readings, 1 to 3600\n"
    "                    (default 1); also --interval=SECONDS\n"
    "  --metrics-file PATH\n"
    "                    alone or with --metrics: write the metrics to PATH, replacing\n"
    "                    it in one step; with --record: rewrite PATH once a minute and\n"
    "                    at the end. Also --metrics-file=PATH.\n"
    "\n"
    "One command at a time, with its options before or after it and each option\n"
    "given once; a command refuses any other argument. Without a command the window\n"
    "opens (--tray: hidden in the tray) and ignores the arguments it does not know,\n"
    "and --json, --interface and --name; --metrics-file alone is --metrics.\n"
    "\n"
    "JSON fields: timestamp, interfaces: name, index, description, hardware_address,\n"
    "speed_bps, up, ipv4, rx_bytes, tx_bytes, rx_bytes_per_second,\n"
    "tx_bytes_per_second; of --programs: time, interval, reportsClosing, programs:\n"
    "kind, key, name, uid, pid, received, sent, receivedTotal, sentTotal,\n"
    "payloadReceivedTotal, payloadSentTotal, and notAttributed (see man tarvimo).\n"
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

// The window's module, found from where this program itself is: the same relative place as in the build
// tree, whatever the prefix it was installed into. Nothing from the environment chooses the file that is
// loaded.
std::optional<std::string> WindowModulePath(std::string& error) {
    std::string path(4096, '\0');
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) {
        error = length < 0 ? std::strerror(errno) : "the program's own path is too long";
        return std::nullopt;
    }
    path.resize(static_cast<std::size_t>(length));
    path.resize(path.rfind('/') + 1);
    return path + TARVIMO_WINDOW_MODULE;
}

// Whether a window can be shown at all. Without a display Qt would end the program with an abort and a
// message about reinstalling it; a session over ssh or a service deserves a plain answer instead. A
// platform named in QT_QPA_PLATFORM other than X11 or Wayland (offscreen, vnc) is taken at its word.
bool DisplayFound() {
    const auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value != nullptr && value[0] != '\0';
    };
    if (const char* platform = std::getenv("QT_QPA_PLATFORM"); platform != nullptr && platform[0] != '\0') {
        const std::string_view named(platform);
        if (named.find("xcb") == std::string_view::npos && named.find("wayland") == std::string_view::npos)
            return true;
    }
    if (set("DISPLAY") || set("WAYLAND_DISPLAY") || set("WAYLAND_SOCKET"))
        return true;
    // Wayland's client library falls back to the first socket of the user's runtime folder.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return runtime != nullptr && runtime[0] == '/' &&
           access((std::string(runtime) + "/wayland-0").c_str(), F_OK) == 0;
}

int RunWindow(const tarvimo::cli::Arguments& arguments, char* program) {
    std::string error;
    const std::optional<std::string> path = WindowModulePath(error);
    if (!path) {
        std::fprintf(stderr, "tarvimo: cannot find the window's module: %s\n", error.c_str());
        return tarvimo::kExitNothingToRead;
    }
    // Never closed: the window's libraries stay until the process ends, as linked ones would.
    void* module = dlopen(path->c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        std::fprintf(stderr, "tarvimo: cannot load the window: %s\n", dlerror());
        return tarvimo::kExitNothingToRead;
    }
    const auto windowMain = reinterpret_cast<TarvimoWindowMain>(dlsym(module, kWindowMainSymbol));
    if (windowMain == nullptr) {
        std::fprintf(stderr, "tarvimo: %s is not the window's module\n", path->c_str());
        return tarvimo::kExitNothingToRead;
    }
    return windowMain(arguments, program);
}

// --usage: the usage history, with the month start day the window's settings give.
int AnswerUsage(const tarvimo::cli::Arguments& arguments) {
    tarvimo::ledger::UsageCommandOptions options;
    options.Json = arguments.json;
    options.Interface = arguments.interface;
    std::setlocale(LC_ALL, "");
    options.Separators = tarvimo::SeparatorsFromCLocale();
    options.LedgerPath = tarvimo::ledger::UsageLedgerPath();
    options.Now = std::chrono::system_clock::now();
    if (const std::string settings = tarvimo::settings::SettingsPath(); !settings.empty())
        options.MonthStartDay = tarvimo::settings::Settings::Read(settings).MonthStartsOn;
    return tarvimo::ledger::RunUsageCommand(options, stdout, stderr);
}

// --plan: the data plans' figures from the ledger.
int AnswerPlan(const tarvimo::cli::Arguments& arguments) {
    tarvimo::ledger::PlanCommandOptions options;
    options.Json = arguments.json;
    options.Name = arguments.name;
    std::setlocale(LC_ALL, "");
    options.Separators = tarvimo::SeparatorsFromCLocale();
    options.LedgerPath = tarvimo::ledger::UsageLedgerPath();
    options.SettingsPath = tarvimo::settings::SettingsPath();
    options.Now = std::chrono::system_clock::now();
    return tarvimo::ledger::RunPlanCommand(options, stdout, stderr);
}

// --metrics: the ledger and the plans for a metrics collector. The text format has no locale.
int AnswerMetrics(const tarvimo::cli::Arguments& arguments) {
    const tarvimo::ledger::MetricsOptions options{tarvimo::ledger::UsageLedgerPath(),
                                                  tarvimo::settings::SettingsPath(), TARVIMO_VERSION,
                                                  std::chrono::system_clock::now()};
    return tarvimo::ledger::RunMetricsCommand(options, arguments.metricsFile, stdout, stderr);
}

// --record: the usage ledger without a window, until a signal asks it to write and end.
int Record(const tarvimo::cli::Arguments& arguments) {
    tarvimo::cli::StopOnSignals({SIGTERM, SIGINT, SIGHUP});
    tarvimo::LinuxInterfaceSource source;
    tarvimo::cli::MonotonicPacer pacer;
    pacer.Start();
    tarvimo::ledger::DesktopNotifier notifier;
    // What follows the options in the environment is moved in or set afterwards, never made where it could
    // throw: GCC 12 at -O3 takes the cleanup of a half-made environment to destroy the options unmade.
    tarvimo::NumberSeparators separators = tarvimo::SeparatorsFromCLocale();
    tarvimo::ledger::RecordEnvironment environment{
        .source = source,
        .error = [](std::string_view line) { std::fwrite(line.data(), 1, line.size(), stderr); },
        .waitForNextSecond = [&pacer] { return pacer.WaitForNextSecond(); },
        .settingsPath = tarvimo::settings::SettingsPath(),
        .ledgerPath = tarvimo::ledger::UsageLedgerPath(),
        .bootId = tarvimo::settings::ReadBootId(),
        .separators = std::move(separators),
    };
    environment.metricsPath = arguments.metricsFile.value_or("");
    environment.version = TARVIMO_VERSION;
    environment.notifier = &notifier;
    return tarvimo::ledger::RunRecord(environment);
}

// --help and --version, the way a terminal user or a packaging script expects them.
int Answer(const char* text) {
    // A full disk or a closed pipe must show in the exit status.
    const bool written = std::fputs(text, stdout) >= 0 && std::fflush(stdout) == 0;
    return written ? tarvimo::kExitDone : tarvimo::kExitNotWritten;
}

} // namespace

int main(int argc, char** argv) {
    using tarvimo::cli::Command;
    const std::variant<tarvimo::cli::Arguments, std::string> parsed =
        tarvimo::cli::ParseArguments(argc, argv);
    if (const std::string* problem = std::get_if<std::string>(&parsed)) {
        std::fprintf(stderr, "tarvimo: %s\nTry 'tarvimo --help' for more.\n", problem->c_str());
        return tarvimo::kExitNotUnderstood;
    }
    const tarvimo::cli::Arguments& arguments = std::get<tarvimo::cli::Arguments>(parsed);
    char programName[] = "tarvimo";
    char* program = argc > 0 && argv[0] != nullptr ? argv[0] : programName;
    switch (arguments.command) {
    case Command::Help:
        return Answer(kUsageText);
    case Command::Version:
        return Answer("tarvimo " TARVIMO_VERSION "\n");
    // The figures and the history on standard output: no display, and no Qt loaded.
    case Command::Snapshot:
    case Command::Watch:
        return tarvimo::cli::Main(arguments);
    case Command::Usage:
        return AnswerUsage(arguments);
    case Command::Record:
        return Record(arguments);
    case Command::Plan:
        return AnswerPlan(arguments);
    case Command::Metrics:
        return AnswerMetrics(arguments);
    case Command::Programs:
        return tarvimo::cli::ProgramsMain(arguments);
    case Command::Window:
        if (!DisplayFound()) {
            std::fputs(
                "tarvimo: no display was found (neither DISPLAY nor WAYLAND_DISPLAY is set), so the "
                "window cannot open.\nWithout a display, tarvimo --snapshot, --watch and --usage print "
                "the figures, and tarvimo --record keeps the usage history; see tarvimo --help.\n",
                stderr);
            return tarvimo::kExitNothingToRead;
        }
        break;
    }
    return RunWindow(arguments, program);
}
