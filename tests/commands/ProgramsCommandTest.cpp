// `tarvimo --programs` through its seams: readings made up in the test for the table and the JSON, and
// sockets, owners, an interface table, a pacer and an output of the test's own for the run.
#include "commands/ProgramsCommand.h"
#include "base/TextOut.h"
#include "tests/commands/CommandSeams.h"
#include "tests/commands/JsonReader.h"
#include "tests/support/ScriptedInterfaceSource.h"

#include <gtest/gtest.h>

#include <netinet/in.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

namespace tarvimo::commands {
namespace {

using netlink::Owner;
using netlink::SockDiagBatch;
using netlink::SocketRecord;
using testing::CapturedOutput;
using testing::MakeIfRow;
using testing::ReadJsonLines;
using testing::ScriptedInterfaceSource;
using testing::ScriptedPacer;

using tarvimo::testing::Lines;

ProgramRow Row(Owner::Kind kind, std::string name, std::int32_t pid, Octets tick, Octets total) {
    ProgramRow row;
    row.owner.kind = kind;
    row.owner.name = name;
    row.owner.key = (kind == Owner::Kind::User ? "user:" : "process:") + name;
    row.owner.uid = 1000;
    row.owner.pid = pid;
    row.lastTick = tick;
    row.sinceStart = total;
    row.payloadSinceStart = {total.received / 2, total.sent / 2};
    return row;
}

// Names a process may give itself, and the same as Python's json.dumps(..., ensure_ascii=True) writes
// what it parsed.
const char* const kHostileNames[] = {"a\"b\\c", "\x1b[31mred\x07", "two\nlines", "u\xff",
                                     ("\xc2\x9b"
                                      "2J")};
const char* const kHostileJson[] = {R"("a\"b\\c")", R"("\u001b[31mred\u0007")", R"("two\nlines")",
                                    R"("u\ufffd")", R"("\u009b2J")"};

ProgramsReading HostileReading() {
    ProgramsReading reading;
    std::int32_t pid = 100;
    for (const char* name : kHostileNames) {
        ProgramRow row = Row(Owner::Kind::Process, name, pid++, {1, 1}, {1, 1});
        row.owner.key = name;
        row.owner.detail = std::string("/usr/bin/") + name + " --flag";
        row.owner.icon = name;
        reading.programs.push_back(row);
    }
    reading.reportsClosing = true;
    reading.notAttributedLastTick = Octets{};
    reading.notAttributedSinceStart = Octets{};
    return reading;
}

TEST(ProgramsOutput, HostileNamesRoundTripThroughJsonAndNeverReachTheTerminalRaw) {
    const std::string json = ProgramsJson(HostileReading(), 1, 1'800'000'000);
    ASSERT_EQ(json.find('\n'), json.size() - 1) << json;
    const testing::CommandResult parsed =
        ReadJsonLines(json, "[[p['name'], p['key'], p['icon'], p['detail']] for p in d['programs']]");
    ASSERT_EQ(parsed.status, 0) << parsed.output;
    std::string expected = "[";
    for (const char* name : kHostileJson) {
        const std::string quoted(name);
        const std::string inner = quoted.substr(1, quoted.size() - 2);
        expected += std::string(expected.size() > 1 ? ", " : "") + "[" + quoted + ", " + quoted + ", " +
                    quoted + ", \"/usr/bin/" + inner + " --flag\"]";
    }
    EXPECT_EQ(parsed.output, expected + "]\n");

    const std::string shown = ProgramsTable(HostileReading(), 1, {});
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const auto byte = static_cast<unsigned char>(shown[i]);
        EXPECT_TRUE((byte >= 0x20 && byte != 0x7f) || byte == '\n')
            << "raw byte " << int{byte} << " at " << i;
    }
    // One line for the header, one for each program and one for the rest: a newline in a name is not a
    // line of its own.
    const std::vector<std::string> lines = Lines(shown);
    ASSERT_EQ(lines.size(), std::size(kHostileNames) + 2) << shown;
    for (std::size_t i = 0; i < std::size(kHostileNames); ++i)
        EXPECT_TRUE(lines[i + 1].starts_with(TerminalSafe(kHostileNames[i]) + " ")) << lines[i + 1];
    EXPECT_TRUE(lines[2].starts_with("\\x1b[31mred\\x07 ")) << lines[2];
}

TEST(ProgramsOutput, JsonHoldsEveryFigureExactly) {
    ProgramsReading reading;
    constexpr std::uint64_t kBeyondDouble = (1ULL << 53) + 1;
    ProgramRow row = Row(Owner::Kind::Process, "curl", 4242, {3, 4}, {kBeyondDouble, 7});
    row.payloadSinceStart = {kBeyondDouble - 100, 5};
    row.openSockets = 2;
    reading.programs.push_back(row);
    ProgramRow other = Row(Owner::Kind::User, "1001", 0, {0, 0}, {10, 20});
    other.owner.uid = 1001;
    reading.programs.push_back(other);
    reading.notAttributedLastTick = Octets{11, 12};
    reading.notAttributedSinceStart = Octets{13, 14};
    reading.reportsClosing = false;
    reading.closedUnseen = 3;
    reading.closedUnseenPayload = Octets{15, 16};

    const std::string json = ProgramsJson(reading, 2, 1'800'000'000);
    EXPECT_EQ(json,
              R"({"time":1800000000,"interval":2,"reports_closing":false,)"
              R"("lost_closing":false,"dump_failed":false,"programs":[)"
              R"({"kind":"process","key":"process:curl","name":"curl","uid":1000,"pid":4242,"icon":"",)"
              R"("detail":"","open_sockets":2,"received":3,"sent":4,"received_total":9007199254740993,)"
              R"("sent_total":7,"payload_received_total":9007199254740893,"payload_sent_total":5},)"
              R"({"kind":"user","key":"user:1001","name":"1001","uid":1001,"pid":0,"icon":"","detail":"",)"
              R"("open_sockets":0,"received":0,"sent":0,"received_total":10,"sent_total":20,)"
              R"("payload_received_total":5,"payload_sent_total":10}],)"
              R"("not_attributed":{"received":11,"sent":12,"received_total":13,"sent_total":14},)"
              R"("closed_unseen":{"connections":3,"payload_received_total":15,"payload_sent_total":16}})"
              "\n");

    // What is not known yet is left out, not written as nothing.
    reading.notAttributedLastTick.reset();
    reading.notAttributedSinceStart.reset();
    EXPECT_EQ(ProgramsJson(reading, 1, 0).find("not_attributed"), std::string::npos);
}

TEST(ProgramsOutput, TableHasAColumnPerFigureTheRestLastAndSaysWhatItMisses) {
    ProgramsReading reading;
    reading.programs.push_back(Row(Owner::Kind::App, "Firefox", 0, {4'096, 2'048}, {1'048'576, 1'024}));
    reading.programs.push_back(Row(Owner::Kind::Process, "curl", 4242, {2'000, 0}, {2'000, 10}));
    reading.programs.push_back(Row(Owner::Kind::User, "1001", 0, {0, 0}, {10, 0}));
    reading.notAttributedLastTick = Octets{600, 0};
    reading.notAttributedSinceStart = Octets{900, 0};

    struct Case {
        bool reportsClosing;
        bool lostClosed;
        bool dumpFailed;
        std::vector<std::string> notes;
    };
    const Case cases[] = {
        {true, false, false, {}},
        {false, false, false, {"Note: this kernel does not tell us of closing TCP connections"}},
        {true, true, false, {"Note: some closing TCP connections were missed"}},
        {true, false, true, {"Note: the kernel's table of TCP sockets was not read whole"}},
    };
    for (const Case& c : cases) {
        reading.reportsClosing = c.reportsClosing;
        reading.lostClosed = c.lostClosed;
        reading.dumpFailed = c.dumpFailed;
        const std::vector<std::string> lines = Lines(ProgramsTable(reading, 2, {".", ","}));
        ASSERT_EQ(lines.size(), 5 + c.notes.size()) << c.reportsClosing << c.lostClosed << c.dumpFailed;
        for (std::size_t i = 0; i < c.notes.size(); ++i)
            EXPECT_TRUE(lines[5 + i].starts_with(c.notes[i])) << lines[5 + i];
        EXPECT_EQ(lines[0], "PROGRAM         KIND      PID  RECEIVED/S   SENT/S  RECEIVED     SENT");
        // The rates are the interval's octets over its two seconds.
        EXPECT_EQ(lines[1], "Firefox         app         -     2,00 KB  1,00 KB   1,00 MB  1,00 KB");
        EXPECT_EQ(lines[2], "curl            process  4242  1.000,00 B   0,00 B   1,95 KB  10,00 B");
        EXPECT_EQ(lines[3], "1001            user        -      0,00 B   0,00 B   10,00 B   0,00 B");
        EXPECT_EQ(lines[4], "Not attributed  -           -    300,00 B   0,00 B  900,00 B   0,00 B");
    }
}

// Sockets as a dump gives them, the same list at every call until the test changes it.
class ListedSockets final : public netlink::SocketSource {
public:
    SockDiagBatch Dump() override {
        ++dumps;
        SockDiagBatch batch;
        batch.end = netlink::SockDiagEnd::Done;
        batch.sockets = sockets;
        return batch;
    }
    std::vector<SocketRecord> Closed() override { return std::exchange(closed, {}); }
    bool ReportsClosing() const override { return true; }

    std::vector<SocketRecord> sockets;
    std::vector<SocketRecord> closed;
    int dumps = 0;
};

// Each socket's process by its inode; the user's for any other.
class InodeOwners final : public netlink::SocketOwners {
public:
    Owner Resolve(const SocketRecord& socket) override {
        if (const auto found = processes.find(socket.inode); found != processes.end())
            return found->second;
        Owner user;
        user.uid = socket.uid;
        user.key = "user:" + std::to_string(socket.uid);
        user.name = std::to_string(socket.uid);
        return user;
    }
    std::map<std::uint32_t, Owner> processes;
};

SocketRecord Socket(std::uint64_t cookie, std::uint32_t inode, std::uint64_t received, std::uint64_t sent,
                    std::uint32_t segments) {
    SocketRecord socket;
    socket.family = AF_INET;
    socket.state = static_cast<std::uint8_t>(netlink::TcpState::Established);
    socket.uid = 1000;
    socket.inode = inode;
    socket.cookie = cookie;
    socket.source = {198, 18, 0, 1};
    socket.destination = {198, 18, 0, 2};
    netlink::TcpCounters counters;
    counters.bytesReceived = received;
    counters.bytesAcked = sent;
    counters.bytesSent = sent;
    counters.bytesRetrans = 0;
    counters.segsIn = segments;
    counters.segsOut = segments;
    counters.options = 0;
    socket.counters = counters;
    return socket;
}

class ProgramsRun : public ::testing::Test {
protected:
    int Run(ProgramsOptions options) {
        ProgramsEnvironment environment{interfaces_,
                                        sockets_,
                                        owners_,
                                        out_,
                                        [&](std::string_view line) { errors_ += line; },
                                        pacer_,
                                        [] { return std::int64_t{1'800'000'000}; },
                                        {}};
        return RunPrograms(options, environment);
    }

    ScriptedInterfaceSource interfaces_;
    ListedSockets sockets_;
    InodeOwners owners_;
    CapturedOutput out_;
    std::string errors_;
    ScriptedPacer pacer_{{}};
};

TEST_F(ProgramsRun, TheFirstReadingIsTheBaselineAndPrintsNothing) {
    interfaces_.PushTable({MakeIfRow({.index = 2, .in = 5'000, .out = 5'000, .name = "eth0"})});
    sockets_.sockets = {Socket(1, 11, 100'000, 100'000, 100)};
    EXPECT_EQ(Run({true, 1}), ExitDone);
    EXPECT_EQ(errors_, "");
    EXPECT_TRUE(out_.writes.empty());
    EXPECT_EQ(pacer_.starts, 1);
    EXPECT_EQ(sockets_.dumps, 1);
    EXPECT_EQ(interfaces_.ifReads, 1);
}

TEST_F(ProgramsRun, ADocumentPerIntervalOfTheSecondsItCovers) {
    interfaces_.PushTable({MakeIfRow({.index = 2, .name = "eth0"})});
    // Two seconds a reading; the third is held up and covers three.
    pacer_ = ScriptedPacer({1, 1, 1, 1, 3});
    EXPECT_EQ(Run({true, 2}), ExitDone);
    EXPECT_EQ(errors_, "");
    const testing::CommandResult parsed = ReadJsonLines(out_.All(), "d['interval']");
    ASSERT_EQ(parsed.status, 0) << parsed.output;
    EXPECT_EQ(parsed.output, "2\n2\n3\n");
    EXPECT_EQ(sockets_.dumps, 4);
    for (const std::string& line : out_.writes)
        EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
}

TEST_F(ProgramsRun, EndsCleanlyWhenTheOutputClosesAndWithAStatusWhenAnythingFails) {
    interfaces_.PushTable({MakeIfRow({.index = 2, .name = "eth0"})});
    pacer_ = ScriptedPacer({1, 1, 1});
    out_.acceptedWrites = 1;
    out_.after = WriteStatus::Closed;
    EXPECT_EQ(Run({false, 1}), ExitDone);
    EXPECT_EQ(out_.writes.size(), 1u);
    EXPECT_EQ(errors_, "");

    out_ = CapturedOutput();
    out_.acceptedWrites = 0;
    pacer_ = ScriptedPacer({1, 1});
    EXPECT_EQ(Run({false, 1}), ExitNotWritten);
    EXPECT_EQ(errors_, "tarvimo: cannot write the output: No space left on device\n");

    for (const bool atBaseline : {true, false}) {
        interfaces_ = ScriptedInterfaceSource();
        if (!atBaseline)
            interfaces_.PushTable({MakeIfRow({.index = 2, .name = "eth0"})});
        interfaces_.PushFailure();
        errors_.clear();
        out_ = CapturedOutput();
        pacer_ = ScriptedPacer({1, 1});
        EXPECT_EQ(Run({false, 1}), ExitNothingToRead) << atBaseline;
        EXPECT_EQ(errors_, "tarvimo: cannot read the kernel's interface table\n") << atBaseline;
        EXPECT_TRUE(out_.writes.empty());
    }
}

// The command passes the interfaces' octets of the same interval on: what no socket accounts for is
// the rest. Two processes' sockets, one counted at both readings and one that opened between them.
TEST_F(ProgramsRun, EachProgramGetsItsSocketsOctetsAndTheRestIsNotAttributed) {
    Owner curl;
    curl.kind = Owner::Kind::Process;
    curl.key = "process:curl";
    curl.name = "curl";
    curl.pid = 77;
    owners_.processes[11] = curl;
    Owner wget = curl;
    wget.key = "process:wget";
    wget.name = "wget";
    wget.pid = 78;
    owners_.processes[12] = wget;

    const auto loopback = [](std::uint64_t octets) {
        MIB_IFROW row = MakeIfRow({.index = 1, .in = octets, .out = octets, .name = "lo"});
        row.dwType = MIB_IF_TYPE_LOOPBACK;
        return row;
    };
    interfaces_.PushTable(
        {loopback(900), MakeIfRow({.index = 2, .in = 1'000'000, .out = 2'000'000, .name = "eth0"})});
    interfaces_.PushTable(
        {loopback(99'900), MakeIfRow({.index = 2, .in = 1'200'000, .out = 2'010'000, .name = "eth0"})});
    sockets_.sockets = {Socket(1, 11, 5'000, 5'000, 10)};
    pacer_ = ScriptedPacer({1});
    pacer_.onStep = [&] {
        sockets_.sockets = {Socket(1, 11, 105'000, 5'000, 110), Socket(2, 12, 50'000, 0, 50)};
    };
    EXPECT_EQ(Run({true, 1}), ExitDone);
    const testing::CommandResult parsed = ReadJsonLines(
        out_.All(), "[[p['name'], p['pid'], p['payload_received_total'], p['payload_sent_total']] for p in "
                    "d['programs']] + [sum(p['received'] for p in d['programs']) + "
                    "d['not_attributed']['received']]");
    ASSERT_EQ(parsed.status, 0) << parsed.output;
    // Loopback's octets are no interface's traffic: the rest is eth0's 200,000 less the sockets'.
    EXPECT_EQ(parsed.output, "[[\"curl\", 77, 100000, 0], [\"wget\", 78, 50000, 0], 200000]\n");
}

} // namespace
} // namespace tarvimo::commands
