// The built program's command line as a shell hands it over: each row runs the program as a child, with
// no display and a usage history of the test's own, and names the form of what it prints and its exit
// status. TARVIMO_PROGRAM in the environment runs the rows against another copy of the program.
#include "tests/support/CaseNames.h"
#include "tests/support/LedgerTestSupport.h"
#include "usage/WriterLock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace tarvimo::commands {
namespace {

using usage::UsageRecorder;
using usage::testing::Row;
using usage::testing::TempDir;

// What standard output holds when the program is done, told apart by its first bytes.
enum class Form {
    Help,          // the help text
    Version,       // one line: the name and the version
    Table,         // the figures as a table, from its header line
    Json,          // the figures as JSON documents
    UsageTable,    // the usage history as a table
    UsageJson,     // the usage history as one JSON document
    Metrics,       // the Prometheus text format
    PlanTable,     // the plans as a table
    PlanJson,      // the plans as one JSON document
    ProgramsTable, // the programs' traffic as a table
    ProgramsJson,  // the programs' traffic as JSON documents
    Nothing,       // nothing on standard output: the window, or an error (a line on standard error)
};

struct Ran {
    int status = -1; // the exit status, or 128 and the signal that ended the program
    std::string out;
    std::string err;
};

std::string Program() {
    const char* other = std::getenv("TARVIMO_PROGRAM");
    return other != nullptr && *other != '\0' ? other : TARVIMO_PROGRAM;
}

std::string ReadFrom(int fd) {
    std::string text;
    char chunk[4096];
    for (off_t at = 0;;) {
        const ssize_t got = pread(fd, chunk, sizeof chunk, at);
        if (got <= 0)
            return text;
        text.append(chunk, static_cast<std::size_t>(got));
        at += got;
    }
}

// Runs the program with `arguments` and `environment` (NAME=VALUE each; the test's own environment is not
// passed on). Its standard error goes to a file; its standard output too, or through a pipe that is
// closed once `lines` lines have come, as a reader that goes away: a --watch ends there; or into the
// file `outputFile` when one is named.
Ran RunProgram(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
               int lines = 0, const char* outputFile = nullptr) {
    Ran ran;
    const int err = memfd_create("err", MFD_CLOEXEC);
    if (err < 0)
        return ran;
    int out = -1;
    int pipeEnds[2] = {-1, -1};
    if (lines > 0) {
        if (pipe2(pipeEnds, O_CLOEXEC) != 0)
            return ran;
    } else if (outputFile != nullptr) {
        out = open(outputFile, O_WRONLY | O_CLOEXEC);
        if (out < 0)
            return ran;
    } else {
        out = memfd_create("out", MFD_CLOEXEC);
    }
    const std::string program = Program();
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& variable : environment)
        envp.push_back(const_cast<char*>(variable.c_str()));
    envp.push_back(nullptr);

