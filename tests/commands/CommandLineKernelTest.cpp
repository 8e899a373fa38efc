// The two commands against the kernel, in network namespaces of the test's own: the figures in-process
// through the pacer seam, and the built program as a status bar or a script runs it.
#include "commands/CommandLine.h"
#include "iphelper/linux/LinuxInterfaceSource.h"
#include "tests/commands/JsonReader.h"
#include "tests/support/NetNamespace.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace tarvimo::commands {
namespace {

using testing::CommandResult;
using testing::EnterNamespace;
using testing::OpenUdpEnds;
using testing::QuietVethPair;
using testing::ReadJsonLines;
using testing::Shell;
using testing::UdpAddress;
using testing::UniqueFd;

constexpr char kProgram[] = TARVIMO_PROGRAM;
constexpr std::uint16_t kPort = 47100;
constexpr std::size_t kPayload = 300;
constexpr int kDatagrams = 20;
constexpr std::uint64_t kFrameOverhead = 8 + 20 + 14; // UDP, IPv4, Ethernet headers
constexpr std::uint64_t kSent = kDatagrams * (kPayload + kFrameOverhead);

// `text` as a printf format of octal escapes, so that any byte passes the shell untouched.
std::string ShellBytes(const std::string& text) {
    std::string format;
    for (const char c : text) {
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\%03o", static_cast<unsigned>(static_cast<unsigned char>(c)));
        format += escape;
    }
    return "\"$(printf '" + format + "')\"";
}

class TarvimoInNamespace : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto failure = pair_.Create()) {
            if (failure->unsupported)
                GTEST_SKIP() << failure->message;
            FAIL() << failure->message;
        }
        const std::optional<std::string> notOpen =
            OpenUdpEnds(pair_, UdpAddress("198.18.78.7", kPort), sender_, receiver_);
        ASSERT_FALSE(notOpen) << *notOpen;
    }

    // Sends the datagrams over the pair and waits until the far end has them all.
    void SendAndReceive() {
        const std::vector<char> payload(kPayload, 'T');
        const sockaddr_in to = UdpAddress("198.18.78.7", kPort);
        for (int i = 0; i < kDatagrams; ++i) {
            ASSERT_EQ(sendto(sender_.get(), payload.data(), payload.size(), 0,
                             reinterpret_cast<const sockaddr*>(&to), sizeof to),
                      static_cast<ssize_t>(kPayload));
        }
        for (int i = 0; i < kDatagrams; ++i) {
            char buffer[kPayload + 1];
            ASSERT_EQ(recv(receiver_.get(), buffer, sizeof buffer, 0), static_cast<ssize_t>(kPayload)) << i;
        }
    }

    // The program run in namespace "near", with no display.
    std::string InNear(const std::string& arguments, const std::string& launcher = {}) const {
        return "env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb ip netns exec " + near_ + " " +
               launcher + kProgram + " " + arguments;
    }

    // The snapshot test expects both near addresses, in ascending order (which in network byte order
    // is the other way round), and this hardware address.
    QuietVethPair pair_{{"tvcnear", "tcn", "02:78:00:00:00:0a", {"198.18.78.9/15", "198.19.78.5/15"}},
                        {"tvcfar", "tcf", "02:78:00:00:00:0b", {"198.18.78.7/15"}}};
    const std::string& near_ = pair_.Near().space;
    const std::string& far_ = pair_.Far().space;
    const std::string& veth_ = pair_.Near().link;
    UniqueFd receiver_;
    UniqueFd sender_;
};

TEST_F(TarvimoInNamespace, SnapshotCountersAreTheKernelsToTheOctet) {
    const CommandResult snapshot = Shell(InNear("--snapshot --json 2>/dev/null"));
    ASSERT_EQ(snapshot.status, 0) << snapshot.output;
    const CommandResult kernel = Shell("ip -n " + near_ + " -s -j link show");
    ASSERT_EQ(kernel.status, 0) << kernel.output;

    const CommandResult ours = ReadJsonLines(
        snapshot.output,
        "sorted([i['name'], i['index'], i['rx_bytes'], i['tx_bytes'], i['rx_bytes_per_second'], "
        "i['tx_bytes_per_second']] for i in d['interfaces'])");
    const CommandResult theirs =
        ReadJsonLines(kernel.output, "sorted([l['ifname'], l['ifindex'], l['stats64']['rx']['bytes'], "
                                     "l['stats64']['tx']['bytes'], 0, 0] for l in d)");
    ASSERT_EQ(ours.status, 0) << ours.output;
    ASSERT_EQ(theirs.status, 0) << theirs.output;
    EXPECT_EQ(ours.output, theirs.output);

    const CommandResult veth = ReadJsonLines(
        snapshot.output,
        "[[i['hardware_address'], i['up'], i['ipv4'], i['description']] for i in d['interfaces'] "
        "if i['name'] == '" +
            veth_ + "']");
    EXPECT_EQ(veth.output, "[[\"02-78-00-00-00-0A\", true, [\"198.18.78.9\", \"198.19.78.5\"], \"" + veth_ +
                               " - veth\"]]\n");
}

