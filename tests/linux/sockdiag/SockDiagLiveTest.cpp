// One dump of TCP sockets from the kernel, in network namespaces of the test's own: a connection across
// a veth pair with a known payload each way is found with its exact counters, one over loopback and a
// listener are not, and the destroy groups hand on the last counters of a socket that closes, to
// LinuxSocketSource too when it runs as a user without any capability. The counters are the kernel's
// own, as the socket's tcp_info gives them to the test: what TCP sent again (which a busy machine makes it
// do now and then) is in bytes_sent, and only bytes_sent less bytes_retrans is the payload.
#include "iphelper/linux/sockdiag/SockDiagChannel.h"
#include "tests/support/NetNamespace.h"

#include <gtest/gtest.h>

#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <linux/tcp.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tarvimo::netlink {
namespace {

using testing::EnterNamespace;
using testing::QuietVethPair;
using testing::Shell;

constexpr std::size_t kUpload = 1234;   // client to server
constexpr std::size_t kDownload = 5678; // server to client
constexpr std::uint16_t kPort = 47100;

struct Endpoint {
    int family;
    const char* address;
};

// A socket address for `endpoint` and `port`, with its length.
struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;
};

SocketAddress AddressOf(const Endpoint& endpoint, std::uint16_t port) {
    SocketAddress address;
    if (endpoint.family == AF_INET) {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&address.storage);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        inet_pton(AF_INET, endpoint.address, &v4->sin_addr);
        address.length = sizeof *v4;
    } else {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&address.storage);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        inet_pton(AF_INET6, endpoint.address, &v6->sin6_addr);
        address.length = sizeof *v6;
    }
    return address;
}

