// The two commands through their seams: a scripted interface table, a pacer that steps when told and
// an output that keeps what it is given.
#include "commands/CommandLine.h"
#include "base/TextOut.h"
#include "commands/Arguments.h"
#include "commands/Figures.h"
#include "tests/commands/CommandSeams.h"
#include "tests/commands/JsonReader.h"
#include "tests/support/CaseNames.h"
#include "tests/support/ScriptedInterfaceSource.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace tarvimo::commands {
namespace {

using testing::CapturedOutput;
using testing::Ipv4;
using testing::MakeIfRow;
using testing::ReadJsonLines;
using testing::RowSpec;
using testing::ScriptedInterfaceSource;
using testing::ScriptedPacer;

std::variant<Arguments, std::string> Parse(std::vector<const char*> arguments) {
    arguments.insert(arguments.begin(), "tarvimo");
    return ParseArguments(static_cast<int>(arguments.size()), arguments.data());
}

struct GoodArguments : testing::NamedCase {
    std::vector<const char*> arguments;
    Command command;
    bool json = false;
    std::optional<std::string> interface = std::nullopt;
    bool tray = false;
    std::uint32_t interval = 1;
};

class ArgumentsGrammar : public ::testing::TestWithParam<GoodArguments> {};

TEST_P(ArgumentsGrammar, ReadsTheCommandAndItsOptions) {
    const GoodArguments& c = GetParam();
    const auto parsed = Parse(c.arguments);
    ASSERT_TRUE(std::holds_alternative<Arguments>(parsed)) << std::get<std::string>(parsed);
    const Arguments& arguments = std::get<Arguments>(parsed);
    EXPECT_EQ(arguments.command, c.command);
    EXPECT_EQ(arguments.json, c.json);
    EXPECT_EQ(arguments.interface, c.interface);
    EXPECT_EQ(arguments.tray, c.tray);
    EXPECT_EQ(arguments.interval, c.interval);
}

INSTANTIATE_TEST_SUITE_P(
    Good, ArgumentsGrammar,
    ::testing::Values(
        GoodArguments{{"Nothing"}, {}, Command::Window}, GoodArguments{{"Help"}, {"--help"}, Command::Help},
        GoodArguments{{"Version"}, {"--version"}, Command::Version},
        GoodArguments{{"Snapshot"}, {"--snapshot"}, Command::Snapshot},
        GoodArguments{{"WatchJson"}, {"--watch", "--json"}, Command::Watch, true},
        GoodArguments{{"UsageOptionsFirst"},
                      {"--json", "--interface", "eth0", "--usage"},
                      Command::Usage,
                      true,
                      "eth0"},
        GoodArguments{{"JsonTwice"}, {"--json", "--snapshot", "--json"}, Command::Snapshot, true},
        GoodArguments{{"Equals"}, {"--watch", "--interface=<b>x"}, Command::Watch, false, "<b>x"},
        GoodArguments{{"EqualsInTheName"}, {"--usage", "--interface==a=b"}, Command::Usage, false, "=a=b"},
        // A name is taken as it stands, even one that looks like an option or a command.
        GoodArguments{
            {"NameLikeJson"}, {"--snapshot", "--interface", "--json"}, Command::Snapshot, false, "--json"},
        GoodArguments{
            {"NameLikeHelp"}, {"--interface", "--help", "--snapshot"}, Command::Snapshot, false, "--help"},
        GoodArguments{
            {"NameLikeUsageEquals"}, {"--watch", "--interface=--usage"}, Command::Watch, false, "--usage"},
        GoodArguments{{"NameLikeInterface"},
                      {"--usage", "--interface", "--interface"},
                      Command::Usage,
                      false,
                      "--interface"},
        // Without a command word it is the window, whatever else there is.
        GoodArguments{{"ShortHelp"}, {"-h"}, Command::Help},
        GoodArguments{{"Tray"}, {"--tray"}, Command::Window, false, std::nullopt, true},
        GoodArguments{{"Programs"}, {"--programs"}, Command::Programs},
        GoodArguments{{"ProgramsIntervalNext"},
                      {"--interval", "5", "--json", "--programs"},
                      Command::Programs,
                      true,
                      std::nullopt,
                      false,
                      5},
        GoodArguments{{"ProgramsIntervalLongest"},
                      {"--programs", "--interval=3600"},
                      Command::Programs,
                      false,
                      std::nullopt,
                      false,
                      3600},
        GoodArguments{{"ProgramsIntervalLeadingZero"},
                      {"--programs", "--interval=0060"},
                      Command::Programs,
                      false,
                      std::nullopt,
                      false,
                      60},
        // The window does not take the interval, so it does not look at it either.
        // A value is taken as it stands, -h too.
        GoodArguments{{"InterfaceNamedLikeShortHelp"},
                      {"--snapshot", "--interface", "-h"},
                      Command::Snapshot,
                      false,
                      "-h"}),
    testing::CaseName());

struct BadArguments : testing::NamedCase {
    std::vector<const char*> arguments;
    std::string problem;
};

class ArgumentsRefused : public ::testing::TestWithParam<BadArguments> {};

TEST_P(ArgumentsRefused, WithOneLineThatSaysWhy) {
    const BadArguments& c = GetParam();
    const auto parsed = Parse(c.arguments);
    ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << c.arguments.size();
    EXPECT_EQ(std::get<std::string>(parsed), c.problem);
}

INSTANTIATE_TEST_SUITE_P(
    Bad, ArgumentsRefused,
    ::testing::Values(
        BadArguments{{"NoName"}, {"--snapshot", "--interface"}, "--interface needs the name of an interface"},
        BadArguments{
            {"EmptyName"}, {"--usage", "--interface="}, "--interface needs the name of an interface"},
        BadArguments{
            {"WindowNoName"}, {"-style", "x", "--interface"}, "--interface needs the name of an interface"},
        // One rule for every command: a repeated --interface is refused, the window's included.
        BadArguments{{"InterfaceTwice"},
                     {"--snapshot", "--interface", "a", "--interface=b"},
                     "--interface is given more than once"},
        BadArguments{{"InterfaceTwiceSameName"},
                     {"--interface=a", "--usage", "--interface", "a"},
                     "--interface is given more than once"},
        BadArguments{{"WindowInterfaceTwice"},
                     {"--interface", "a", "--interface", "b"},
                     "--interface is given more than once"},
        BadArguments{
            {"TwoCommands"}, {"--snapshot", "--watch"}, "--snapshot and --watch are two commands; give one"},
        BadArguments{{"SameCommandTwice"},
                     {"--watch", "--json", "--watch"},
                     "--watch and --watch are two commands; give one"},
        BadArguments{
            {"HelpAndVersion"}, {"--help", "--version"}, "--help and --version are two commands; give one"},
        BadArguments{
            {"UsageAfterHelp"}, {"--help", "--usage"}, "--help and --usage are two commands; give one"},
        BadArguments{{"UnknownAfter"}, {"--snapshot", "-style", "x"}, "unknown argument '-style'"},
        BadArguments{{"UnknownBefore"}, {"--verbose", "--watch"}, "unknown argument '--verbose'"},
        BadArguments{{"FlagWithValue"}, {"--watch", "--json=1"}, "unknown argument '--json=1'"},
        BadArguments{{"UnknownForUsage"}, {"--usage", "--colour"}, "unknown argument '--colour'"},
        BadArguments{
            {"UnknownForHelp"}, {"-platform", "offscreen", "--help"}, "unknown argument '-platform'"},
        // The window takes --tray alone: what it does not know, and a command's options, are refused.
        BadArguments{{"WindowNameLikeUsage"}, {"--interface", "--usage"}, "the window takes no --interface"},
        BadArguments{{"WindowUnknownAndQt"},
                     {"--verbose", "-style", "x", "--json", "--snapshots"},
                     "unknown argument '--verbose'"},
        BadArguments{{"WindowMistypedCommand"}, {"--snapshto"}, "unknown argument '--snapshto'"},
        BadArguments{{"WindowHelpWithValue"}, {"--help=1", "--version=2"}, "unknown argument '--help=1'"},
        BadArguments{{"TrayAmongQtOptions"}, {"-style", "x", "--tray"}, "unknown argument '-style'"},
        BadArguments{{"WindowJson"}, {"--tray", "--json"}, "the window takes no --json"},
        BadArguments{{"WindowIntervalNotANumber"}, {"--interval", "soon"}, "the window takes no --interval"},
        BadArguments{{"ShortHelpTwice"}, {"-h", "--help"}, "--help and --help are two commands; give one"},
        BadArguments{{"EscapesInUnknown"}, {"--snapshot", "\x1b[2J"}, "unknown argument '\\x1b[2J'"},
        BadArguments{{"JsonWithVersion"}, {"--version", "--json"}, "--version takes no --json"},
        BadArguments{{"InterfaceWithHelp"}, {"--interface", "lo", "--help"}, "--help takes no --interface"},
        // The tray is the window's: a command without one refuses it.
        BadArguments{{"TrayWithRecord"}, {"--tray", "--record"}, "--record takes no --tray"},
        BadArguments{{"TrayWithSnapshot"}, {"--snapshot", "--tray"}, "--snapshot takes no --tray"},
        BadArguments{
            {"IntervalMissing"}, {"--programs", "--interval"}, "--interval needs a number of seconds"},
        BadArguments{
            {"IntervalEmpty"}, {"--interval=", "--programs"}, "--interval needs a number of seconds"},
        BadArguments{{"IntervalTwice"},
                     {"--programs", "--interval", "2", "--interval=2"},
                     "--interval is given more than once"},
        BadArguments{{"IntervalZero"},
                     {"--programs", "--interval", "0"},
                     "--interval takes whole seconds from 1 to 3600, not '0'"},
        BadArguments{{"IntervalTooLong"},
                     {"--programs", "--interval=3601"},
                     "--interval takes whole seconds from 1 to 3600, not '3601'"},
        BadArguments{{"IntervalHuge"},
                     {"--programs", "--interval=4294967297"},
                     "--interval takes whole seconds from 1 to 3600, not '4294967297'"},
        BadArguments{{"IntervalFraction"},
                     {"--programs", "--interval", "1.5"},
                     "--interval takes whole seconds from 1 to 3600, not '1.5'"},
        BadArguments{{"IntervalSigned"},
                     {"--programs", "--interval", "+2"},
                     "--interval takes whole seconds from 1 to 3600, not '+2'"},
        BadArguments{{"IntervalNegative"},
                     {"--programs", "--interval", "-1"},
                     "--interval takes whole seconds from 1 to 3600, not '-1'"},
        BadArguments{{"IntervalWithUnit"},
                     {"--interval", "5s", "--programs"},
                     "--interval takes whole seconds from 1 to 3600, not '5s'"},
        BadArguments{{"IntervalEscapes"},
                     {"--programs", "--interval=\x1b[2J"},
                     "--interval takes whole seconds from 1 to 3600, not '\\x1b[2J'"},
        // Only --programs reads at an interval of its own choosing.
        BadArguments{{"IntervalWithWatch"}, {"--watch", "--interval", "2"}, "--watch takes no --interval"},
        // The command is refused before its interval is looked at.
        BadArguments{{"BadIntervalWithPlan"}, {"--plan", "--interval", "0"}, "--plan takes no --interval"},
        BadArguments{{"InterfaceWithPrograms"},
                     {"--programs", "--interface", "eth0"},
                     "--programs takes no --interface"},
        BadArguments{{"ProgramsAndWatch"},
                     {"--programs", "--watch"},
                     "--programs and --watch are two commands; give one"}),
    testing::CaseName());

TEST(CounterInterval, IsTheDifferenceOrAfterARestartTheNewValue) {
    EXPECT_EQ(CounterInterval(1000, 1500), 500u);
    EXPECT_EQ(CounterInterval(0x1'0000'0000ULL, 0x1'0000'0010ULL), 0x10u);
    // Restarts, one of them below 2^32, where a 32-bit wrap would read as a burst of nearly 4 GiB.
    EXPECT_EQ(CounterInterval(5000, 300), 300u);
    EXPECT_EQ(CounterInterval(0xFFFF'FFF0ULL, 0x10), 0x10u);
    EXPECT_EQ(CounterInterval(~0ULL, 7), 7u);
    // A source whose counters are 32 bits wide wraps them; that is an interval, not a restart.
    EXPECT_EQ(CounterInterval(0xFFFF'FFF0ULL, 0x10, CounterWidth::Bits32), 0x20u);
}

TEST(CompareReadings, MatchesInterfacesByIndexAndName) {
    const TMIBIfArray before = {
        MakeIfRow({.index = 1, .in = 100, .out = 200, .name = "lo"}),
        MakeIfRow({.index = 2, .in = 5'000, .out = 6'000, .name = "eth0"}),
        MakeIfRow({.index = 3, .in = 7'000, .out = 8'000, .name = "old"}),
    };
    const TMIBIfArray after = {
        MakeIfRow({.index = 2, .in = 5'100, .out = 100, .name = "eth0"}),  // sent counter restarted
        MakeIfRow({.index = 1, .in = 160, .out = 260, .name = "lo"}),      // another place in the table
        MakeIfRow({.index = 3, .in = 9'000, .out = 9'000, .name = "new"}), // index reused
        MakeIfRow({.index = 4, .in = 50, .out = 50, .name = "veth"}),      // not there before
    };
    const TMibIPAddrArray addresses = {
        {Ipv4(198, 18, 0, 5), 2}, {Ipv4(198, 18, 0, 9), 2}, {Ipv4(127, 0, 0, 1), 1}};

    const std::vector<InterfaceFigures> figures = CompareReadings(before, after, addresses, 1);
    ASSERT_EQ(figures.size(), 4u);
    const std::pair<std::uint64_t, std::uint64_t> perSecond[] = {{100, 100}, {60, 60}, {0, 0}, {0, 0}};
    for (std::size_t i = 0; i < figures.size(); ++i) {
        EXPECT_EQ(figures[i].name, after[i].szName);
        EXPECT_EQ(figures[i].rxBytes, after[i].dwInOctets);
        EXPECT_EQ(figures[i].txBytes, after[i].dwOutOctets);
        EXPECT_EQ(std::pair(figures[i].rxBytesPerSecond, figures[i].txBytesPerSecond), perSecond[i]) << i;
    }
    EXPECT_EQ(figures[0].ipv4, (std::vector<std::string>{"198.18.0.5", "198.18.0.9"}));
    EXPECT_EQ(figures[1].ipv4, std::vector<std::string>{"127.0.0.1"});
    EXPECT_TRUE(figures[3].ipv4.empty());

    // Readings two seconds apart give the mean of the two seconds.
    const std::vector<InterfaceFigures> slow = CompareReadings(before, after, addresses, 2, "lo");
    ASSERT_EQ(slow.size(), 1u);
    EXPECT_EQ(slow[0].rxBytesPerSecond, 30u);
}

class Command : public ::testing::Test {
protected:
    int Run(FiguresOptions::Command command, bool json, std::optional<std::string> interface = std::nullopt) {
        FiguresEnvironment environment{source_,
                                       out_,
                                       [&](std::string_view line) { errors_ += line; },
                                       pacer_,
                                       [] { return std::int64_t{1'800'000'000}; },
                                       separators_};
        return RunFigures(FiguresOptions{command, json, std::move(interface)}, environment);
    }

    ScriptedInterfaceSource source_;
    CapturedOutput out_;
    std::string errors_;
    ScriptedPacer pacer_{{1, 1, 1}};
    NumberSeparators separators_;
};

TEST_F(Command, SnapshotPrintsOneJsonDocumentOfTheSecondBetweenTwoReadings) {
    source_.PushTable(
        {MakeIfRow({.index = 1, .in = 1'000, .out = 1'000, .descr = "lo - loopback", .name = "lo"}),
         MakeIfRow({.index = 7,
                    .in = 0x1'0000'0000ULL,
                    .out = 42,
                    .speed = 10'000'000'000ULL,
                    .descr = "eth0 - Intel",
                    .mac = {0x02, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e},
                    .name = "eth0"})});
    TMIBIfArray second = {
        MakeIfRow({.index = 1, .in = 1'500, .out = 1'500, .descr = "lo - loopback", .name = "lo"}),
        MakeIfRow({.index = 7,
                   .in = 0x1'0000'0000ULL + 123'456,
                   .out = 43,
                   .speed = 10'000'000'000ULL,
                   .descr = "eth0 - Intel",
                   .mac = {0x02, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e},
                   .name = "eth0"})};
    second[1].dwOperStatus = MIB_IF_OPER_STATUS_OPERATIONAL;
    source_.PushTable(second);
    source_.addrTable = TMibIPAddrArray{{Ipv4(198, 18, 1, 10), 7}, {Ipv4(127, 0, 0, 1), 1}};

    ASSERT_EQ(Run(FiguresOptions::Command::Snapshot, true), ExitDone);
    EXPECT_EQ(errors_, "");
    EXPECT_EQ(pacer_.starts, 1);
    ASSERT_EQ(out_.writes.size(), 1u);
    EXPECT_EQ(
        out_.writes[0],
        R"({"timestamp":1800000000,"interfaces":[)"
        R"({"name":"lo","index":1,"description":"lo - loopback","hardware_address":"","speed_bps":0,)"
        R"("up":false,"ipv4":["127.0.0.1"],"rx_bytes":1500,"tx_bytes":1500,)"
        R"("rx_bytes_per_second":500,"tx_bytes_per_second":500},)"
        R"({"name":"eth0","index":7,"description":"eth0 - Intel","hardware_address":"02-1A-2B-3C-4D-5E",)"
        R"("speed_bps":10000000000,"up":true,"ipv4":["198.18.1.10"],"rx_bytes":4295090752,)"
        R"("tx_bytes":43,"rx_bytes_per_second":123456,"tx_bytes_per_second":1}]})"
        "\n");
}

TEST_F(Command, ASourceOf32BitCountersWrapsThemIntoTheSecondsFigures) {
    source_.countersWidth = CounterWidth::Bits32;
    source_.PushTable({MakeIfRow({.index = 2, .in = 0xFFFF'FF00u, .out = 5, .name = "eth0"})});
    source_.PushTable({MakeIfRow({.index = 2, .in = 0x100, .out = 5, .name = "eth0"})});

    ASSERT_EQ(Run(FiguresOptions::Command::Snapshot, true), ExitDone);
    ASSERT_EQ(out_.writes.size(), 1u);
    EXPECT_NE(out_.writes[0].find(R"("rx_bytes_per_second":512,)"), std::string::npos) << out_.writes[0];
}

TEST_F(Command, SnapshotTableShowsDisplayTextsInAlignedColumns) {
    source_.PushTable({MakeIfRow({.index = 2, .in = 0, .out = 0, .name = "eth0"}),
                       MakeIfRow({.index = 13, .in = 0, .out = 0, .name = "wlan-long"})});
    source_.PushTable(
        {MakeIfRow({.index = 2, .in = 1'024'000, .out = 512, .speed = 1'000'000'000, .name = "eth0"}),
         MakeIfRow({.index = 13, .in = 10, .out = 0, .name = "wlan-long"})});
    separators_ = {".", ","};

    ASSERT_EQ(Run(FiguresOptions::Command::Snapshot, false), ExitDone);
    ASSERT_EQ(out_.writes.size(), 1u);
    const std::string& table = out_.writes[0];
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < table.size();) {
        const std::size_t end = table.find('\n', at);
        lines.push_back(table.substr(at, end - at));
        at = end + 1;
    }
    ASSERT_EQ(lines.size(), 3u) << table;
    EXPECT_TRUE(lines[0].starts_with("NAME       INDEX  STATE")) << lines[0];
    EXPECT_NE(lines[1].find("1,00 Gbps"), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find("1.000,00 KB"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("unknown"), std::string::npos) << lines[2];
    // Right-aligned figures end in the same column on every line.
    for (const char* figure : {"INDEX", "RX TOTAL"}) {
        const std::size_t end = lines[0].find(figure) + std::string(figure).size();
        EXPECT_EQ(lines[1][end], ' ') << figure;
        EXPECT_NE(lines[1][end - 1], ' ') << figure;
        EXPECT_NE(lines[2][end - 1], ' ') << figure;
    }
}

const char* const kHostileNames[] = {"<b>x",
                                     "a\"b\\c",
                                     "\x1b[31mred",
                                     "c\x01\x7f\n",
                                     "u\xff\xfe",
                                     ("\xc2\x9b"
                                      "2J")};
// The same names as Python's json.dumps(..., ensure_ascii=True) writes what it parsed.
const char* const kHostileJson[] = {R"("<b>x")",          R"("a\"b\\c")",
                                    R"("\u001b[31mred")", R"("c\u0001\u007f\n")",
                                    R"("u\ufffd\ufffd")", R"("\u009b2J")"};

TEST_F(Command, HostileNamesRoundTripThroughJsonAndNeverReachTheTerminalRaw) {
    TMIBIfArray table;
    std::uint32_t index = 1;
    for (const char* name : kHostileNames) {
        // The description holds the name too, as the kernel's source makes it, and a few controls more.
        const std::string descr = std::string(name) + " - \t\r\x1b]0;owned\x07";
        table.push_back(MakeIfRow({.index = index++, .descr = descr, .name = name}));
    }
    source_.PushTable(table);
    source_.PushTable(table);
    ASSERT_EQ(Run(FiguresOptions::Command::Snapshot, true), ExitDone);
    ASSERT_EQ(out_.writes.size(), 1u);

    const testing::CommandResult parsed =
        ReadJsonLines(out_.writes[0], "[[i['name'], i['description']] for i in d['interfaces']]");
    ASSERT_EQ(parsed.status, 0) << parsed.output;
    std::string expected = "[";
    for (const char* name : kHostileJson) {
        const std::string quoted(name);
        expected += (expected.size() > 1 ? ", [" : "[") + quoted + ", " +
                    quoted.substr(0, quoted.size() - 1) + R"( - \t\r\u001b]0;owned\u0007"])";
    }
    EXPECT_EQ(parsed.output, expected + "]\n");

    out_.writes.clear();
    source_.PushTable(table);
    source_.PushTable(table);
    ASSERT_EQ(Run(FiguresOptions::Command::Snapshot, false), ExitDone);
    ASSERT_EQ(out_.writes.size(), 1u);
    const std::string& shown = out_.writes[0];
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const auto byte = static_cast<unsigned char>(shown[i]);
        EXPECT_TRUE((byte >= 0x20 && byte != 0x7f) || byte == '\n')
            << "raw byte " << int{byte} << " at " << i;
    }
    for (const char* name : kHostileNames)
        EXPECT_NE(shown.find(TerminalSafe(name) + " "), std::string::npos) << TerminalSafe(name);
    EXPECT_NE(shown.find("\\x1b[31mred - \\x09\\x0d\\x1b]0;owned\\x07"), std::string::npos) << shown;
}

TEST_F(Command, UnknownInterfaceIsNamedAndEndsWithStatus2BeforeAnyWait) {
    source_.PushTable({MakeIfRow({.index = 1, .name = "lo"})});
    for (const FiguresOptions::Command command :
         {FiguresOptions::Command::Snapshot, FiguresOptions::Command::Watch}) {
        errors_.clear();
        EXPECT_EQ(Run(command, true, "eth\x1b[0"), ExitNotUnderstood);
        EXPECT_EQ(errors_, "tarvimo: no interface named 'eth\\x1b[0'\n");
    }
    EXPECT_TRUE(out_.writes.empty());
    EXPECT_EQ(pacer_.starts, 0);
}

TEST_F(Command, FailedReadOfTheTableIsOneLineAndStatus1) {
    const TMIBIfArray table = {MakeIfRow({.index = 1, .name = "lo"})};
    struct Case {
        const char* label;
        std::function<void()> arrange;
    };
    const Case cases[] = {
        {"first reading",
         [&] {
             source_.PushFailure();
         }},
        {"second reading",
         [&] {
             source_.PushTable(table);
             source_.PushFailure();
         }},
        {"address table",
         [&] {
             source_.PushTable(table);
             source_.addrTable = std::nullopt;
         }},
    };
    for (const Case& c : cases) {
        source_ = ScriptedInterfaceSource();
        errors_.clear();
        c.arrange();
        EXPECT_EQ(Run(FiguresOptions::Command::Snapshot, false), ExitNothingToRead) << c.label;
        EXPECT_EQ(errors_, "tarvimo: cannot read the kernel's interface table\n") << c.label;
    }
    EXPECT_TRUE(out_.writes.empty());
}

TEST_F(Command, WatchPrintsOneLinePerSecondUntilToldToStop) {
    for (std::uint64_t in : {0, 10, 30, 60})
        source_.PushTable({MakeIfRow({.index = 1, .in = in, .out = 0, .name = "lo"})});
    EXPECT_EQ(Run(FiguresOptions::Command::Watch, true), ExitDone);
    EXPECT_EQ(errors_, "");
    ASSERT_EQ(out_.writes.size(), 3u);
    const testing::CommandResult parsed =
        ReadJsonLines(out_.All(), "d['interfaces'][0]['rx_bytes_per_second']");
    EXPECT_EQ(parsed.output, "10\n20\n30\n");
    for (const std::string& line : out_.writes) {
        EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
    }
}

// An interface asked for by name that goes away is left out while it is gone, and shown again, with no
// burst, when it is back under another index.
TEST_F(Command, WatchedInterfaceThatGoesAwayShowsAgainWhenBack) {
    const auto lo = MakeIfRow({.index = 1, .name = "lo"});
    source_.PushTable({lo, MakeIfRow({.index = 5, .in = 100, .name = "veth0"})});
    source_.PushTable({lo, MakeIfRow({.index = 5, .in = 150, .name = "veth0"})});
    source_.PushTable({lo});
    source_.PushTable({lo, MakeIfRow({.index = 9, .in = 7'000, .name = "veth0"})});
    source_.PushTable({lo, MakeIfRow({.index = 9, .in = 7'010, .name = "veth0"})});
    pacer_ = ScriptedPacer({1, 1, 1, 1});
    EXPECT_EQ(Run(FiguresOptions::Command::Watch, true, "veth0"), ExitDone);
    EXPECT_EQ(errors_, "");
    const testing::CommandResult parsed =
        ReadJsonLines(out_.All(), "[[i['index'], i['rx_bytes_per_second']] for i in d['interfaces']]");
    EXPECT_EQ(parsed.output, "[[5, 50]]\n[]\n[[9, 0]]\n[[9, 10]]\n");
}

TEST_F(Command, ClosedOutputEndsCleanlyAndAFailedOneWithStatus3) {
    source_.PushTable({MakeIfRow({.index = 1, .name = "lo"})});
    out_.acceptedWrites = 2;
    out_.after = WriteStatus::Closed;
    EXPECT_EQ(Run(FiguresOptions::Command::Watch, true), ExitDone);
    EXPECT_EQ(out_.writes.size(), 2u);
    EXPECT_EQ(errors_, "");

    out_.writes.clear();
    out_.acceptedWrites = 0;
    out_.after = WriteStatus::Failed;
    pacer_ = ScriptedPacer({1, 1, 1});
    EXPECT_EQ(Run(FiguresOptions::Command::Watch, false), ExitNotWritten);
    EXPECT_EQ(errors_, "tarvimo: cannot write the output: No space left on device\n");
}

} // namespace
} // namespace tarvimo::commands