// A pacer that sends the traffic while the command waits between its two readings.
class SendingPacer final : public Pacer {
public:
    explicit SendingPacer(std::function<void()> send) : send_(std::move(send)) {}
    void Start() override {}
    std::uint64_t WaitForNextSecond() override {
        if (sent_)
            return 0;
        send_();
        sent_ = true;
        return 1;
    }

private:
    std::function<void()> send_;
    bool sent_ = false;
};

class StringOutput final : public Output {
public:
    WriteStatus Write(std::string_view text) override {
        written += text;
        return WriteStatus::Written;
    }
    std::string written;
};

TEST_F(TarvimoInNamespace, TrafficBetweenTheReadingsShowsToTheOctet) {
    std::unique_ptr<LinuxInterfaceSource> source;
    {
        EnterNamespace inNear(near_);
        ASSERT_TRUE(inNear.Entered());
        source = std::make_unique<LinuxInterfaceSource>();
    }
    SendingPacer pacer([&] { SendAndReceive(); });
    StringOutput out;
    std::string errors;
    FiguresEnvironment environment{*source,
                                   out,
                                   [&](std::string_view line) { errors += line; },
                                   pacer,
                                   [] { return std::int64_t{0}; },
                                   NumberSeparators{}};
    ASSERT_EQ(RunFigures(FiguresOptions{FiguresOptions::Command::Snapshot, true, veth_}, environment),
              ExitDone)
        << errors;

    const CommandResult figures = ReadJsonLines(
        out.written, "[[i['rx_bytes_per_second'], i['tx_bytes_per_second']] for i in d['interfaces']]");
    EXPECT_EQ(figures.output, "[[0, " + std::to_string(kSent) + "]]\n") << out.written;
}