UniqueFd Listen(const Endpoint& at, std::uint16_t port) {
    UniqueFd fd(socket(at.family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int on = 1;
    const SocketAddress address = AddressOf(at, port);
    if (!fd || setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        bind(fd.get(), reinterpret_cast<const sockaddr*>(&address.storage), address.length) != 0 ||
        listen(fd.get(), 4) != 0)
        return {};
    return fd;
}

UniqueFd Connect(const Endpoint& to, std::uint16_t port) {
    UniqueFd fd(socket(to.family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const SocketAddress address = AddressOf(to, port);
    if (!fd || connect(fd.get(), reinterpret_cast<const sockaddr*>(&address.storage), address.length) != 0)
        return {};
    return fd;
}

bool SendAll(int fd, std::size_t size, char fill) {
    const std::vector<char> bytes(size, fill);
    for (std::size_t sent = 0; sent < size;) {
        const ssize_t now = send(fd, bytes.data() + sent, size - sent, MSG_NOSIGNAL);
        if (now <= 0)
            return false;
        sent += static_cast<std::size_t>(now);
    }
    return true;
}

bool ReceiveAll(int fd, std::size_t size) {
    std::vector<char> bytes(size);
    for (std::size_t received = 0; received < size;) {
        const ssize_t now = recv(fd, bytes.data() + received, size - received, 0);
        if (now <= 0)
            return false;
        received += static_cast<std::size_t>(now);
    }
    return true;
}

std::uint64_t CookieOf(int fd) {
    std::uint64_t cookie = 0;
    socklen_t length = sizeof cookie;
    EXPECT_EQ(getsockopt(fd, SOL_SOCKET, SO_COOKIE, &cookie, &length), 0);
    return cookie;
}

std::uint16_t LocalPort(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    EXPECT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    return ntohs(address.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&address)->sin_port
                                              : reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
}

// The counters of `fd`'s tcp_info as the kernel gives them to the socket's own process; none where its
// struct ends before a field.
TcpCounters OwnCounters(int fd) {
    tcp_info info{};
    socklen_t length = sizeof info;
    TcpCounters counters;
    EXPECT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length), 0) << std::strerror(errno);
    const auto reaches = [length](std::size_t offset, std::size_t size) {
        return length >= offset + size;
    };
    if (reaches(offsetof(tcp_info, tcpi_bytes_acked), sizeof info.tcpi_bytes_acked))
        counters.bytesAcked = info.tcpi_bytes_acked;
    if (reaches(offsetof(tcp_info, tcpi_bytes_received), sizeof info.tcpi_bytes_received))
        counters.bytesReceived = info.tcpi_bytes_received;
    if (reaches(offsetof(tcp_info, tcpi_bytes_sent), sizeof info.tcpi_bytes_sent))
        counters.bytesSent = info.tcpi_bytes_sent;
    if (reaches(offsetof(tcp_info, tcpi_bytes_retrans), sizeof info.tcpi_bytes_retrans))
        counters.bytesRetrans = info.tcpi_bytes_retrans;
    return counters;
}

// The payload the socket of `counters` sent: bytes_sent counts what it sent again as well.
std::optional<std::uint64_t> PayloadSent(const TcpCounters& counters) {
    if (!counters.bytesSent || !counters.bytesRetrans)
        return std::nullopt;
    return *counters.bytesSent - *counters.bytesRetrans;
}

// The id of this process's cgroup v2 (its directory's inode), where the unified hierarchy is mounted.
std::optional<std::uint64_t> OwnCgroupId() {
    std::ifstream mounts("/proc/self/mounts");
    std::string line, mountPoint;
    while (std::getline(mounts, line)) {
        std::istringstream fields(line);
        std::string device, point, type;
        if (fields >> device >> point >> type && type == "cgroup2")
            mountPoint = point;
    }
    std::ifstream groups("/proc/self/cgroup");
    std::string path;
    while (std::getline(groups, line))
        if (line.rfind("0::", 0) == 0)
            path = line.substr(3);
    struct stat status {};
    if (mountPoint.empty() || path.empty() || stat((mountPoint + path).c_str(), &status) != 0)
        return std::nullopt;
    return status.st_ino;
}

const SocketRecord* FindByCookie(const std::vector<SocketRecord>& sockets, std::uint64_t cookie) {
    for (const SocketRecord& socket : sockets)
        if (socket.cookie == cookie)
            return &socket;
    return nullptr;
}

// Namespace "near" holds one end of the pair and loopback, "far" the other end; both ends have an IPv4
// and an IPv6 address, and "near" has ::1 on loopback. Clients are made in "near", servers in "far".
class SockDiagLive : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto failure = pair_.Create()) {
            if (failure->unsupported)
                GTEST_SKIP() << failure->message;
            FAIL() << failure->message;
        }
        const QuietVethPair::End& near = pair_.Near();
        const QuietVethPair::End& far = pair_.Far();
        // The pair comes without IPv6; these addresses need no duplicate address detection.
        for (const auto& [end, address] :
             {std::pair(&near, "2001:db8:78::1"), std::pair(&far, "2001:db8:78::2")}) {
            const std::string in = "ip netns exec " + end->space + " ";
            for (const std::string& command :
                 {in + "sh -c 'echo 0 > /proc/sys/net/ipv6/conf/" + end->link + "/disable_ipv6'",
                  "ip -n " + end->space + " address add " + address + "/64 dev " + end->link + " nodad"}) {
                const auto result = Shell(command);
                ASSERT_EQ(result.status, 0) << command << ": " << result.output;
            }
        }
        const std::string loopback =
            "ip netns exec " + near.space + " sh -c 'echo 0 > /proc/sys/net/ipv6/conf/lo/disable_ipv6'";
        const auto result = Shell(loopback);
        ASSERT_EQ(result.status, 0) << loopback << ": " << result.output;
    }

    // Listens in "far" at `server`, connects from "near", and moves the payloads each way.
    void Transfer(const Endpoint& server, std::uint16_t port, UniqueFd& client, UniqueFd& served) {
        UniqueFd listener;
        {
            const EnterNamespace inFar(pair_.Far().space);
            ASSERT_TRUE(inFar.Entered());
            listener = Listen(server, port);
            ASSERT_TRUE(listener) << server.address << ": " << std::strerror(errno);
        }
        {
            const EnterNamespace inNear(pair_.Near().space);
            ASSERT_TRUE(inNear.Entered());
            client = Connect(server, port);
            ASSERT_TRUE(client) << server.address << ": " << std::strerror(errno);
        }
        served.reset(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        ASSERT_TRUE(served);
        ASSERT_TRUE(SendAll(client.get(), kUpload, 'u'));
        ASSERT_TRUE(ReceiveAll(served.get(), kUpload));
        ASSERT_TRUE(SendAll(served.get(), kDownload, 'd'));
        // The server's data carries its acknowledgement of the upload, so the client's counters are
        // final once it has the download.
        ASSERT_TRUE(ReceiveAll(client.get(), kDownload));
    }

    SockDiagBatch DumpNear(TcpDumpForm form) {
        const EnterNamespace inNear(pair_.Near().space);
        EXPECT_TRUE(inNear.Entered());
        return DumpTcpSockets(form);
    }

    QuietVethPair pair_{{"tvsdnear", "tvsdn", "02:78:00:00:00:01", {"198.18.78.1/24"}},
                        {"tvsdfar", "tvsdf", "02:78:00:00:00:02", {"198.18.78.2/24"}}};
};

