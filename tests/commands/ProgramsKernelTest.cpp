// `tarvimo --programs` against the kernel: the built program run as a user without capabilities in a
// network namespace of the test's own, while programs of that user (child processes with names of their
// own) move known amounts over a veth pair to a peer in the other namespace. The pair's offloads are off,
// so that its counters count frames as a NIC does, and what the program reports can be held to the
// octet: each program's payload and what its TCP sent again exactly, and the rest within 1 % of the UDP
// frames sent alongside.
#include "base/UniqueFd.h"
#include "tests/commands/JsonReader.h"
#include "tests/support/NetNamespace.h"

#include <gtest/gtest.h>

#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <linux/tcp.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tarvimo::commands {
namespace {

using testing::EnterNamespace;
using testing::QuietVethPair;
using testing::ReadJsonLines;

constexpr char kProgram[] = TARVIMO_PROGRAM;
constexpr uid_t kUser = 65534;      // the user who runs the command and the programs it watches
constexpr uid_t kOtherUser = 65533; // someone else on the same machine
constexpr std::uint16_t kTcpPort = 47300;
constexpr std::uint16_t kUdpPort = 47301;
constexpr const char* kPeer = "198.18.79.7";
constexpr std::size_t kHeader = 9; // what a client tells the peer first: a mode byte and a length

// What the peer is asked to do on a connection, by its first byte.
enum Mode : char {
    Download = 'D',   // send the length's octets, then read until the end
    Upload = 'U',     // read the length's octets, answer with the 8-octet count, then read until the end
    SlowUpload = 'S', // read the length's octets slowly, then read until the end; no answer
    Short = 'E',      // read until the end; no length follows
};

bool WriteAll(int fd, const void* data, std::size_t size) {
    const char* at = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = send(fd, at, size, MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        at += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool SendFiller(int fd, std::uint64_t octets) {
    static const std::vector<char> filler(64 * 1024, 'x');
    while (octets > 0) {
        const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(octets, filler.size()));
        if (!WriteAll(fd, filler.data(), size))
            return false;
        octets -= size;
    }
    return true;
}

// Reads `octets` (until the end when none), `pause` between reads; how many came.
std::uint64_t ReadOctets(int fd, std::optional<std::uint64_t> octets, std::size_t chunk = 64 * 1024,
                         int pauseMs = 0) {
    std::vector<char> buffer(chunk);
    std::uint64_t got = 0;
    while (!octets || got < *octets) {
        const std::size_t want =
            octets ? static_cast<std::size_t>(std::min<std::uint64_t>(*octets - got, chunk)) : chunk;
        const ssize_t n = recv(fd, buffer.data(), want, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<std::uint64_t>(n);
        if (pauseMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    }
    return got;
}

void Serve(int fd) {
    char mode = 0;
    if (recv(fd, &mode, 1, MSG_WAITALL) != 1) {
        close(fd);
        return;
    }
    std::uint64_t length = 0;
    if (mode != Short && recv(fd, &length, sizeof length, MSG_WAITALL) != sizeof length) {
        close(fd);
        return;
    }
    if (mode == Download) {
        SendFiller(fd, length);
    } else if (mode == Upload) {
        const std::uint64_t got = ReadOctets(fd, length);
        WriteAll(fd, &got, sizeof got);
    } else if (mode == SlowUpload) {
        ReadOctets(fd, length, 16 * 1024, 4);
    }
    ReadOctets(fd, std::nullopt);
    close(fd);
}

// Enters the network namespace /run/netns/`space` for good: only for a child process.
bool EnterForGood(const std::string& space) {
    const int fd = open(("/run/netns/" + space).c_str(), O_RDONLY | O_CLOEXEC);
    const bool entered = fd >= 0 && setns(fd, CLONE_NEWNET) == 0;
    if (fd >= 0)
        close(fd);
    return entered;
}

// Becomes `uid` without capabilities, with a process name of its own, and stays readable in /proc to
// that user (changing the uid would make the process undumpable, and its /proc/PID/fd root's).
bool Become(uid_t uid, const char* name) {
    if (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0)
        return false;
    return prctl(PR_SET_DUMPABLE, 1) == 0 && prctl(PR_SET_NAME, name) == 0;
}

UniqueFd ConnectToPeer() {
    UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kTcpPort);
    inet_pton(AF_INET, kPeer, &to.sin_addr);
    if (!fd || connect(fd.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0)
        return {};
    return fd;
}

bool SendHeader(int fd, Mode mode, std::uint64_t length) {
    char header[kHeader];
    header[0] = mode;
    std::memcpy(header + 1, &length, sizeof length);
    return WriteAll(fd, header, sizeof header);
}

// Waits until the peer has acknowledged everything sent on `fd`.
bool AllAcknowledged(int fd) {
    for (int i = 0; i < 1000; ++i) {
        int queued = 0;
        if (ioctl(fd, SIOCOUTQ, &queued) != 0)
            return false;
        if (queued == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// The octets TCP sent again on `fd`, which its bytes_sent, and so the program, counts too; none when
// the kernel's tcp_info is too short to tell.
std::optional<std::uint64_t> Resent(int fd) {
    tcp_info info{};
    socklen_t length = sizeof info;
    if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
        length < offsetof(tcp_info, tcpi_bytes_retrans) + sizeof info.tcpi_bytes_retrans)
        return std::nullopt;
    return info.tcpi_bytes_retrans;
}

// The segments TCP has sent again in the network namespace `space`, as its /proc/net/snmp counts them.
std::optional<std::uint64_t> RetransmittedSegments(const std::string& space) {
    const testing::CommandResult snmp = testing::Shell("ip netns exec " + space + " cat /proc/net/snmp");
    if (snmp.status != 0)
        return std::nullopt;
    std::istringstream lines(snmp.output);
    std::vector<std::string> names;
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("Tcp:"))
            continue;
        std::istringstream fields(line.substr(4));
        if (names.empty()) {
            for (std::string name; fields >> name;)
                names.push_back(name);
            continue;
        }
        for (const std::string& name : names) {
            long long value = 0;
            if (!(fields >> value))
                return std::nullopt;
            if (name == "RetransSegs")
                return static_cast<std::uint64_t>(value);
        }
    }
    return std::nullopt;
}

// Waits at most 10 seconds for `pid` to end, then kills it: its exit status, or -1 when it was killed
// or ended by a signal.
int Reap(pid_t pid) {
    int status = 0;
    for (int i = 0; i < 1000; ++i) {
        const pid_t waited = waitpid(pid, &status, WNOHANG);
        if (waited == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (waited < 0)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

// The test's ends of the pipes to its children: a child closes those it inherits, or a child would hold
// another's go pipe open, and that one would never see it end.
std::vector<int>& TestEnds() {
    static std::vector<int> ends;
    return ends;
}

void ForgetEnd(int fd) {
    std::erase(TestEnds(), fd);
}

// A child process that the test steps: it waits for a byte before each step and reports each step
// done with a number (what it sent again, where it sent); the end of the go pipe ends it.
class Child {
public:
    // The steps in a child: Wait() for the test's go-ahead (false: the test is done), Done() when a
    // step is done.
    struct Steps {
        int go;
        int done;
        bool Wait() const {
            char byte = 0;
            return read(go, &byte, 1) == 1;
        }
        // A test that is gone reads no more; the child then ends at its next Wait. Eight octets are
        // written at once to a pipe, whole.
        bool Done(std::uint64_t resent = 0) const {
            return write(done, &resent, sizeof resent) == sizeof resent;
        }
    };

    // Runs `body` in a child in namespace `space`, as `uid` (root: 0) named `name`; the body's result is
    // the child's exit status.
    bool Start(const std::string& space, uid_t uid, const char* name, std::function<int(const Steps&)> body) {
        int go[2];
        int done[2];
        if (pipe2(go, O_CLOEXEC) != 0 || pipe2(done, O_CLOEXEC) != 0)
            return false;
        pid_ = fork();
        if (pid_ < 0)
            return false;
        if (pid_ == 0) {
            close(go[1]);
            close(done[0]);
            for (const int end : TestEnds())
                close(end);
            signal(SIGPIPE, SIG_IGN);
            if (!EnterForGood(space) || (uid != 0 && !Become(uid, name)))
                _exit(100);
            _exit(body(Steps{go[0], done[1]}));
        }
        close(go[0]);
        close(done[1]);
        go_.reset(go[1]);
        done_.reset(done[0]);
        TestEnds().insert(TestEnds().end(), {go[1], done[0]});
        return true;
    }

    bool Go() const {
        const char byte = 1;
        return write(go_.get(), &byte, 1) == 1;
    }

    // Waits at most `seconds` for the child to report a step done; the number it reported.
    std::optional<std::uint64_t> WaitDone(int seconds = 10) const {
        pollfd ready{done_.get(), POLLIN, 0};
        std::uint64_t resent = 0;
        if (poll(&ready, 1, seconds * 1000) != 1 ||
            read(done_.get(), &resent, sizeof resent) != sizeof resent)
            return std::nullopt;
        return resent;
    }

    // Ends the child (closing its go pipe) and gives its exit status, or -1.
    int Finish() {
        ForgetEnd(go_.get());
        go_.reset();
        if (pid_ <= 0)
            return -1;
        const int status = Reap(pid_);
        pid_ = -1;
        return status;
    }

    void Kill() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

    ~Child() {
        Kill();
        ForgetEnd(go_.get());
        ForgetEnd(done_.get());
    }

private:
    pid_t pid_ = -1;
    UniqueFd go_;
    UniqueFd done_;
};

// One owner as a reading shows it.
struct Shown {
    std::string kind;
    std::string key;
    std::string name;
    std::uint32_t uid = 0;
    std::int64_t pid = 0;
    std::uint64_t payloadReceived = 0;
    std::uint64_t payloadSent = 0;
    std::uint64_t openSockets = 0;
};

struct Reading {
    std::vector<Shown> programs;
    std::uint64_t restReceived = 0; // not attributed, since the start
    std::uint64_t restSent = 0;
    bool reportsClosing = false;
    std::uint64_t closedUnseen = 0; // connections that came and went between two readings
    std::uint64_t closedUnseenReceived = 0;
    std::uint64_t closedUnseenSent = 0;

    const Shown* Named(const std::string& name) const {
        for (const Shown& shown : programs)
            if (shown.name == name)
                return &shown;
        return nullptr;
    }
    // The payload of every owner of `uid` together.
    std::pair<std::uint64_t, std::uint64_t> PayloadOf(std::uint32_t uid) const {
        std::pair<std::uint64_t, std::uint64_t> sum;
        for (const Shown& shown : programs)
            if (shown.uid == uid) {
                sum.first += shown.payloadReceived;
                sum.second += shown.payloadSent;
            }
        return sum;
    }
};

// Reads one JSON line with a parser that is not ours; the reason when it does not hold what it should.
std::optional<std::string> Parse(const std::string& line, Reading& reading) {
    const testing::CommandResult parsed = ReadJsonLines(
        line, "';'.join(' '.join(str(x) for x in [p['kind'], p['key'].replace(' ', '_'), "
              "p['name'].replace(' ', '_'), p['uid'], p['pid'], p['payload_received_total'], "
              "p['payload_sent_total'], p['open_sockets']]) for p in d['programs']) + '|' + ' '.join(str(x) "
              "for x in "
              "[d['not_attributed']['received_total'], d['not_attributed']['sent_total'], "
              "int(d['reports_closing']), d['closed_unseen']['connections'], "
              "d['closed_unseen']['payload_received_total'], d['closed_unseen']['payload_sent_total']])");
    if (parsed.status != 0 || parsed.output.size() < 3)
        return "not a reading: " + line + parsed.output;
    std::string text = parsed.output.substr(1, parsed.output.find_last_of('"') - 1);
    const std::size_t bar = text.find('|');
    std::istringstream rest(text.substr(bar + 1));
    rest >> reading.restReceived >> reading.restSent >> reading.reportsClosing >> reading.closedUnseen >>
        reading.closedUnseenReceived >> reading.closedUnseenSent;
    std::istringstream programs(text.substr(0, bar));
    for (std::string one; std::getline(programs, one, ';');) {
        Shown shown;
        std::istringstream fields(one);
        fields >> shown.kind >> shown.key >> shown.name >> shown.uid >> shown.pid >> shown.payloadReceived >>
            shown.payloadSent >> shown.openSockets;
        reading.programs.push_back(shown);
    }
    return std::nullopt;
}

std::string Describe(const Reading& reading) {
    std::string text;
    for (const Shown& shown : reading.programs)
        text += shown.kind + " " + shown.key + " " + shown.name + " uid " + std::to_string(shown.uid) +
                " pid " + std::to_string(shown.pid) + ": payload received " +
                std::to_string(shown.payloadReceived) + ", sent " + std::to_string(shown.payloadSent) + ", " +
                std::to_string(shown.openSockets) + " open sockets\n";
    return text + "not attributed: received " + std::to_string(reading.restReceived) + ", sent " +
           std::to_string(reading.restSent) + (reading.reportsClosing ? "" : " (closing not reported)") +
           "; closed unseen: " + std::to_string(reading.closedUnseen) + " connections, payload received " +
           std::to_string(reading.closedUnseenReceived) + ", sent " +
           std::to_string(reading.closedUnseenSent) + "\n";
}

// The built program, `--programs --json`, run in a namespace as kUser with no capability through
// setpriv, its output through a pipe.
class ProgramsCommand {
public:
    bool Start(const std::string& space) {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0)
            return false;
        pid_ = fork();
        if (pid_ < 0)
            return false;
        if (pid_ == 0) {
            if (dup2(out[1], STDOUT_FILENO) < 0 || !EnterForGood(space))
                _exit(100);
            const std::string uid = "--reuid=" + std::to_string(kUser);
            const std::string gid = "--regid=" + std::to_string(kUser);
            execl("/usr/bin/setpriv", "setpriv", uid.c_str(), gid.c_str(), "--clear-groups",
                  "--inh-caps=-all", "--bounding-set=-all", kProgram, "--programs", "--json",
                  static_cast<char*>(nullptr));
            _exit(101);
        }
        close(out[1]);
        out_.reset(out[0]);
        TestEnds().push_back(out[0]);
        return true;
    }

    // The next line, waiting at most `seconds`.
    std::optional<std::string> NextLine(int seconds = 5) {
        const timespec start = Now();
        for (;;) {
            if (const std::size_t end = buffered_.find('\n'); end != std::string::npos) {
                std::string line = buffered_.substr(0, end + 1);
                buffered_.erase(0, end + 1);
                return line;
            }
            const timespec now = Now();
            const long spent = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
            pollfd ready{out_.get(), POLLIN, 0};
            if (spent >= seconds * 1000 || poll(&ready, 1, static_cast<int>(seconds * 1000 - spent)) != 1)
                return std::nullopt;
            char chunk[65536];
            const ssize_t got = read(out_.get(), chunk, sizeof chunk);
            if (got <= 0)
                return std::nullopt;
            buffered_.append(chunk, static_cast<std::size_t>(got));
        }
    }

    // A reading taken wholly after now: whatever was written before is passed over, and of the next
    // two, the second (the first may have been taken before now and written just after).
    std::optional<std::string> ReadingAfterNow() {
        for (;;) {
            pollfd ready{out_.get(), POLLIN, 0};
            if (poll(&ready, 1, 0) != 1)
                break;
            char chunk[65536];
            const ssize_t got = read(out_.get(), chunk, sizeof chunk);
            if (got <= 0)
                return std::nullopt;
            buffered_.append(chunk, static_cast<std::size_t>(got));
        }
        buffered_.clear();
        if (!NextLine())
            return std::nullopt;
        return NextLine();
    }

    bool Started() const { return pid_ > 0; }

    // Asks the program to stop as a user does; its exit status, or -1.
    int Stop() {
        if (pid_ <= 0)
            return -1;
        kill(pid_, SIGTERM);
        const int status = Reap(pid_);
        pid_ = -1;
        return status;
    }

    ~ProgramsCommand() {
        ForgetEnd(out_.get());
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

private:
    static timespec Now() {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return now;
    }

    pid_t pid_ = -1;
    UniqueFd out_;
    std::string buffered_;
};

// Turns off what would let the veth carry one large buffer as one frame or take frames together, in
// the namespace `space`: the counters then count frames as they would be on a wire. The failed step.
std::optional<std::string> OffloadsOff(const std::string& space, const std::string& link) {
    const EnterNamespace in(space);
    if (!in.Entered())
        return "cannot enter " + space;
    const UniqueFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    struct Step {
        std::uint32_t set;
        const char* name;
    };
    const Step steps[] = {{ETHTOOL_STSO, "tso"}, {ETHTOOL_SGSO, "gso"},   {ETHTOOL_SGRO, "gro"},
                          {ETHTOOL_SSG, "sg"},   {ETHTOOL_STXCSUM, "tx"}, {ETHTOOL_SRXCSUM, "rx"}};
    for (const Step& step : steps) {
        ethtool_value value{step.set, 0};
        ifreq request{};
        std::strncpy(request.ifr_name, link.c_str(), IFNAMSIZ - 1);
        request.ifr_data = reinterpret_cast<char*>(&value);
        if (ioctl(fd.get(), SIOCETHTOOL, &request) != 0)
            return std::string("cannot turn ") + step.name + " off on " + link + ": " + std::strerror(errno);
    }
    return std::nullopt;
}

class ProgramsInNamespace : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto failure = pair_.Create()) {
            if (failure->unsupported)
                GTEST_SKIP() << failure->message;
            FAIL() << failure->message;
        }
        if (access("/usr/bin/setpriv", X_OK) != 0)
            GTEST_SKIP() << "setpriv (util-linux) is not installed";
        // Sockets made in a desktop application's scope are the application's, not their process's.
        std::ifstream cgroup("/proc/self/cgroup");
        for (std::string line; std::getline(cgroup, line);)
            if (line.find("/app-") != std::string::npos)
                GTEST_SKIP() << "the test runs in a desktop application's scope: " << line;
        for (const QuietVethPair::End* end : {&pair_.Near(), &pair_.Far()})
            if (const std::optional<std::string> failed = OffloadsOff(end->space, end->link))
                FAIL() << *failed;
        ASSERT_TRUE(peer_.Start(pair_.Far().space, 0, "tvm-peer", [](const Child::Steps& steps) {
            UniqueFd listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
            UniqueFd udp(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
            sockaddr_in at{};
            at.sin_family = AF_INET;
            at.sin_port = htons(kTcpPort);
            inet_pton(AF_INET, kPeer, &at.sin_addr);
            const int on = 1;
            const int large = 4 << 20;
            if (!listener || !udp ||
                setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
                bind(listener.get(), reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 ||
                listen(listener.get(), 128) != 0)
                return 1;
            at.sin_port = htons(kUdpPort);
            if (setsockopt(udp.get(), SOL_SOCKET, SO_RCVBUF, &large, sizeof large) != 0 ||
                bind(udp.get(), reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0)
                return 2;
            std::thread([fd = udp.release()] { ReadOctets(fd, std::nullopt, 2048); }).detach();
            if (!steps.Done())
                return 90;
            for (;;) {
                const int connection = accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
                if (connection >= 0)
                    std::thread(Serve, connection).detach();
            }
        }));
        ASSERT_TRUE(peer_.WaitDone()) << "the peer did not start";
    }

    // Starts a program of `uid` named `name` in the near namespace.
    ::testing::AssertionResult Program(Child& child, uid_t uid, const char* name,
                                       std::function<int(const Child::Steps&)> body) {
        if (!child.Start(pair_.Near().space, uid, name, std::move(body)))
            return ::testing::AssertionFailure() << "cannot start " << name;
        return ::testing::AssertionSuccess();
    }

    // Starts the command and waits for its first document: its baseline is taken by then.
    void StartCommand() {
        ASSERT_TRUE(command_.Start(pair_.Near().space));
        ASSERT_TRUE(command_.NextLine()) << "no reading from tarvimo --programs";
    }

    // The first reading taken after now.
    Reading ReadingAfterNow() {
        Reading reading;
        const std::optional<std::string> line = command_.ReadingAfterNow();
        EXPECT_TRUE(line) << "no reading from tarvimo --programs";
        if (line) {
            if (const std::optional<std::string> problem = Parse(*line, reading))
                ADD_FAILURE() << *problem;
        }
        return reading;
    }

    void TearDown() override {
        if (command_.Started()) {
            EXPECT_EQ(command_.Stop(), 0) << "tarvimo --programs did not end cleanly on SIGTERM";
        }
        peer_.Kill();
    }

    QuietVethPair pair_{{"tvpnear", "tpn", "02:79:00:00:00:0a", {"198.18.79.9/24"}},
                        {"tvpfar", "tpf", "02:79:00:00:00:0b", {kPeer + std::string("/24")}}};
    Child peer_;
    ProgramsCommand command_;
};

// A client that connects first (the handshake comes before the command's baseline), then at the
// go-ahead sends its header in `mode` and moves `length` octets, reports what TCP sent again once the
// peer has acknowledged it all, and stays connected until the end.
std::function<int(const Child::Steps&)> Transfer(Mode mode, std::uint64_t length) {
    return [mode, length](const Child::Steps& steps) {
        const UniqueFd fd = ConnectToPeer();
        if (!fd)
            return 1;
        if (!steps.Done())
            return 90;
        if (!steps.Wait() || !SendHeader(fd.get(), mode, length))
            return 2;
        if (mode == Download && ReadOctets(fd.get(), length) != length)
            return 3;
        std::uint64_t count = 0;
        if (mode == Upload &&
            (!SendFiller(fd.get(), length) ||
             recv(fd.get(), &count, sizeof count, MSG_WAITALL) != sizeof count || count != length))
            return 4;
        if (!AllAcknowledged(fd.get()))
            return 5;
        const std::optional<std::uint64_t> resent = Resent(fd.get());
        if (!resent)
            return 6;
        if (!steps.Done(*resent))
            return 90;
        steps.Wait();
        return 0;
    };
}

constexpr std::uint64_t kDownloaded = 4 << 20;
constexpr std::uint64_t kUploaded = 3 << 20;
constexpr std::uint64_t kOtherUploaded = 1 << 20;
constexpr int kDatagrams = 2000;
constexpr std::size_t kDatagram = 1000;
constexpr std::uint64_t kDatagramOnWire = kDatagram + 8 + 20 + 14; // UDP, IPv4, Ethernet
constexpr std::uint64_t kSegmentOnWire = 1500 + 14;                // a full TCP segment and its frame

TEST_F(ProgramsInNamespace, EachProgramHasItsExactPayloadAndTheUdpBesideItIsTheRest) {
    Child down;
    Child up;
    Child other;
    Child udp;
    ASSERT_TRUE(Program(down, kUser, "tvm-down", Transfer(Download, kDownloaded)));
    ASSERT_TRUE(Program(up, kUser, "tvm-up", Transfer(Upload, kUploaded)));
    ASSERT_TRUE(Program(other, kOtherUser, "tvm-other", Transfer(Upload, kOtherUploaded)));
    ASSERT_TRUE(Program(udp, kUser, "tvm-udp", [](const Child::Steps& steps) {
        const UniqueFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(kUdpPort);
        inet_pton(AF_INET, kPeer, &to.sin_addr);
        if (!steps.Done())
            return 90;
        if (!fd || !steps.Wait())
            return 1;
        const std::vector<char> payload(kDatagram, 'u');
        for (int i = 0; i < kDatagrams; ++i) {
            if (sendto(fd.get(), payload.data(), payload.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                       sizeof to) != static_cast<ssize_t>(kDatagram))
                return 2;
            // The peer takes them from another thread: a pause now and then keeps its queue from
            // overflowing.
            if (i % 100 == 99)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (!steps.Done())
            return 90;
        steps.Wait();
        return 0;
    }));
    for (Child* child : {&down, &up, &other, &udp})
        ASSERT_TRUE(child->WaitDone()) << "a program could not connect";
    // What the far end's TCP sends again arrives twice at the near end: the interface counts both copies,
    // bytes_received only the first, so the second is in the rest received.
    const std::optional<std::uint64_t> farResentBefore = RetransmittedSegments(pair_.Far().space);
    ASSERT_TRUE(farResentBefore);
    StartCommand();
    for (Child* child : {&down, &up, &other, &udp})
        ASSERT_TRUE(child->Go());
    // What each program's TCP sent again: bytes_sent counts it, and so does the program.
    std::map<const Child*, std::uint64_t> resent;
    for (Child* child : {&down, &up, &other, &udp}) {
        const std::optional<std::uint64_t> done = child->WaitDone();
        ASSERT_TRUE(done) << "a transfer did not end";
        resent[child] = *done;
    }

    const Reading reading = ReadingAfterNow();
    const std::string shown = Describe(reading);
    const Shown* downShown = reading.Named("tvm-down");
    const Shown* upShown = reading.Named("tvm-up");
    ASSERT_NE(downShown, nullptr) << shown;
    ASSERT_NE(upShown, nullptr) << shown;
    EXPECT_EQ(downShown->kind, "process") << shown;
    EXPECT_GT(downShown->pid, 0) << shown;
    EXPECT_EQ(std::pair(downShown->payloadReceived, downShown->payloadSent),
              std::pair(kDownloaded, kHeader + resent[&down]))
        << shown;
    EXPECT_EQ(std::pair(upShown->payloadReceived, upShown->payloadSent),
              std::pair(std::uint64_t{8}, kHeader + kUploaded + resent[&up]))
        << shown;

    // Another user's socket is that user's: no process of theirs is looked at.
    EXPECT_EQ(reading.Named("tvm-other"), nullptr) << shown;
    const std::string otherKey = "user:" + std::to_string(kOtherUser);
    const Shown* otherShown = nullptr;
    for (const Shown& owner : reading.programs)
        if (owner.key == otherKey)
            otherShown = &owner;
    ASSERT_NE(otherShown, nullptr) << shown;
    EXPECT_EQ(otherShown->kind, "user") << shown;
    EXPECT_EQ(otherShown->pid, 0) << shown;
    EXPECT_EQ(std::pair(otherShown->payloadReceived, otherShown->payloadSent),
              std::pair(std::uint64_t{8}, kHeader + kOtherUploaded + resent[&other]))
        << shown;

    // UDP is no program's: it is the rest, to within 1 % of its frames.
    EXPECT_EQ(reading.Named("tvm-udp"), nullptr) << shown;
    constexpr std::uint64_t kUdpOnWire = kDatagrams * kDatagramOnWire;
    EXPECT_NEAR(static_cast<double>(reading.restSent), static_cast<double>(kUdpOnWire), kUdpOnWire / 100.0)
        << shown;
    const std::optional<std::uint64_t> farResentAfter = RetransmittedSegments(pair_.Far().space);
    ASSERT_TRUE(farResentAfter);
    const std::uint64_t farResentOnWire = (*farResentAfter - *farResentBefore) * kSegmentOnWire;
    EXPECT_LE(reading.restReceived, kUdpOnWire / 100 + farResentOnWire)
        << shown << "\n"
        << (*farResentAfter - *farResentBefore) << " segments sent again by the far end";
    std::printf(
        "payload: tvm-down received %llu of %llu; tvm-up sent %llu of %llu (%llu sent again); user %u sent "
        "%llu of %llu (%llu sent again); not attributed sent %llu for %llu octets of UDP frames, received "
        "%llu\n",
        static_cast<unsigned long long>(downShown->payloadReceived),
        static_cast<unsigned long long>(kDownloaded), static_cast<unsigned long long>(upShown->payloadSent),
        static_cast<unsigned long long>(kHeader + kUploaded + resent[&up]),
        static_cast<unsigned long long>(resent[&up]), kOtherUser,
        static_cast<unsigned long long>(otherShown->payloadSent),
        static_cast<unsigned long long>(kHeader + kOtherUploaded + resent[&other]),
        static_cast<unsigned long long>(resent[&other]), static_cast<unsigned long long>(reading.restSent),
        static_cast<unsigned long long>(kUdpOnWire), static_cast<unsigned long long>(reading.restReceived));
    for (Child* child : {&down, &up, &other, &udp})
        EXPECT_EQ(child->Finish(), 0);
}

// Traffic over loopback never leaves the machine: it is no interface's that counts, so it is not in the
// rest either, however much of it there is.
TEST_F(ProgramsInNamespace, LoopbackTrafficIsNotInTheRest) {
    StartCommand();
    Child looped;
    ASSERT_TRUE(Program(looped, kUser, "tvm-looped", [](const Child::Steps& steps) {
        const UniqueFd in(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        const UniqueFd out(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(kUdpPort);
        inet_pton(AF_INET, "127.0.0.1", &at.sin_addr);
        if (!in || !out || bind(in.get(), reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0)
            return 1;
        const std::vector<char> payload(kDatagram, 'l');
        std::vector<char> buffer(kDatagram);
        for (int i = 0; i < kDatagrams; ++i) {
            if (sendto(out.get(), payload.data(), payload.size(), 0, reinterpret_cast<const sockaddr*>(&at),
                       sizeof at) != static_cast<ssize_t>(kDatagram) ||
                recv(in.get(), buffer.data(), buffer.size(), 0) != static_cast<ssize_t>(kDatagram))
                return 2;
        }
        if (!steps.Done())
            return 90;
        steps.Wait();
        return 0;
    }));
    ASSERT_TRUE(looped.WaitDone()) << "the datagrams did not go round";

    const Reading reading = ReadingAfterNow();
    constexpr std::uint64_t kLooped = kDatagrams * kDatagramOnWire;
    // A stray frame of the quiet veth may be there; loopback's two megabytes may not.
    EXPECT_LT(reading.restSent, kLooped / 100) << Describe(reading);
    EXPECT_LT(reading.restReceived, kLooped / 100) << Describe(reading);
    EXPECT_EQ(looped.Finish(), 0);
}

constexpr int kShortConnections = 100;
constexpr std::uint64_t kShortPayload = 1000;

TEST_F(ProgramsInNamespace, EachOfAHundredShortConnectionsIsCountedOnce) {
    StartCommand();
    Child burst;
    ASSERT_TRUE(Program(burst, kUser, "tvm-burst", [](const Child::Steps& steps) {
        std::vector<char> payload(kShortPayload, 'e');
        payload[0] = Short;
        std::uint64_t resent = 0;
        for (int i = 0; i < kShortConnections; ++i) {
            const UniqueFd fd = ConnectToPeer();
            char end = 0;
            // Closed once the peer has it all and has closed too: the socket is gone, not lingering. The
            // peer's FIN acknowledges everything, so nothing is sent again after it.
            if (!fd || !WriteAll(fd.get(), payload.data(), payload.size()) ||
                shutdown(fd.get(), SHUT_WR) != 0 || recv(fd.get(), &end, 1, 0) != 0)
                return 1;
            const std::optional<std::uint64_t> again = Resent(fd.get());
            if (!again)
                return 2;
            resent += *again;
        }
        if (!steps.Done(resent))
            return 90;
        steps.Wait();
        return 0;
    }));
    const std::optional<std::uint64_t> resent = burst.WaitDone();
    ASSERT_TRUE(resent) << "the connections did not end";

    const Reading reading = ReadingAfterNow();
    const std::string shown = Describe(reading);
    if (!reading.reportsClosing)
        GTEST_SKIP() << "this kernel does not report closing sockets to a user without capabilities";
    // Whoever they are given to, or none when they closed unseen, the connections' payload is there once.
    // The kernel counts the peer's FIN in bytes_received as one octet: at most one a connection.
    std::uint64_t received = reading.closedUnseenReceived;
    std::uint64_t sent = reading.closedUnseenSent;
    for (const Shown& owner : reading.programs) {
        received += owner.payloadReceived;
        sent += owner.payloadSent;
        // A socket that closed before any dump saw it comes with uid 0 and no inode: that names no owner,
        // and root moved nothing here.
        EXPECT_NE(owner.key, "user:0") << shown;
    }
    EXPECT_LE(received, std::uint64_t{kShortConnections}) << shown;
    EXPECT_EQ(sent, kShortConnections * kShortPayload + *resent) << shown;
    std::printf(
        "short connections: %llu of %llu octets of payload counted (%llu sent again, %llu connections' "
        "worth, %llu of them closed unseen)\n",
        static_cast<unsigned long long>(sent),
        static_cast<unsigned long long>(kShortConnections * kShortPayload + *resent),
        static_cast<unsigned long long>(*resent),
        static_cast<unsigned long long>((sent - *resent) / kShortPayload),
        static_cast<unsigned long long>(reading.closedUnseen));
    EXPECT_EQ(burst.Finish(), 0);
}

// A program holding many connections that never move a byte, made before the command's baseline, beside one
// that uploads, and a listening socket: every connection is the program's at the next reading, the idle
// ones too; the listening socket is no connection.
constexpr int kIdleConnections = 400;

TEST_F(ProgramsInNamespace, EveryConnectionOfAProgramIsCountedTheIdleOnesToo) {
    Child holder;
    ASSERT_TRUE(Program(holder, kUser, "tvm-holder", [](const Child::Steps& steps) {
        std::vector<UniqueFd> idle;
        for (int i = 0; i < kIdleConnections; ++i) {
            idle.push_back(ConnectToPeer());
            if (!idle.back())
                return 1;
        }
        const UniqueFd listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!listener || listen(listener.get(), 8) != 0)
            return 2;
        const UniqueFd busy = ConnectToPeer();
        if (!busy)
            return 3;
        if (!steps.Done())
            return 90;
        std::uint64_t count = 0;
        if (!steps.Wait() || !SendHeader(busy.get(), Upload, kOtherUploaded) ||
            !SendFiller(busy.get(), kOtherUploaded) ||
            recv(busy.get(), &count, sizeof count, MSG_WAITALL) != sizeof count || count != kOtherUploaded)
            return 4;
        if (!steps.Done())
            return 90;
        steps.Wait();
        return 0;
    }));
    ASSERT_TRUE(holder.WaitDone(30)) << "the connections were not made";
    StartCommand();
    ASSERT_TRUE(holder.Go());
    ASSERT_TRUE(holder.WaitDone()) << "the upload did not end";

    const Reading reading = ReadingAfterNow();
    const Shown* shown = reading.Named("tvm-holder");
    ASSERT_NE(shown, nullptr) << Describe(reading);
    EXPECT_EQ(shown->openSockets, std::uint64_t{kIdleConnections} + 1) << Describe(reading);
    EXPECT_EQ(holder.Finish(), 0);
}

constexpr std::uint64_t kBeforeHandoff = 1 << 20;
constexpr std::uint64_t kAfterHandoff = 2 << 20;

// The parent uploads, forks, gives the connection to its child and closes its own descriptor; the
// child, under a name of its own, uploads the rest when the test says so. Each tells what TCP sent
// again while the socket was its own: the parent just before the fork, the child after its upload.
TEST_F(ProgramsInNamespace, ASocketHandedToAChildCountsForTheChildFromThen) {
    int later[2];
    ASSERT_EQ(pipe2(later, O_CLOEXEC), 0);
    UniqueFd laterRead(later[0]);
    UniqueFd laterWrite(later[1]);
    Child parent;
    ASSERT_TRUE(Program(parent, kUser, "tvm-parent", [&](const Child::Steps& steps) {
        laterWrite.reset();
        UniqueFd fd = ConnectToPeer();
        if (!fd)
            return 1;
        if (!steps.Done())
            return 90;
        if (!steps.Wait() || !SendHeader(fd.get(), Upload, kBeforeHandoff + kAfterHandoff) ||
            !SendFiller(fd.get(), kBeforeHandoff) || !AllAcknowledged(fd.get()))
            return 2;
        if (!steps.Done())
            return 90;
        if (!steps.Wait())
            return 3;
        const std::optional<std::uint64_t> resentBefore = Resent(fd.get());
        if (!resentBefore)
            return 7;
        const pid_t child = fork();
        if (child < 0)
            return 4;
        if (child == 0) {
            char byte = 0;
            std::uint64_t count = 0;
            if (prctl(PR_SET_NAME, "tvm-child") != 0 || read(laterRead.get(), &byte, 1) != 1 ||
                !SendFiller(fd.get(), kAfterHandoff) ||
                recv(fd.get(), &count, sizeof count, MSG_WAITALL) != sizeof count ||
                !AllAcknowledged(fd.get()))
                _exit(5);
            const std::optional<std::uint64_t> resentInAll = Resent(fd.get());
            if (!resentInAll)
                _exit(8);
            if (!steps.Done(*resentInAll - *resentBefore))
                return 90;
            steps.Wait();
            _exit(0);
        }
        fd.reset();
        if (!steps.Done(*resentBefore))
            return 90;
        steps.Wait();
        int status = 0;
        return waitpid(child, &status, 0) == child && WIFEXITED(status) ? WEXITSTATUS(status) : 6;
    }));
    laterRead.reset();
    ASSERT_TRUE(parent.WaitDone()) << "the parent could not connect";
    StartCommand();
    ASSERT_TRUE(parent.Go());
    ASSERT_TRUE(parent.WaitDone()) << "the parent's upload did not end";
    const Reading before = ReadingAfterNow();
    ASSERT_TRUE(parent.Go());
    const std::optional<std::uint64_t> parentResent = parent.WaitDone();
    ASSERT_TRUE(parentResent) << "the parent did not hand the socket on";
    const Reading handed = ReadingAfterNow();
    const char byte = 1;
    ASSERT_EQ(write(laterWrite.get(), &byte, 1), 1);
    const std::optional<std::uint64_t> childResent = parent.WaitDone();
    ASSERT_TRUE(childResent) << "the child's upload did not end";

    const Reading reading = ReadingAfterNow();
    const std::string shown = "before the handoff:\n" + Describe(before) + "after it:\n" + Describe(handed) +
                              "at the end:\n" + Describe(reading);
    const Shown* parentShown = reading.Named("tvm-parent");
    const Shown* childShown = reading.Named("tvm-child");
    ASSERT_NE(parentShown, nullptr) << shown;
    ASSERT_NE(childShown, nullptr) << shown;
    EXPECT_EQ(std::pair(parentShown->payloadReceived, parentShown->payloadSent),
              std::pair(std::uint64_t{0}, kHeader + kBeforeHandoff + *parentResent))
        << shown;
    EXPECT_EQ(std::pair(childShown->payloadReceived, childShown->payloadSent),
              std::pair(std::uint64_t{8}, kAfterHandoff + *childResent))
        << shown;
    EXPECT_NE(childShown->pid, parentShown->pid) << shown;
    EXPECT_EQ(parent.Finish(), 0);
}

constexpr std::uint64_t kHalf = 2 << 20;
constexpr std::uint64_t kLargestSegment = 1500 - 20 - 20; // the pair's MTU less the IPv4 and TCP headers

// A process that sends half, is seen, sends the other half into its socket's buffer and exits while the
// peer, which reads slowly, still takes it: what it moved until it exited is its own, the rest its
// user's, and nothing is lost or counted twice.
TEST_F(ProgramsInNamespace, AProcessThatExitsMidTransferKeepsWhatItMovedAndNothingIsLost) {
    Child quits;
    ASSERT_TRUE(Program(quits, kUser, "tvm-quits", [](const Child::Steps& steps) {
        const UniqueFd fd = ConnectToPeer();
        if (!fd)
            return 1;
        if (!steps.Done())
            return 90;
        if (!steps.Wait() || !SendHeader(fd.get(), SlowUpload, 2 * kHalf) || !SendFiller(fd.get(), kHalf))
            return 2;
        if (!steps.Done())
            return 90;
        if (!steps.Wait() || !SendFiller(fd.get(), kHalf))
            return 3;
        if (!steps.Done())
            return 90;
        return 0;
    }));
    ASSERT_TRUE(quits.WaitDone()) << "the program could not connect";
    StartCommand();
    // What TCP sends again after the process has gone no one can ask the socket for: it has no process,
    // and it is gone soon after the peer has it all. The namespace's count of segments sent again (its
    // only TCP connection is this one) bounds it instead, each at most a full segment of the pair.
    const std::optional<std::uint64_t> retransmittedBefore = RetransmittedSegments(pair_.Near().space);
    ASSERT_TRUE(retransmittedBefore) << "no TCP counters in " << pair_.Near().space;
    ASSERT_TRUE(quits.Go());
    ASSERT_TRUE(quits.WaitDone()) << "the first half was not sent";
    const Reading seen = ReadingAfterNow();
    ASSERT_TRUE(quits.Go());
    ASSERT_TRUE(quits.WaitDone()) << "the second half was not sent";
    EXPECT_EQ(quits.Finish(), 0);

    // The socket outlives its process until the peer has read it all, which the slow peer takes seconds
    // for, more on a busy machine.
    constexpr std::uint64_t kAll = kHeader + 2 * kHalf;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    Reading reading = ReadingAfterNow();
    while (reading.PayloadOf(kUser).second < kAll && std::chrono::steady_clock::now() < deadline)
        reading = ReadingAfterNow();
    reading = ReadingAfterNow();
    const std::optional<std::uint64_t> retransmittedAfter = RetransmittedSegments(pair_.Near().space);
    ASSERT_TRUE(retransmittedAfter) << "no TCP counters in " << pair_.Near().space;
    const std::uint64_t resentAtMost = (*retransmittedAfter - *retransmittedBefore) * kLargestSegment;
    const std::string shown = "while it ran:\n" + Describe(seen) + "at the end:\n" + Describe(reading) +
                              "sent again: at most " + std::to_string(resentAtMost) + " octets\n";
    const Shown* quitsShown = reading.Named("tvm-quits");
    ASSERT_NE(quitsShown, nullptr) << shown;
    EXPECT_GT(quitsShown->payloadSent, 0u) << shown;
    // The peer's FIN is the one octet the kernel may count as received.
    EXPECT_LE(reading.PayloadOf(kUser).first, 1u) << shown;
    EXPECT_GE(reading.PayloadOf(kUser).second, kAll) << shown;
    EXPECT_LE(reading.PayloadOf(kUser).second, kAll + resentAtMost) << shown;
    std::printf("exit mid-transfer: %llu of %llu octets sent counted (at most %llu more sent again), %llu of "
                "them for the process\n",
                static_cast<unsigned long long>(reading.PayloadOf(kUser).second),
                static_cast<unsigned long long>(kAll), static_cast<unsigned long long>(resentAtMost),
                static_cast<unsigned long long>(quitsShown->payloadSent));
}

} // namespace
} // namespace tarvimo::commands