    const pid_t child = fork();
    if (child == 0) {
        dup2(lines > 0 ? pipeEnds[1] : out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        // A program that never ends fails its row instead of holding up the suite; the alarm outlives
        // the exec.
        alarm(30);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    if (lines > 0) {
        close(pipeEnds[1]);
        char c = 0;
        while (lines > 0 && read(pipeEnds[0], &c, 1) == 1) {
            ran.out += c;
            lines -= c == '\n';
        }
        close(pipeEnds[0]);
    }
    int status = 0;
    if (child > 0 && waitpid(child, &status, 0) == child)
        ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (out >= 0) {
        if (outputFile == nullptr)
            ran.out = ReadFrom(out);
        close(out);
    }
    ran.err = ReadFrom(err);
    close(err);
    return ran;
}

struct ArgumentsCase : testing::NamedCase {
    std::vector<std::string> arguments;
    Form form;
    int status;
    std::string shows = {}; // on standard output, or at the start of standard error after "tarvimo: "
    bool history = false;   // a usage history is there to read
    int lines = 0;          // the reader goes away after so many lines (for --watch)
    std::string hides = {}; // not on standard output
    bool plans = false;     // the settings hold a plan named like an option
};

// A home of the test's own, with a usage history and plans when the case asks for them.
class ProgramHome : public ::testing::Test {
protected:
    // The usage history holds eth0 and an interface named like an option.
    void WriteHistory() {
        const std::string directory = state_ / "tarvimo";
        std::filesystem::create_directories(directory);
        UsageRecorder recorder(directory + "/usage.sqlite3", "boot");
        recorder.Cycle({Row("eth0", 2, 0, 0), Row("--help", 3, 0, 0)});
        recorder.Cycle({Row("eth0", 2, 1000, 2000), Row("--help", 3, 30, 40)});
        ASSERT_TRUE(recorder.Flush()) << recorder.Status().text;
    }

    void WritePlans() {
        std::filesystem::create_directories(home_ / "config/tarvimo");
        std::ofstream(home_ / "config/tarvimo/tarvimo.conf")
            << "[Plan1]\nName=--json\nCap=50 GB\nInterfaces=eth0\nResetDay=1\n";
    }

    // No display: a window opens on Qt's offscreen platform and ends after its first paint.
    std::vector<std::string> Environment() const {
        std::vector<std::string> environment = {"HOME=" + home_.Path(),
                                                "XDG_STATE_HOME=" + state_.Path(),
                                                "XDG_CONFIG_HOME=" + home_.Path() + "/config",
                                                "XDG_RUNTIME_DIR=" + home_.Path(),
                                                "QT_QPA_PLATFORM=offscreen",
                                                "TARVIMO_EXIT_AFTER_FIRST_PAINT=1",
                                                "TZ=UTC",
                                                "LC_ALL=C"};
        // The sanitizers' options, when the program is built with them.
        for (char** variable = environ; *variable != nullptr; ++variable) {
            if (std::strncmp(*variable, "PATH=", 5) == 0 || std::strncmp(*variable, "ASAN_", 5) == 0 ||
                std::strncmp(*variable, "LSAN_", 5) == 0 || std::strncmp(*variable, "UBSAN_", 6) == 0)
                environment.emplace_back(*variable);
        }
        return environment;
    }

    // The environment without a platform named, for a window on a real display. Under the sanitizers the
    // leak check at exit is left out there, and the strict string check too: Qt's X platform loads
    // libxkbcommon-x11, which hands strndup a length past the end of its reply buffer, and on Wayland Mesa
    // unloads its driver as the program ends, after which LeakSanitizer's walk of the threads reads the
    // driver's freed thread-local storage and crashes. The window's own leaks are checked by its tests, which
    // run it in their process.
    std::vector<std::string> OnARealDisplay() const {
        std::vector<std::string> environment;
        for (const std::string& variable : Environment()) {
            if (variable.starts_with("QT_QPA_PLATFORM="))
                continue;
            environment.push_back(variable);
            if (variable.starts_with("ASAN_OPTIONS="))
                environment.back() += ":detect_leaks=0:strict_string_checks=0";
        }
        return environment;
    }

    TempDir home_;
    TempDir state_;
};

class ProgramArguments : public ProgramHome, public ::testing::WithParamInterface<ArgumentsCase> {};

TEST_P(ProgramArguments, PrintTheirFormAndExitWithTheirStatus) {
    const ArgumentsCase& c = GetParam();
    if (c.history)
        WriteHistory();
    if (c.plans)
        WritePlans();
    const Ran ran = RunProgram(c.arguments, Environment(), c.lines);
    EXPECT_EQ(ran.status, c.status) << ran.err;

    const std::string& out = ran.out;
    switch (c.form) {
    case Form::Help:
        EXPECT_TRUE(out.starts_with("Usage: tarvimo ")) << out;
        EXPECT_NE(out.find("\n  --interface NAME  "), std::string::npos) << out;
        EXPECT_NE(out.find("\n  4  --record: the usage history is switched off\n"), std::string::npos) << out;
        EXPECT_NE(out.find("\n  6  --plan: a plan is projected to go over its cap (5 wins)\n"),
                  std::string::npos)
            << out;
        break;
    case Form::Version:
        EXPECT_EQ(out, "tarvimo " TARVIMO_VERSION "\n");
        break;
    case Form::Table:
        EXPECT_TRUE(out.starts_with("NAME ")) << out;
        EXPECT_NE(out.find("\nlo "), std::string::npos) << out;
        break;
    case Form::Json:
        EXPECT_TRUE(out.starts_with("{\"timestamp\":")) << out;
        EXPECT_NE(out.find("\"interfaces\":[{\"name\":\"lo\","), std::string::npos) << out;
        break;
    // Told apart by their first byte only: what the history's table and document hold is not this test's.
    case Form::UsageTable:
        EXPECT_FALSE(out.empty() || out.starts_with("{")) << out;
        break;
    case Form::UsageJson:
        EXPECT_TRUE(out.starts_with("{") && out.ends_with("}\n")) << out;
        break;
    case Form::Metrics:
        EXPECT_TRUE(out.starts_with("# HELP tarvimo_build_info ")) << out;
        EXPECT_NE(out.find("\ntarvimo_build_info{version=\"" TARVIMO_VERSION "\"} 1\n"), std::string::npos)
            << out;
        break;
    case Form::PlanTable:
        EXPECT_TRUE(out.starts_with("Plan '")) << out;
        break;
    case Form::PlanJson:
        EXPECT_TRUE(out.starts_with("{\"plans\":[{\"name\":") && out.ends_with("}\n")) << out;
        break;
    case Form::ProgramsTable:
        EXPECT_TRUE(out.starts_with("PROGRAM ")) << out;
        break;
    case Form::ProgramsJson:
        EXPECT_TRUE(out.starts_with("{\"time\":") && out.ends_with("}\n")) << out;
        EXPECT_NE(out.find("\"programs\":["), std::string::npos) << out;
        break;
    case Form::Nothing:
        EXPECT_EQ(out, "");
        break;
    }
    if (c.form == Form::Nothing && c.status != 0) {
        EXPECT_TRUE(ran.err.starts_with("tarvimo: " + c.shows)) << ran.err;
    } else {
        EXPECT_NE(out.find(c.shows), std::string::npos) << c.shows << " in " << out;
        if (!c.hides.empty()) {
            EXPECT_EQ(out.find(c.hides), std::string::npos) << c.hides << " in " << out;
        }
        // Qt may talk about its platform on standard error; the commands have nothing to say.
        if (c.form != Form::Nothing) {
            EXPECT_EQ(ran.err, "");
        }
    }
}

const char kTwice[] = "--interface is given more than once";
const char kNoName[] = "--interface needs the name of an interface";

INSTANTIATE_TEST_SUITE_P(
    Help, ProgramArguments,
    ::testing::Values(
        ArgumentsCase{{"Help"}, {"--help"}, Form::Help, 0},
        ArgumentsCase{{"ShortHelp"}, {"-h"}, Form::Help, 0},
        ArgumentsCase{{"ShortHelpWithJson"}, {"-h", "--json"}, Form::Nothing, 2, "--help takes no --json"},
        ArgumentsCase{{"Version"}, {"--version"}, Form::Version, 0},
        ArgumentsCase{{"HelpThenVersion"},
                      {"--help", "--version"},
                      Form::Nothing,
                      2,
                      "--help and --version are two commands; give one"},
        ArgumentsCase{{"VersionThenHelp"},
                      {"--version", "--help"},
                      Form::Nothing,
                      2,
                      "--version and --help are two commands; give one"},
        ArgumentsCase{
            {"VersionWithJson"}, {"--version", "--json"}, Form::Nothing, 2, "--version takes no --json"},
        ArgumentsCase{{"InterfaceBeforeHelp"},
                      {"--interface", "lo", "--help"},
                      Form::Nothing,
                      2,
                      "--help takes no --interface"},
        ArgumentsCase{{"QtOptionWithHelp"},
                      {"-platform", "offscreen", "--help"},
                      Form::Nothing,
                      2,
                      "unknown argument '-platform'"}),
    testing::CaseName());

INSTANTIATE_TEST_SUITE_P(
    Snapshot, ProgramArguments,
    ::testing::Values(
        ArgumentsCase{{"Table"}, {"--snapshot", "--interface", "lo"}, Form::Table, 0},
        ArgumentsCase{{"TableOptionsFirst"}, {"--interface", "lo", "--snapshot"}, Form::Table, 0},
        ArgumentsCase{{"JsonEquals"}, {"--snapshot", "--json", "--interface=lo"}, Form::Json, 0},
        ArgumentsCase{{"JsonEqualsOptionsFirst"}, {"--interface=lo", "--json", "--snapshot"}, Form::Json, 0},
        ArgumentsCase{{"NameLikeHelp"},
                      {"--snapshot", "--json", "--interface", "--help"},
                      Form::Nothing,
                      2,
                      "no interface named '--help'"},
        ArgumentsCase{{"NameLikeUsage"},
                      {"--snapshot", "--interface=--usage"},
                      Form::Nothing,
                      2,
                      "no interface named '--usage'"},
        ArgumentsCase{{"InterfaceTwice"},
                      {"--snapshot", "--interface", "lo", "--interface", "lo"},
                      Form::Nothing,
                      2,
                      kTwice},
        ArgumentsCase{{"EmptyName"}, {"--snapshot", "--interface="}, Form::Nothing, 2, kNoName},
        ArgumentsCase{{"NoName"}, {"--snapshot", "--interface"}, Form::Nothing, 2, kNoName},
        ArgumentsCase{{"SecondCommand"},
                      {"--snapshot", "--json", "--watch"},
                      Form::Nothing,
                      2,
                      "--snapshot and --watch are two commands; give one"},
        ArgumentsCase{
            {"UnknownOption"}, {"--snapshot", "--colour"}, Form::Nothing, 2, "unknown argument '--colour'"},
        ArgumentsCase{{"UnknownOptionFirst"},
                      {"-style", "x", "--snapshot"},
                      Form::Nothing,
                      2,
                      "unknown argument '-style'"}),
    testing::CaseName());

INSTANTIATE_TEST_SUITE_P(
    Watch, ProgramArguments,
    ::testing::Values(
        ArgumentsCase{{"Json"}, {"--watch", "--json", "--interface", "lo"}, Form::Json, 0, "", false, 1},
        ArgumentsCase{{"TableOptionsFirst"}, {"--interface=lo", "--watch"}, Form::Table, 0, "", false, 2},
        ArgumentsCase{{"NameLikeJson"},
                      {"--watch", "--interface", "--json"},
                      Form::Nothing,
                      2,
                      "no interface named '--json'"},
        ArgumentsCase{
            {"InterfaceTwice"}, {"--interface=lo", "--watch", "--interface", "lo"}, Form::Nothing, 2, kTwice},
        ArgumentsCase{{"SecondCommand"},
                      {"--watch", "--usage"},
                      Form::Nothing,
                      2,
                      "--watch and --usage are two commands; give one"}),
    testing::CaseName());

INSTANTIATE_TEST_SUITE_P(
    Usage, ProgramArguments,
    ::testing::Values(
        ArgumentsCase{{"NoHistory"}, {"--usage"}, Form::Nothing, 1, "there is no usage history at "},
        ArgumentsCase{
            {"NoHistoryJson"}, {"--json", "--usage"}, Form::Nothing, 1, "there is no usage history at "},
        ArgumentsCase{{"Table"}, {"--usage"}, Form::UsageTable, 0, "eth0", true},
        ArgumentsCase{{"Json"}, {"--usage", "--json"}, Form::UsageJson, 0, "", true},
        ArgumentsCase{{"JsonFirst"}, {"--json", "--usage"}, Form::UsageJson, 0, "", true},
        ArgumentsCase{{"InterfaceEquals"},
                      {"--usage", "--interface=eth0"},
                      Form::UsageTable,
                      0,
                      "eth0",
                      true,
                      0,
                      "--help"},
        ArgumentsCase{{"InterfaceFirst"},
                      {"--interface", "eth0", "--usage", "--json"},
                      Form::UsageJson,
                      0,
                      "\"eth0\"",
                      true,
                      0,
                      "--help"},
        ArgumentsCase{{"NameLikeHelp"},
                      {"--usage", "--interface", "--help"},
                      Form::UsageTable,
                      0,
                      "--help",
                      true,
                      0,
                      "eth0"},
        ArgumentsCase{{"NotInTheHistory"},
                      {"--usage", "--interface", "wlan9"},
                      Form::Nothing,
                      2,
                      "the usage history has nothing for the interface wlan9",
                      true},
        ArgumentsCase{{"InterfaceTwice"},
                      {"--usage", "--interface", "eth0", "--interface=eth0"},
                      Form::Nothing,
                      2,
                      kTwice,
                      true},
        ArgumentsCase{{"EmptyName"}, {"--usage", "--interface="}, Form::Nothing, 2, kNoName, true},
        ArgumentsCase{{"SecondCommand"},
                      {"--usage", "--snapshot"},
                      Form::Nothing,
                      2,
                      "--usage and --snapshot are two commands; give one",
                      true},
        ArgumentsCase{{"UnknownOption"},
                      {"--usage", "--colour"},
                      Form::Nothing,
                      2,
                      "unknown argument '--colour'",
                      true}),
    testing::CaseName());

// Only the history switched off: a recorder that runs is tests/usage's and check-command-line.sh's.
INSTANTIATE_TEST_SUITE_P(
    Record, ProgramArguments,
    ::testing::Values(
        ArgumentsCase{
            {"HistoryOff"}, {"--record"}, Form::Nothing, 4, "the usage history is switched off", true},
        ArgumentsCase{{"WithJson"}, {"--record", "--json"}, Form::Nothing, 2, "--record takes no --json"},
        ArgumentsCase{{"WithInterface"},
                      {"--interface", "lo", "--record"},
                      Form::Nothing,
                      2,
                      "--record takes no --interface"},
        ArgumentsCase{{"SecondCommand"},
                      {"--record", "--watch"},
                      Form::Nothing,
                      2,
                      "--record and --watch are two commands; give one"}),
    testing::CaseName());

const char kNoPlans[] = "no data plan is set";

// Without plans in the settings; the figures of plans are tests/plans'.
INSTANTIATE_TEST_SUITE_P(
    Plan, ProgramArguments,
    ::testing::Values(
        ArgumentsCase{{"NoPlans"}, {"--plan"}, Form::Nothing, 1, kNoPlans, true},
        ArgumentsCase{{"NoPlansJson"}, {"--json", "--plan"}, Form::Nothing, 1, kNoPlans, true},
        // The name is taken whole, and does not turn into an option.
        ArgumentsCase{{"NameLikeJson"}, {"--plan", "--name", "--json"}, Form::Nothing, 1, kNoPlans, true},
        ArgumentsCase{{"NameEquals"}, {"--name=Home line", "--plan"}, Form::Nothing, 1, kNoPlans, true},
        ArgumentsCase{{"Table"}, {"--plan"}, Form::PlanTable, 0, "Plan '--json' (eth0,", true, 0, "", true},
        ArgumentsCase{
            {"Json"}, {"--plan", "--json"}, Form::PlanJson, 0, "\"name\":\"--json\"", true, 0, "", true},
        ArgumentsCase{{"NamedLikeJson"},
                      {"--name", "--json", "--plan"},
                      Form::PlanTable,
                      0,
                      "Plan '--json'",
                      true,
                      0,
                      "",
                      true},
        ArgumentsCase{{"NoSuchName"},
                      {"--plan", "--name=Home line"},
                      Form::Nothing,
                      2,
                      "there is no plan named 'Home line'",
                      true,
                      0,
                      "",
                      true},
        ArgumentsCase{{"PlanWithoutHistory"},
                      {"--plan"},
                      Form::Nothing,
                      1,
                      "there is no usage history at ",
                      false,
                      0,
                      "",
                      true},
        ArgumentsCase{{"NameTwice"},
                      {"--plan", "--name", "a", "--name=b"},
                      Form::Nothing,
                      2,
                      "--name is given more than once"},
        ArgumentsCase{{"NoName"}, {"--plan", "--name"}, Form::Nothing, 2, "--name needs the name of a plan"},
        ArgumentsCase{{"WithInterface"},
                      {"--plan", "--interface", "eth0"},
                      Form::Nothing,
                      2,
                      "--plan takes no --interface"},
        ArgumentsCase{
            {"NameWithUsage"}, {"--name", "x", "--usage"}, Form::Nothing, 2, "--usage takes no --name"},
        ArgumentsCase{{"SecondCommand"},
                      {"--plan", "--metrics"},
                      Form::Nothing,
                      2,
                      "--plan and --metrics are two commands; give one"}),
    testing::CaseName());

INSTANTIATE_TEST_SUITE_P(
    Metrics, ProgramArguments,
    ::testing::Values(
        // A scrape tells a missing history from one without traffic.
        ArgumentsCase{{"NoHistory"}, {"--metrics"}, Form::Metrics, 0, "\ntarvimo_ledger_readable 0\n"},
        ArgumentsCase{{"History"},
                      {"--metrics"},
                      Form::Metrics,
                      0,
                      "\ntarvimo_receive_bytes_total{device=\"eth0\"} 1000\n",
                      true,
                      0,
                      "\ntarvimo_ledger_readable 0\n"},
        ArgumentsCase{{"Plans"},
                      {"--metrics"},
                      Form::Metrics,
                      0,
                      "\ntarvimo_plan_cap_bytes{plan=\"--json\"} 50000000000\n",
                      true,
                      0,
                      "",
                      true},
        ArgumentsCase{{"FileNotWritten"},
                      {"--metrics-file", "/proc/tarvimo/metrics.prom"},
                      Form::Nothing,
                      3,
                      "the metrics were not written: ",
                      true},
        ArgumentsCase{{"FileNotWrittenWithCommand"},
                      {"--metrics", "--metrics-file=/proc/tarvimo/metrics.prom"},
                      Form::Nothing,
                      3,
                      "the metrics were not written: "},
        ArgumentsCase{{"WithJson"}, {"--metrics", "--json"}, Form::Nothing, 2, "--metrics takes no --json"},
        ArgumentsCase{{"FileWithTray"},
                      {"--metrics-file", "x.prom", "--tray"},
                      Form::Nothing,
                      2,
                      "--metrics takes no --tray"},
        ArgumentsCase{{"FileTwice"},
                      {"--metrics-file=a", "--metrics", "--metrics-file", "b"},
                      Form::Nothing,
                      2,
                      "--metrics-file is given more than once"},
        ArgumentsCase{{"FileEmpty"},
                      {"--metrics", "--metrics-file="},
                      Form::Nothing,
                      2,
                      "--metrics-file needs the path of a file"},
        ArgumentsCase{{"FileWithUsage"},
                      {"--usage", "--metrics-file", "x.prom"},
                      Form::Nothing,
                      2,
                      "--usage takes no --metrics-file"},
        ArgumentsCase{{"FileWithRecordHistoryOff"},
                      {"--record", "--metrics-file", "x.prom"},
                      Form::Nothing,
                      4,
                      "the usage history is switched off"}),
    testing::CaseName());

// The figures themselves are ProgramsKernelTest's; here the output ends when its reader goes.
INSTANTIATE_TEST_SUITE_P(
    Programs, ProgramArguments,
    ::testing::Values(
        ArgumentsCase{{"Json"}, {"--programs", "--json"}, Form::ProgramsJson, 0, "", false, 1},
        ArgumentsCase{
            {"TableIntervalFirst"}, {"--interval=1", "--programs"}, Form::ProgramsTable, 0, "", false, 1},
        ArgumentsCase{{"IntervalZero"},
                      {"--programs", "--interval", "0"},
                      Form::Nothing,
                      2,
                      "--interval takes whole seconds from 1 to 3600, not '0'"},
        ArgumentsCase{{"NoInterval"},
                      {"--programs", "--interval"},
                      Form::Nothing,
                      2,
                      "--interval needs a number of seconds"},
        ArgumentsCase{{"WithInterface"},
                      {"--programs", "--interface", "lo"},
                      Form::Nothing,
                      2,
                      "--programs takes no --interface"},
        ArgumentsCase{{"IntervalWithWatch"},
                      {"--watch", "--interval=2"},
                      Form::Nothing,
                      2,
                      "--watch takes no --interval"}),
    testing::CaseName());

// No command word: the window, which takes --tray alone. A value named like a command is still a value:
// the window refuses the option, and no command runs.
const char kWindowNoInterface[] = "the window takes no --interface";

INSTANTIATE_TEST_SUITE_P(
    Window, ProgramArguments,
    ::testing::Values(
        ArgumentsCase{{"NoArguments"}, {}, Form::Nothing, 0},
        ArgumentsCase{{"Tray"}, {"--tray"}, Form::Nothing, 0},
        ArgumentsCase{
            {"NameLikeUsage"}, {"--interface", "--usage"}, Form::Nothing, 2, kWindowNoInterface, true},
        ArgumentsCase{
            {"NameLikeHelp"}, {"--interface", "--help", "--json"}, Form::Nothing, 2, kWindowNoInterface},
        ArgumentsCase{{"NameLikeVersion"}, {"--interface=--version"}, Form::Nothing, 2, kWindowNoInterface},
        ArgumentsCase{
            {"PlanNameLikePlan"}, {"--name", "--plan"}, Form::Nothing, 2, "the window takes no --name"},
        ArgumentsCase{{"Json"}, {"--tray", "--json"}, Form::Nothing, 2, "the window takes no --json"},
        ArgumentsCase{{"UnknownAndQtOptions"},
                      {"--verbose", "--json", "-style", "nonexistent", "--interface=eth0"},
                      Form::Nothing,
                      2,
                      "unknown argument '--verbose'"},
        ArgumentsCase{{"Bogus"}, {"--bogus"}, Form::Nothing, 2, "unknown argument '--bogus'"},
        ArgumentsCase{{"MistypedCommand"}, {"--snapshto"}, Form::Nothing, 2, "unknown argument '--snapshto'"},
        ArgumentsCase{{"TrayAndUnknown"}, {"--tray", "-x"}, Form::Nothing, 2, "unknown argument '-x'"},
        ArgumentsCase{{"QtPlatformOption"},
                      {"-platform", "offscreen"},
                      Form::Nothing,
                      2,
                      "unknown argument '-platform'"},
        ArgumentsCase{{"StrayWord"}, {"eth0"}, Form::Nothing, 2, "unknown argument 'eth0'"},
        ArgumentsCase{
            {"InterfaceTwice"}, {"--interface", "eth0", "--interface", "eth1"}, Form::Nothing, 2, kTwice},
        ArgumentsCase{{"NoName"}, {"-style", "x", "--interface"}, Form::Nothing, 2, kNoName}),
    testing::CaseName());

// A display that is named but does not answer: the window cannot open, and the program says so and what
// works without one, instead of Qt's abort. Nothing listens at :77 or at "nowhere" in the test's runtime
// folder; QT_QPA_PLATFORM is the case's alone.
struct DisplayCase : testing::NamedCase {
    std::vector<std::string> environment;
    std::string says;
};

class DisplayNotOpened : public ProgramHome, public ::testing::WithParamInterface<DisplayCase> {};

TEST_P(DisplayNotOpened, EndsWithStatus1AndSaysSo) {
    if (std::filesystem::exists("/tmp/.X11-unix/X77"))
        GTEST_SKIP() << "an X server runs at :77";
    std::vector<std::string> environment;
    for (const std::string& variable : Environment()) {
        if (!variable.starts_with("QT_QPA_PLATFORM=") &&
            !variable.starts_with("TARVIMO_EXIT_AFTER_FIRST_PAINT="))
            environment.push_back(variable);
    }
    environment.insert(environment.end(), GetParam().environment.begin(), GetParam().environment.end());
    const Ran ran = RunProgram({}, environment);
    EXPECT_EQ(ran.status, 1) << ran.err;
    EXPECT_EQ(ran.out, "");
    EXPECT_TRUE(ran.err.starts_with("tarvimo: " + GetParam().says)) << ran.err;
    EXPECT_NE(ran.err.find("tarvimo --snapshot, --watch and --usage print the figures"), std::string::npos)
        << ran.err;
    EXPECT_NE(ran.err.find("--record keeps the usage history"), std::string::npos) << ran.err;
}

constexpr char kNotOpened[] = "the display could not be opened";

INSTANTIATE_TEST_SUITE_P(
    Display, DisplayNotOpened,
    ::testing::Values(DisplayCase{{"NoXServer"}, {"DISPLAY=:77"}, kNotOpened},
                      DisplayCase{{"NoXServerForXcb"}, {"DISPLAY=:77", "QT_QPA_PLATFORM=xcb"}, kNotOpened},
                      DisplayCase{{"NoCompositor"}, {"WAYLAND_DISPLAY=nowhere"}, kNotOpened},
                      DisplayCase{{"NoCompositorForWayland"},
                                  {"WAYLAND_DISPLAY=nowhere", "QT_QPA_PLATFORM=wayland"},
                                  kNotOpened},
                      DisplayCase{{"NeitherAnswers"},
                                  {"DISPLAY=:77", "WAYLAND_DISPLAY=nowhere", "QT_QPA_PLATFORM=wayland;xcb"},
                                  kNotOpened},
                      DisplayCase{{"NamedPlatformNeedsTheOther"},
                                  {"WAYLAND_DISPLAY=nowhere", "QT_QPA_PLATFORM=xcb"},
                                  kNotOpened},
                      DisplayCase{{"NoneNamed"}, {}, "no display was found"}),
    testing::CaseName());

// An X server of the test's own (Xvfb, which names its display once it takes connections), so that the
// check of the display is seen to let a display that answers through, a stale WAYLAND_DISPLAY beside it
// or not.
class XServer {
public:
    XServer() {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            const std::string fd = std::to_string(ends[1]);
            fcntl(ends[1], F_SETFD, 0);
            const int null = open("/dev/null", O_RDWR);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "640x480x24",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(ends[1]);
        char c = 0;
        while (read(ends[0], &c, 1) == 1 && c != '\n')
            display_ += c;
        close(ends[0]);
    }
    ~XServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    // ":N", or "" when Xvfb could not be started.
    std::string Display() const { return display_.empty() ? "" : ":" + display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// A Wayland compositor of the test's own (weston without outputs of its own) at wayland-0 of `runtime`,
// the socket Wayland's client library falls back to when WAYLAND_DISPLAY is not set.
class Compositor {
public:
    explicit Compositor(const std::string& runtime) {
        pid_ = fork();
        if (pid_ == 0) {
            const int null = open("/dev/null", O_RDWR);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
            execlp("weston", "weston", "--backend=headless-backend.so", "--socket=wayland-0",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        // Bound and listening once it is there; the wait is only bounded so that a weston that never
        // comes skips the test.
        const std::string socket = runtime + "/wayland-0";
        for (int attempt = 0; attempt < 100 && !std::filesystem::exists(socket); ++attempt)
            usleep(50'000);
        up_ = std::filesystem::exists(socket);
    }
    ~Compositor() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    Compositor(const Compositor&) = delete;
    Compositor& operator=(const Compositor&) = delete;

    bool Up() const { return up_; }

private:
    pid_t pid_ = -1;
    bool up_ = false;
};

// With no platform named, a display that does not answer beside one that does: Qt left to itself would
// try the X server alone (no WAYLAND_DISPLAY, no Wayland session) and abort.
TEST_F(ProgramHome, WaylandAnswersWhereTheXServerDoesNot) {
    if (std::filesystem::exists("/tmp/.X11-unix/X77"))
        GTEST_SKIP() << "an X server runs at :77";
    const Compositor compositor(home_.Path());
    if (!compositor.Up())
        GTEST_SKIP() << "weston cannot be started here";
    std::vector<std::string> environment = OnARealDisplay();
    environment.push_back("DISPLAY=:77");
    const Ran ran = RunProgram({}, environment);
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.out, "");
}

class DisplayOpened : public ProgramHome, public ::testing::WithParamInterface<DisplayCase> {};

TEST_P(DisplayOpened, ShowsTheWindow) {
    const XServer server;
    if (server.Display().empty())
        GTEST_SKIP() << "Xvfb cannot be started here";
    std::vector<std::string> environment = OnARealDisplay();
    environment.push_back("DISPLAY=" + server.Display());
    environment.insert(environment.end(), GetParam().environment.begin(), GetParam().environment.end());
    const Ran ran = RunProgram({}, environment);
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Display, DisplayOpened,
    ::testing::Values(DisplayCase{{"X"}, {}, ""}, DisplayCase{{"XNamed"}, {"QT_QPA_PLATFORM=xcb"}, ""},
                      DisplayCase{{"XAfterWayland"}, {"QT_QPA_PLATFORM=wayland;xcb"}, ""},
                      DisplayCase{{"XBesideAStaleWayland"}, {"WAYLAND_DISPLAY=nowhere"}, ""},
                      DisplayCase{{"XBesideAStaleWaylandSession"},
                                  {"WAYLAND_DISPLAY=nowhere", "XDG_SESSION_TYPE=wayland"},
                                  ""}),
    testing::CaseName());

// A command line that is not understood is answered with the usage lines after the reason, whatever was
// wrong with it, as ip and vnstat answer.
class NotUnderstood : public ProgramHome, public ::testing::WithParamInterface<ArgumentsCase> {};

TEST_P(NotUnderstood, ShowsTheUsageLines) {
    const Ran ran = RunProgram(GetParam().arguments, Environment());
    EXPECT_EQ(ran.status, 2) << ran.err;
    EXPECT_EQ(ran.out, "");
    EXPECT_TRUE(ran.err.starts_with("tarvimo: " + GetParam().shows + "\nUsage: tarvimo [--tray]\n"))
        << ran.err;
    EXPECT_NE(ran.err.find("\n       tarvimo --snapshot [--json] [--interface NAME]\n"), std::string::npos)
        << ran.err;
    EXPECT_TRUE(ran.err.ends_with("\nTry 'tarvimo --help' for more.\n")) << ran.err;
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, NotUnderstood,
    ::testing::Values(
        ArgumentsCase{{"Unknown"}, {"--bogus"}, Form::Nothing, 2, "unknown argument '--bogus'"},
        ArgumentsCase{{"WindowOption"}, {"--json"}, Form::Nothing, 2, "the window takes no --json"},
        ArgumentsCase{
            {"CommandOption"}, {"--watch", "--interval=2"}, Form::Nothing, 2, "--watch takes no --interval"}),
    testing::CaseName());

// Every command that prints, into a device that takes nothing: the same status and the same one line, said
// once, whatever the command.
struct FullCase : testing::NamedCase {
    std::vector<std::string> arguments;
    bool history = false;
    bool plans = false;
};

class FullOutput : public ProgramHome, public ::testing::WithParamInterface<FullCase> {};

TEST_P(FullOutput, EndsWithStatus3AndOneLine) {
    const FullCase& c = GetParam();
    if (c.history)
        WriteHistory();
    if (c.plans)
        WritePlans();
    const Ran ran = RunProgram(c.arguments, Environment(), 0, "/dev/full");
    EXPECT_EQ(ran.status, 3) << ran.err;
    EXPECT_EQ(ran.err, "tarvimo: cannot write the output: No space left on device\n");
}

INSTANTIATE_TEST_SUITE_P(
    Commands, FullOutput,
    ::testing::Values(
        FullCase{{"Help"}, {"--help"}}, FullCase{{"Version"}, {"--version"}},
        FullCase{{"Snapshot"}, {"--snapshot"}}, FullCase{{"SnapshotJson"}, {"--snapshot", "--json"}},
        FullCase{{"Watch"}, {"--watch"}}, FullCase{{"Usage"}, {"--usage"}, true},
        FullCase{{"UsageJson"}, {"--usage", "--json"}, true}, FullCase{{"Plan"}, {"--plan"}, true, true},
        FullCase{{"PlanJson"}, {"--plan", "--json"}, true, true}, FullCase{{"Metrics"}, {"--metrics"}},
        FullCase{{"Programs"}, {"--programs"}}, FullCase{{"ProgramsJson"}, {"--programs", "--json"}}),
    testing::CaseName());

// What the user's files may be instead of what they should: the ledger's path a FIFO, a folder or a link,
// the settings file a link to a device that never ends, or no place for either at all. Each command
// ends at once (a --record when it is told to) with a line that says what is there.
enum class Put {
    FifoLedger,      // a FIFO where the ledger goes
    FolderLedger,    // a folder there
    LinkedLedger,    // a link to a ledger elsewhere
    SettingsDevZero, // the settings file a link to /dev/zero, the history switched on nowhere else
    NoPlace,         // neither HOME nor any XDG variable set
};

struct HostileCase : testing::NamedCase {
    Put put;
    std::vector<std::string> arguments;
    int status;
    std::string said;     // on standard error, after "tarvimo: " at the start of a line
    bool running = false; // a --record that goes on until SIGTERM
    bool history = false; // a usage history is there too (read through the settings' link)
};

class HostileFiles : public ProgramHome, public ::testing::WithParamInterface<HostileCase> {
protected:
    std::string Ledger() const { return state_ / "tarvimo/usage.sqlite3"; }
    void KeepUsageOn() {
        std::filesystem::create_directories(home_ / "config/tarvimo");
        std::ofstream(home_ / "config/tarvimo/tarvimo.conf") << "[History]\nKeepUsage=true\n";
    }
};

// Runs the program until its first line on standard error; then, when `stop`, checks that the
// writer's lock is free and ends it with SIGTERM. The rest of standard error is read to its end.
Ran RunUntilFirstLine(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                      bool stop, const std::string& ledger, bool& lockFree) {
    Ran ran;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return ran;
    const std::string program = Program();
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& variable : environment)
        envp.push_back(const_cast<char*>(variable.c_str()));
    envp.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        dup2(null, STDOUT_FILENO);
        dup2(ends[1], STDERR_FILENO);
        alarm(30);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(ends[1]);
    char c = 0;
    while (read(ends[0], &c, 1) == 1) {
        ran.err += c;
        if (c == '\n')
            break;
    }
    if (stop && child > 0) {
        int error = 0;
        lockFree = usage::WriterLock::Take(ledger, error) != nullptr;
        kill(child, SIGTERM);
    }
    char chunk[512];
    for (ssize_t got; (got = read(ends[0], chunk, sizeof chunk)) > 0;)
        ran.err.append(chunk, static_cast<std::size_t>(got));
    close(ends[0]);
    int status = 0;
    if (child > 0 && waitpid(child, &status, 0) == child)
        ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return ran;
}

TEST_P(HostileFiles, EndWithALineThatSaysWhatIsThere) {
    const HostileCase& c = GetParam();
    std::vector<std::string> environment = Environment();
    if (c.history)
        WriteHistory();
    std::filesystem::create_directories(state_ / "tarvimo");
    switch (c.put) {
    case Put::FifoLedger:
        ASSERT_EQ(mkfifo(Ledger().c_str(), 0600), 0);
        KeepUsageOn();
        break;
    case Put::FolderLedger:
        ASSERT_EQ(mkdir(Ledger().c_str(), 0700), 0);
        KeepUsageOn();
        break;
    case Put::LinkedLedger: {
        const std::string elsewhere = home_ / "elsewhere.sqlite3";
        {
            UsageRecorder recorder(elsewhere, "boot");
            recorder.Cycle({Row("eth0", 2, 0, 0)});
            ASSERT_TRUE(recorder.Flush());
        }
        ASSERT_EQ(symlink(elsewhere.c_str(), Ledger().c_str()), 0);
        KeepUsageOn();
        break;
    }
    case Put::SettingsDevZero:
        std::filesystem::create_directories(home_ / "config/tarvimo");
        ASSERT_EQ(symlink("/dev/zero", (home_ / "config/tarvimo/tarvimo.conf").c_str()), 0);
        break;
    case Put::NoPlace:
        std::erase_if(environment, [](const std::string& variable) {
            return variable.starts_with("HOME=") || variable.starts_with("XDG_");
        });
        break;
    }
    bool lockFree = false;
    const Ran ran = RunUntilFirstLine(c.arguments, environment, c.running, Ledger(), lockFree);
    EXPECT_EQ(ran.status, c.status) << ran.err;
    if (!c.said.empty()) {
        EXPECT_NE(("\n" + ran.err).find("\ntarvimo: "), std::string::npos) << ran.err;
        EXPECT_NE(ran.err.find(c.said), std::string::npos) << c.said << " in " << ran.err;
    }
    if (c.running) {
        EXPECT_TRUE(lockFree) << "the writer's lock is held by a recorder that cannot write";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, HostileFiles,
    ::testing::Values(
        HostileCase{{"UsageWithAFifoAtTheLedger"}, Put::FifoLedger, {"--usage"}, 1, "is a FIFO"},
        HostileCase{{"UsageWithAFolderAtTheLedger"}, Put::FolderLedger, {"--usage"}, 1, "is a folder"},
        HostileCase{{"UsageWithALinkAtTheLedger"}, Put::LinkedLedger, {"--usage"}, 1, "is a symbolic link"},
        HostileCase{{"MetricsWithAFifoAtTheLedger"}, Put::FifoLedger, {"--metrics"}, 0, ""},
        HostileCase{{"RecordWithAFifoAtTheLedger"}, Put::FifoLedger, {"--record"}, 0, "is a FIFO", true},
        HostileCase{
            {"RecordWithAFolderAtTheLedger"}, Put::FolderLedger, {"--record"}, 0, "is a folder", true},
        HostileCase{
            {"RecordWithALinkAtTheLedger"}, Put::LinkedLedger, {"--record"}, 0, "is a symbolic link", true},
        HostileCase{{"RecordWithTheSettingsADevice"},
                    Put::SettingsDevZero,
                    {"--record"},
                    4,
                    "tarvimo.conf: not a regular file"},
        HostileCase{{"UsageWithTheSettingsADevice"},
                    Put::SettingsDevZero,
                    {"--usage"},
                    0,
                    "tarvimo.conf: not a regular file",
                    false,
                    true},
        HostileCase{{"RecordWithNowhereToKeepIt"},
                    Put::NoPlace,
                    {"--record"},
                    1,
                    "there is nowhere to keep the usage history"}),
    testing::CaseName());

} // namespace
} // namespace tarvimo::commands