TEST_F(SockDiagLive, DumpFindsTheTransferExactlyAndLeavesLoopbackAndListenersOut) {
    const Endpoint servers[] = {{AF_INET, "198.18.78.2"}, {AF_INET6, "2001:db8:78::2"}};
    UniqueFd clients[2], served[2];
    for (int i = 0; i < 2; ++i) {
        Transfer(servers[i], static_cast<std::uint16_t>(kPort + i), clients[i], served[i]);
        if (HasFatalFailure())
            return;
    }

    // Established over loopback in both families, and a listener on the veth: none of them is dumped.
    UniqueFd loopbackListeners[2], loopbackClients[2], loopbackServed[2], vethListener;
    const Endpoint loopbacks[] = {{AF_INET, "127.0.0.1"}, {AF_INET6, "::1"}};
    {
        const EnterNamespace inNear(pair_.Near().space);
        ASSERT_TRUE(inNear.Entered());
        for (int i = 0; i < 2; ++i) {
            loopbackListeners[i] = Listen(loopbacks[i], kPort + 10);
            ASSERT_TRUE(loopbackListeners[i]) << loopbacks[i].address << ": " << std::strerror(errno);
            loopbackClients[i] = Connect(loopbacks[i], kPort + 10);
            ASSERT_TRUE(loopbackClients[i]);
            loopbackServed[i].reset(accept4(loopbackListeners[i].get(), nullptr, nullptr, SOCK_CLOEXEC));
            ASSERT_TRUE(SendAll(loopbackClients[i].get(), 10, 'l'));
        }
        vethListener = Listen({AF_INET, "198.18.78.1"}, kPort + 20);
        ASSERT_TRUE(vethListener);
    }

    const std::optional<std::uint64_t> cgroupId = OwnCgroupId();
    for (const TcpDumpForm form : {TcpDumpForm::PerFamily, TcpDumpForm::Legacy}) {
        SCOPED_TRACE(form == TcpDumpForm::Legacy ? "legacy request" : "per-family requests");
        const SockDiagBatch dump = DumpNear(form);
        ASSERT_EQ(dump.end, SockDiagEnd::Done) << std::strerror(dump.error);
        EXPECT_EQ(dump.malformed, 0u);
        EXPECT_EQ(dump.sockets.size(), 2u) << "only the two clients";
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE(servers[i].address);
            const SocketRecord* socket = FindByCookie(dump.sockets, CookieOf(clients[i].get()));
            ASSERT_NE(socket, nullptr);
            struct stat status {};
            ASSERT_EQ(fstat(clients[i].get(), &status), 0);
            EXPECT_EQ(socket->family, servers[i].family);
            EXPECT_EQ(socket->state, static_cast<std::uint8_t>(TcpState::Established));
            EXPECT_EQ(socket->inode, status.st_ino);
            EXPECT_EQ(socket->uid, geteuid());
            EXPECT_EQ(socket->sourcePort, LocalPort(clients[i].get()));
            EXPECT_EQ(socket->destinationPort, kPort + i);
            if (cgroupId) {
                EXPECT_EQ(socket->cgroupId, cgroupId);
            }
            ASSERT_TRUE(socket->counters.has_value());
            // Final since the client has the download (see Transfer): the same after the dump as in it.
            const TcpCounters own = OwnCounters(clients[i].get());
            EXPECT_EQ(socket->counters->bytesReceived, kDownload);
            EXPECT_EQ(socket->counters->bytesReceived, own.bytesReceived);
            EXPECT_EQ(socket->counters->bytesAcked, own.bytesAcked);
            EXPECT_EQ(socket->counters->bytesSent, own.bytesSent);
            EXPECT_EQ(socket->counters->bytesRetrans, own.bytesRetrans);
            EXPECT_EQ(PayloadSent(own), kUpload);
        }
    }
}