// The running program through a pipe, as a status bar reads it: traffic sent after the first line is
// counted exactly once in the lines after it, and a reader that stops after three lines ends the
// program with status 0 and no message.
TEST_F(TarvimoInNamespace, WatchThroughAPipeCountsEveryOctetAndEndsCleanlyWhenTheReaderCloses) {
    const std::string errors = "/tmp/tarvimo-watch-" + std::to_string(getpid()) + ".err";
    FILE* pipe = popen((InNear("--watch --json --interface " + veth_) + " 2>" + errors).c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string lines;
    char line[4096];
    for (int i = 0; i < 3 && std::fgets(line, sizeof line, pipe) != nullptr; ++i) {
        lines += line;
        if (i == 0)
            SendAndReceive();
    }
    const int status = pclose(pipe);
    const CommandResult message = Shell("cat " + errors + " && rm -f " + errors);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(message.output, "");

    const CommandResult figures =
        ReadJsonLines(lines, "[d['interfaces'][0]['tx_bytes'], d['interfaces'][0]['tx_bytes_per_second']]");
    ASSERT_EQ(figures.status, 0) << figures.output << lines;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> parsed;
    for (std::size_t at = 0; at < figures.output.size();) {
        unsigned long long total = 0, perSecond = 0;
        ASSERT_EQ(std::sscanf(figures.output.c_str() + at, "[%llu, %llu]", &total, &perSecond), 2);
        parsed.emplace_back(total, perSecond);
        at = figures.output.find('\n', at) + 1;
    }
    ASSERT_EQ(parsed.size(), 3u) << lines;
    EXPECT_EQ(parsed[2].first - parsed[0].first, kSent);
    EXPECT_EQ(parsed[1].second + parsed[2].second, kSent);
}

// A shell starts a background job with SIGINT ignored; it is set back to its default here, as for a
// program started from a panel.
TEST_F(TarvimoInNamespace, SignalsEndTheWatchWithStatus0AndNoMessage) {
    for (const char* signal : {"TERM", "INT"}) {
        const std::string script =
            "out=$(mktemp); err=$(mktemp); " +
            InNear("--watch >\"$out\" 2>\"$err\"", "env --default-signal=INT ") +
            " & pid=$!; "
            "for i in $(seq 50); do [ -s \"$out\" ] && break; sleep 0.1; done; "
            "kill -" +
            signal +
            " $pid; for i in $(seq 50); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done; "
            "kill -KILL $pid 2>/dev/null; wait $pid; echo \"status $?\"; cat \"$err\"; "
            "grep -c NAME \"$out\"; rm -f \"$out\" \"$err\"";
        const CommandResult result = Shell("bash -c '" + script + "'");
        EXPECT_EQ(result.output, "status 0\n1\n") << signal;
    }
}

TEST_F(TarvimoInNamespace, UnknownInterfaceAndBadOptionsEndWithStatus2) {
    const std::pair<std::string, std::string> cases[] = {
        {"--snapshot --interface nosuch0", "tarvimo: no interface named 'nosuch0'\n"},
        {"--watch --json --interface nosuch0", "tarvimo: no interface named 'nosuch0'\n"},
        {"--snapshot --colour", "tarvimo: unknown argument '--colour'\n"},
        {"--watch --interface", "tarvimo: --interface needs the name of an interface\n"},
    };
    for (const auto& [arguments, message] : cases) {
        const CommandResult result =
            Shell("bash -c '" + InNear(arguments) + " 2>&1 >/dev/null; echo \"status $?\"'");
        EXPECT_TRUE(result.output.starts_with(message)) << arguments << ": " << result.output;
        EXPECT_TRUE(result.output.ends_with("status 2\n")) << arguments << ": " << result.output;
    }
}

// Any user may read the table: a copy of the program that anyone may run (the build tree may lie where
// nobody cannot enter), started as nobody with no group and no capability.
TEST_F(TarvimoInNamespace, SnapshotNeedsNoPrivilege) {
    if (Shell("setpriv --version").status != 0)
        GTEST_SKIP() << "util-linux's setpriv is not installed";
    const std::string script = std::string("dir=$(mktemp -d) && chmod 755 \"$dir\" && cp ") + kProgram +
                               " \"$dir/tarvimo\" && chmod 755 \"$dir/tarvimo\" && ip netns exec " + near_ +
                               " setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all "
                               "\"$dir/tarvimo\" --snapshot --json --interface " +
                               veth_ + " 2>&1; echo \"status $?\"; rm -rf \"$dir\"";
    const CommandResult result = Shell(script);
    ASSERT_TRUE(result.output.ends_with("status 0\n")) << result.output;
    const CommandResult names = ReadJsonLines(result.output.substr(0, result.output.find('\n') + 1),
                                              "[i['name'] for i in d['interfaces']]");
    EXPECT_EQ(names.output, "[\"" + veth_ + "\"]\n");
}

// Names the kernel accepts that would drive a terminal or break a naive JSON writer.
TEST_F(TarvimoInNamespace, HostileNamesFromTheKernelStayText) {
    const std::pair<std::string, std::string> pairs[] = {
        {"<b>x", "a\"b\\c"},
        {"\x1b[31mred", "c\x01\x7f"},
        {"u\xff\xfe", "\xc2\x9b"
                      "2J"},
    };
    for (const auto& [name, peer] : pairs) {
        const std::string command = "ip -n " + near_ + " link add name " + ShellBytes(name) +
                                    " type veth peer name " + ShellBytes(peer);
        const CommandResult added = Shell(command);
        ASSERT_EQ(added.status, 0) << added.output;
    }

    const CommandResult json = Shell(InNear("--snapshot --json 2>/dev/null"));
    ASSERT_EQ(json.status, 0) << json.output;
    const CommandResult names = ReadJsonLines(
        json.output,
        "sorted([i['name'], i['description']] for i in d['interfaces'] if i['name'] not in ('lo', '" + veth_ +
            "'))");
    const std::string expected[] = {R"("<b>x")",          R"("a\"b\\c")",       R"("\u001b[31mred")",
                                    R"("c\u0001\u007f")", R"("u\ufffd\ufffd")", R"("\u009b2J")"};
    ASSERT_EQ(names.status, 0) << names.output;
    for (const std::string& name : expected) {
        const std::string described = name.substr(0, name.size() - 1) + " - veth\"";
        EXPECT_NE(names.output.find("[" + name + ", " + described + "]"), std::string::npos)
            << name << " in " << names.output;
    }

    const CommandResult table = Shell(InNear("--snapshot 2>/dev/null"));
    ASSERT_EQ(table.status, 0) << table.output;
    for (std::size_t i = 0; i < table.output.size(); ++i) {
        const auto byte = static_cast<unsigned char>(table.output[i]);
        EXPECT_TRUE((byte >= 0x20 && byte != 0x7f) || byte == '\n')
            << "raw byte " << int{byte} << " at " << i;
        if (byte == 0xc2 && i + 1 < table.output.size()) {
            EXPECT_GE(static_cast<unsigned char>(table.output[i + 1]), 0xa0) << "C1 control at " << i;
        }
    }
    for (const char* shown : {"<b>x", "a\"b\\\\c", "\\x1b[31mred", "c\\x01\\x7f", "u\\xff\\xfe", "\\u009b2J"})
        EXPECT_NE(table.output.find(shown), std::string::npos) << shown;
}

} // namespace
} // namespace tarvimo::commands