TEST_F(SockDiagLive, DestroyGroupsGiveTheLastCountersOfAClosingSocket) {
    UniqueFd listener;
    UniqueFd watcher;
    {
        const EnterNamespace inNear(pair_.Near().space);
        ASSERT_TRUE(inNear.Entered());
        watcher.reset(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
        ASSERT_TRUE(watcher);
        sockaddr_nl groups{};
        groups.nl_family = AF_NETLINK;
        groups.nl_groups = (1u << (SKNLGRP_INET_TCP_DESTROY - 1)) | (1u << (SKNLGRP_INET6_TCP_DESTROY - 1));
        ASSERT_EQ(bind(watcher.get(), reinterpret_cast<const sockaddr*>(&groups), sizeof groups), 0)
            << std::strerror(errno);
        const timeval timeout{5, 0};
        ASSERT_EQ(setsockopt(watcher.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout), 0);
    }
    UniqueFd client, served;
    Transfer({AF_INET, "198.18.78.2"}, kPort + 30, client, served);
    if (HasFatalFailure())
        return;
    const std::uint64_t cookie = CookieOf(client.get());
    // Its last counters: the FIN that closing sends carries no payload, sent again or not.
    const TcpCounters own = OwnCounters(client.get());
    client.reset();

    std::vector<std::uint32_t> buffer(16 * 1024);
    const SocketRecord* closed = nullptr;
    std::vector<SocketRecord> seen;
    while (closed == nullptr) {
        const ssize_t received = recv(watcher.get(), buffer.data(), buffer.size() * sizeof buffer[0], 0);
        ASSERT_GT(received, 0) << "no destroy event for the client: " << std::strerror(errno);
        const SockDiagBatch batch = ParseSockDiagBuffer(
            {reinterpret_cast<const std::uint8_t*>(buffer.data()), static_cast<std::size_t>(received)});
        EXPECT_EQ(batch.malformed, 0u);
        seen.insert(seen.end(), batch.sockets.begin(), batch.sockets.end());
        closed = FindByCookie(seen, cookie);
    }
    ASSERT_TRUE(closed->counters.has_value());
    EXPECT_EQ(closed->counters->bytesReceived, kDownload);
    EXPECT_EQ(closed->counters->bytesSent, own.bytesSent);
    EXPECT_EQ(PayloadSent(own), kUpload);
}

// What a LinuxSocketSource saw in a child process that runs as nobody, without any capability.
struct Unprivileged {
    int step = 0; // 0: all steps run; otherwise the step that failed
    int error = 0;
    bool reportsClosing = false;
    int closingError = 0;
    SockDiagEnd dumpEnd = SockDiagEnd::More;
    bool dumpFound = false;
    std::uint64_t dumpReceived = 0;
    std::uint64_t dumpSent = 0;
    bool closedFound = false;
    std::uint64_t closedReceived = 0;
    std::uint64_t closedSent = 0;
    bool closedLoopback = false;
    bool closedWithoutCounters = false;
};

// The cookies the child looks for.
struct Cookies {
    std::uint64_t client = 0;
    std::uint64_t loopback[2] = {};
};

bool ReadWhole(int fd, void* to, std::size_t size) {
    for (std::size_t at = 0; at < size;) {
        pollfd wait{fd, POLLIN, 0};
        if (poll(&wait, 1, 10'000) != 1)
            return false;
        const ssize_t now = read(fd, static_cast<char*>(to) + at, size - at);
        if (now <= 0)
            return false;
        at += static_cast<std::size_t>(now);
    }
    return true;
}

bool WriteWhole(int fd, const void* from, std::size_t size) {
    return write(fd, from, size) == static_cast<ssize_t>(size);
}

// The child: enters `space`, becomes nobody, makes the source and says whether it joined the groups; then
// takes the cookies, dumps, is told the sockets closed, and reads the closing events until the client's
// comes (or ten seconds pass). Never returns.
[[noreturn]] void RunUnprivileged(const std::string& space, int channel) {
    Unprivileged report;
    const auto finish = [&](int step) {
        report.step = step;
        report.error = errno;
        static_cast<void>(WriteWhole(channel, &report, sizeof report));
        _exit(0);
    };
    const int target = open(("/run/netns/" + space).c_str(), O_RDONLY | O_CLOEXEC);
    if (target < 0 || setns(target, CLONE_NEWNET) != 0)
        finish(1);
    const gid_t nobody = 65534;
    if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0)
        finish(2);
    LinuxSocketSource source;
    report.reportsClosing = source.ReportsClosing();
    report.closingError = source.ClosingError();
    if (!WriteWhole(channel, &report, sizeof report))
        _exit(1);
    if (!report.reportsClosing)
        _exit(0);

    Cookies cookies;
    if (!ReadWhole(channel, &cookies, sizeof cookies))
        finish(3);
    const SockDiagBatch dump = source.Dump();
    report.dumpEnd = dump.end;
    if (const SocketRecord* client = FindByCookie(dump.sockets, cookies.client);
        client != nullptr && client->counters) {
        report.dumpFound = true;
        report.dumpReceived = client->counters->bytesReceived.value_or(0);
        report.dumpSent = client->counters->bytesSent.value_or(0);
    }
    if (!WriteWhole(channel, &report, sizeof report))
        _exit(1);
    char closed = 0;
    if (!ReadWhole(channel, &closed, 1))
        finish(4);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!report.closedFound && std::chrono::steady_clock::now() < deadline) {
        for (const SocketRecord& socket : source.Closed()) {
            report.closedWithoutCounters = report.closedWithoutCounters || !socket.counters;
            report.closedLoopback = report.closedLoopback || socket.cookie == cookies.loopback[0] ||
                                    socket.cookie == cookies.loopback[1];
            if (socket.cookie == cookies.client && socket.counters) {
                report.closedFound = true;
                report.closedReceived = socket.counters->bytesReceived.value_or(0);
                report.closedSent = socket.counters->bytesSent.value_or(0);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    finish(0);
    _exit(0); // finish never returns; the compiler cannot tell
}

TEST_F(SockDiagLive, SourceAsNobodyDumpsAndHearsOfClosingSocketsButNotOfLoopback) {
    int channel[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel), 0);
    const UniqueFd ours(channel[0]), theirs(channel[1]);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        RunUnprivileged(pair_.Near().space, theirs.get());
    const auto reap = [child] {
        int status = 0;
        return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };

    Unprivileged joined;
    if (!ReadWhole(ours.get(), &joined, sizeof joined)) {
        EXPECT_TRUE(reap());
        FAIL() << "the child said nothing";
    }
    ASSERT_EQ(joined.step, 0) << "step " << joined.step << ": " << std::strerror(joined.error);
    if (!joined.reportsClosing) {
        EXPECT_TRUE(reap());
        if (joined.closingError == EPERM)
            GTEST_SKIP() << "this kernel lets no user without CAP_NET_ADMIN join the destroy groups";
        FAIL() << "joining the destroy groups: " << std::strerror(joined.closingError);
    }

    UniqueFd client, served;
    Transfer({AF_INET, "198.18.78.2"}, kPort + 40, client, served);
    if (HasFatalFailure()) {
        static_cast<void>(reap());
        return;
    }
    UniqueFd loopbackListener, loopbackClient, loopbackServed;
    Cookies cookies;
    cookies.client = CookieOf(client.get());
    {
        const EnterNamespace inNear(pair_.Near().space);
        ASSERT_TRUE(inNear.Entered());
        loopbackListener = Listen({AF_INET, "127.0.0.1"}, kPort + 41);
        ASSERT_TRUE(loopbackListener);
        loopbackClient = Connect({AF_INET, "127.0.0.1"}, kPort + 41);
        ASSERT_TRUE(loopbackClient);
        loopbackServed.reset(accept4(loopbackListener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        ASSERT_TRUE(loopbackServed);
        ASSERT_TRUE(SendAll(loopbackClient.get(), 100, 'l'));
        ASSERT_TRUE(ReceiveAll(loopbackServed.get(), 100));
        cookies.loopback[0] = CookieOf(loopbackClient.get());
        cookies.loopback[1] = CookieOf(loopbackServed.get());
    }
    ASSERT_TRUE(WriteWhole(ours.get(), &cookies, sizeof cookies));
    Unprivileged dumped;
    ASSERT_TRUE(ReadWhole(ours.get(), &dumped, sizeof dumped));
    EXPECT_EQ(dumped.dumpEnd, SockDiagEnd::Done);
    EXPECT_TRUE(dumped.dumpFound) << "another user's socket is dumped";
    const TcpCounters own = OwnCounters(client.get());
    EXPECT_EQ(dumped.dumpReceived, kDownload);
    EXPECT_EQ(std::optional(dumped.dumpSent), own.bytesSent);
    EXPECT_EQ(PayloadSent(own), kUpload);

    // Loopback first, so that its events come before the one the child waits for. The server stays open:
    // its FIN would count in the client's bytes_received as one octet more.
    loopbackClient.reset();
    loopbackServed.reset();
    const TcpCounters last = OwnCounters(client.get());
    client.reset();
    ASSERT_TRUE(WriteWhole(ours.get(), "c", 1));
    Unprivileged closed;
    ASSERT_TRUE(ReadWhole(ours.get(), &closed, sizeof closed));
    EXPECT_TRUE(reap());
    ASSERT_EQ(closed.step, 0) << "step " << closed.step << ": " << std::strerror(closed.error);
    ASSERT_TRUE(closed.closedFound) << "no closing event for the client";
    EXPECT_EQ(closed.closedReceived, kDownload);
    EXPECT_EQ(std::optional(closed.closedSent), last.bytesSent);
    EXPECT_EQ(PayloadSent(last), kUpload);
    EXPECT_FALSE(closed.closedLoopback);
    EXPECT_FALSE(closed.closedWithoutCounters);
}

} // namespace
} // namespace tarvimo::netlink
