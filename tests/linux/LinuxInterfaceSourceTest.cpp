// The source against the real kernel, in network namespaces of the test's own: a veth pair across two
// of them, with traffic that the test sends itself.
#include "iphelper/LinuxInterfaceSource.h"
#include "iphelper/IPHelper.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarvimo {
namespace {

struct Descriptor {
    int fd = -1;
    Descriptor() = default;
    Descriptor(std::nullptr_t) {}
    explicit Descriptor(int value) : fd(value) {}
    explicit operator bool() const { return fd >= 0; }
    friend bool operator==(Descriptor a, Descriptor b) { return a.fd == b.fd; }
    friend bool operator==(Descriptor a, std::nullptr_t) { return a.fd < 0; }
};
struct DescriptorCloser {
    using pointer = Descriptor;
    void operator()(Descriptor d) const { ::close(d.fd); }
};
using UniqueFd = std::unique_ptr<Descriptor, DescriptorCloser>;

UniqueFd Open(const std::string& path) {
    return UniqueFd(Descriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC)));
}

struct CommandResult {
    int status = -1;
    std::string output;
};

CommandResult Shell(const std::string& command) {
    struct Closer {
        void operator()(FILE* pipe) const { pclose(pipe); }
    };
    std::unique_ptr<FILE, Closer> pipe(popen((command + " 2>&1").c_str(), "r"));
    CommandResult result;
    if (pipe == nullptr)
        return result;
    char chunk[4096];
    while (const std::size_t read = std::fread(chunk, 1, sizeof chunk, pipe.get()))
        result.output.append(chunk, read);
    result.status = pclose(pipe.release());
    return result;
}

// Puts the calling thread into a named network namespace and brings it back when it goes.
class EnterNamespace {
public:
    explicit EnterNamespace(const std::string& name) : original_(Open("/proc/thread-self/ns/net")) {
        const UniqueFd target = Open("/run/netns/" + name);
        entered_ = original_ && target && setns(target.get().fd, CLONE_NEWNET) == 0;
    }
    ~EnterNamespace() {
        // Every later test would run in the wrong namespace.
        if (entered_ && setns(original_.get().fd, CLONE_NEWNET) != 0)
            std::abort();
    }
    EnterNamespace(const EnterNamespace&) = delete;
    EnterNamespace& operator=(const EnterNamespace&) = delete;

    bool entered() const { return entered_; }

private:
    UniqueFd original_;
    bool entered_ = false;
};

// Namespaces that this test added, removed again however the test ends.
class NamespaceGuard {
public:
    NamespaceGuard() = default;
    NamespaceGuard(const NamespaceGuard&) = delete;
    NamespaceGuard& operator=(const NamespaceGuard&) = delete;
    ~NamespaceGuard() {
        for (const std::string& name : names_)
            Shell("ip netns delete " + name);
    }

    CommandResult Add(const std::string& name) {
        CommandResult result = Shell("ip netns add " + name);
        if (result.status == 0)
            names_.push_back(name);
        return result;
    }

private:
    std::vector<std::string> names_;
};

// The number after "key": in the first object that follows `after`.
std::optional<std::uint64_t> JsonNumber(const std::string& json, const std::string& after,
                                        const std::string& key) {
    std::size_t at = json.find(after);
    if (at == std::string::npos)
        return std::nullopt;
    at = json.find("\"" + key + "\":", at);
    if (at == std::string::npos)
        return std::nullopt;
    at += key.size() + 3;
    std::uint64_t value = 0;
    bool any = false;
    for (; at < json.size() && json[at] >= '0' && json[at] <= '9'; ++at, any = true)
        value = value * 10 + static_cast<std::uint64_t>(json[at] - '0');
    return any ? std::optional(value) : std::nullopt;
}

std::vector<std::string> JsonNames(const std::string& json) {
    std::vector<std::string> names;
    const std::string key = "\"ifname\":\"";
    for (std::size_t at = json.find(key); at != std::string::npos; at = json.find(key, at)) {
        at += key.size();
        const std::size_t end = json.find('"', at);
        names.push_back(json.substr(at, end - at));
    }
    return names;
}

const MIB_IFROW* FindRow(const TMIBIfArray& rows, const std::string& name) {
    const auto found =
        std::find_if(rows.begin(), rows.end(), [&](const MIB_IFROW& row) { return name == row.szName; });
    return found != rows.end() ? &*found : nullptr;
}

std::string Description(const MIB_IFROW& row) {
    return {reinterpret_cast<const char*>(row.bDescr), row.dwDescrLen > 0 ? row.dwDescrLen - 1 : 0};
}

std::uint32_t Ipv4(const char* text) {
    in_addr address{};
    inet_pton(AF_INET, text, &address);
    return address.s_addr;
}

constexpr std::uint16_t kPort = 47000;
constexpr std::size_t kPayload = 200;
constexpr int kDatagrams = 25;
constexpr std::uint64_t kFrameOverhead = 8 + 20 + 14; // UDP, IPv4, Ethernet headers

// Namespace "near" holds vethNear (10.77.0.9 and 10.77.0.5) and loopback (127.0.0.1); namespace "far"
// holds its peer vethFar (10.77.0.7). The source and a UDP sender are made in "near", a receiver in
// "far"; the test thread is back in its own namespace before anything is read.
class KernelSource : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "creating network namespaces needs root";
        if (Shell("ip -V").status != 0)
            GTEST_SKIP() << "iproute2's ip is not installed";
        const std::string id = std::to_string(getpid());
        near_ = "tvmnear" + id;
        far_ = "tvmfar" + id;
        vethNear_ = "tvn" + id;
        vethFar_ = "tvf" + id;
        const CommandResult added = namespaces_.Add(near_);
        if (added.status != 0)
            GTEST_SKIP() << "cannot create a network namespace: " << added.output;
        ASSERT_EQ(namespaces_.Add(far_).status, 0);

        // No IPv6 means no router solicitations or DAD; the permanent neighbour means no ARP: the
        // only frames on the pair are the test's own.
        const std::string noIpv6 = "sh -c 'if [ -d /proc/sys/net/ipv6 ]; then "
                                   "echo 1 > /proc/sys/net/ipv6/conf/all/disable_ipv6 && "
                                   "echo 1 > /proc/sys/net/ipv6/conf/default/disable_ipv6; fi'";
        for (const std::string& command : {
                 "ip netns exec " + near_ + " " + noIpv6,
                 "ip netns exec " + far_ + " " + noIpv6,
                 "ip -n " + near_ + " link add " + vethNear_ +
                     " address 02:77:00:00:00:0a type veth peer name " + vethFar_ +
                     " address 02:77:00:00:00:0b netns " + far_,
                 "ip -n " + near_ + " address add 10.77.0.9/24 dev " + vethNear_,
                 "ip -n " + near_ + " address add 10.77.0.5/24 dev " + vethNear_,
                 "ip -n " + far_ + " address add 10.77.0.7/24 dev " + vethFar_,
                 "ip -n " + near_ + " neighbour add 10.77.0.7 lladdr 02:77:00:00:00:0b dev " + vethNear_ +
                     " nud permanent",
                 "ip -n " + near_ + " link set lo up",
                 "ip -n " + near_ + " link set " + vethNear_ + " up",
                 "ip -n " + far_ + " link set " + vethFar_ + " up",
             }) {
            const CommandResult result = Shell(command);
            ASSERT_EQ(result.status, 0) << command << ": " << result.output;
        }

        {
            EnterNamespace inFar(far_);
            ASSERT_TRUE(inFar.entered());
            receiver_.reset(Descriptor(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)));
            ASSERT_TRUE(receiver_);
            sockaddr_in address = Address("10.77.0.7");
            ASSERT_EQ(bind(receiver_.get().fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
            const timeval timeout{2, 0};
            ASSERT_EQ(setsockopt(receiver_.get().fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout), 0);
        }
        {
            EnterNamespace inNear(near_);
            ASSERT_TRUE(inNear.entered());
            source_ = std::make_unique<LinuxInterfaceSource>();
            sender_.reset(Descriptor(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)));
            ASSERT_TRUE(sender_);
        }
    }

    static sockaddr_in Address(const char* text) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(kPort);
        address.sin_addr.s_addr = Ipv4(text);
        return address;
    }

    // Sends the datagrams and waits until the far end has them all.
    void SendAndReceive() {
        const std::vector<char> payload(kPayload, 'T');
        const sockaddr_in to = Address("10.77.0.7");
        for (int i = 0; i < kDatagrams; ++i) {
            ASSERT_EQ(sendto(sender_.get().fd, payload.data(), payload.size(), 0,
                             reinterpret_cast<const sockaddr*>(&to), sizeof to),
                      static_cast<ssize_t>(kPayload));
        }
        for (int i = 0; i < kDatagrams; ++i) {
            char buffer[kPayload + 1];
            ASSERT_EQ(recv(receiver_.get().fd, buffer, sizeof buffer, 0), static_cast<ssize_t>(kPayload))
                << "datagram " << i;
        }
    }

    TMIBIfArray ReadRows() {
        TMIBIfArray rows;
        EXPECT_TRUE(source_->ReadIfTable(rows));
        return rows;
    }

    // Declared first, so that it goes last: sockets and source close before the namespaces go.
    NamespaceGuard namespaces_;
    std::string near_, far_, vethNear_, vethFar_;
    UniqueFd receiver_;
    UniqueFd sender_;
    std::unique_ptr<LinuxInterfaceSource> source_;
};

TEST_F(KernelSource, CountersMoveByExactlyWhatWasSentAndMatchTheKernel) {
    const TMIBIfArray before = ReadRows();
    const MIB_IFROW* rowBefore = FindRow(before, vethNear_);
    ASSERT_NE(rowBefore, nullptr);

    SendAndReceive();

    const TMIBIfArray after = ReadRows();
    const MIB_IFROW* rowAfter = FindRow(after, vethNear_);
    ASSERT_NE(rowAfter, nullptr);
    EXPECT_EQ(rowAfter->dwOutOctets - rowBefore->dwOutOctets, kDatagrams * (kPayload + kFrameOverhead));
    EXPECT_EQ(rowAfter->dwInOctets, rowBefore->dwInOctets);

    const CommandResult stats = Shell("ip -n " + near_ + " -s -j link show dev " + vethNear_);
    ASSERT_EQ(stats.status, 0) << stats.output;
    EXPECT_EQ(JsonNumber(stats.output, "\"rx\":", "bytes"), rowAfter->dwInOctets) << stats.output;
    EXPECT_EQ(JsonNumber(stats.output, "\"tx\":", "bytes"), rowAfter->dwOutOctets) << stats.output;
}

TEST_F(KernelSource, RowsAreTheLinksOfTheSourcesNamespaceInTheKernelsOrder) {
    const TMIBIfArray rows = ReadRows();
    const CommandResult links = Shell("ip -n " + near_ + " -j link show");
    ASSERT_EQ(links.status, 0) << links.output;
    std::vector<std::string> names;
    for (const MIB_IFROW& row : rows)
        names.emplace_back(row.szName);
    EXPECT_EQ(names, JsonNames(links.output));

    const MIB_IFROW* veth = FindRow(rows, vethNear_);
    ASSERT_NE(veth, nullptr);
    const CommandResult link = Shell("ip -n " + near_ + " -j link show dev " + vethNear_);
    EXPECT_EQ(std::optional<std::uint64_t>(veth->dwIndex), JsonNumber(link.output, "{", "ifindex"))
        << link.output;
    EXPECT_EQ(FormatMacAddress(veth->bPhysAddr, veth->dwPhysAddrLen), "02-77-00-00-00-0A");
    EXPECT_EQ(Description(*veth), vethNear_ + " - veth");
    EXPECT_EQ(veth->dwDescrLen, Description(*veth).size() + 1);

    // `ip netns exec` mounts a /sys of that namespace, whose speed file is the kernel's own ethtool answer.
    const CommandResult speed =
        Shell("ip netns exec " + near_ + " cat /sys/class/net/" + vethNear_ + "/speed");
    const long mbps = speed.status == 0 ? std::strtol(speed.output.c_str(), nullptr, 10) : 0;
    EXPECT_EQ(veth->dwSpeed, mbps > 0 ? static_cast<std::uint64_t>(mbps) * 1'000'000 : 0) << speed.output;

    const MIB_IFROW* loopback = FindRow(rows, "lo");
    ASSERT_NE(loopback, nullptr);
    EXPECT_EQ(Description(*loopback), "lo - loopback");
    EXPECT_EQ(loopback->dwSpeed, 0u);
}

TEST_F(KernelSource, AddressRowsAreRightAndSorted) {
    const TMIBIfArray links = ReadRows();
    const MIB_IFROW* veth = FindRow(links, vethNear_);
    const MIB_IFROW* loopback = FindRow(links, "lo");
    ASSERT_NE(veth, nullptr);
    ASSERT_NE(loopback, nullptr);

    TMibIPAddrArray rows;
    ASSERT_TRUE(source_->ReadIpAddrTable(rows));
    // 127.0.0.1 would come first if the addresses were compared in network byte order.
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected = {
        {Ipv4("10.77.0.5"), veth->dwIndex},
        {Ipv4("10.77.0.9"), veth->dwIndex},
        {Ipv4("127.0.0.1"), loopback->dwIndex},
    };
    std::vector<std::pair<std::uint32_t, std::uint32_t>> actual;
    for (const MIB_IPADDRROW& row : rows)
        actual.emplace_back(row.dwAddr, row.dwIndex);
    EXPECT_EQ(actual, expected);
}

// The description is kept between reads; a new name must not keep the old one's.
TEST_F(KernelSource, RenamedLinkIsDescribedByItsNewName) {
    const TMIBIfArray before = ReadRows();
    const MIB_IFROW* veth = FindRow(before, vethNear_);
    ASSERT_NE(veth, nullptr);
    const std::uint32_t index = veth->dwIndex;

    const std::string renamed = "tvr" + std::to_string(getpid());
    for (const std::string& command :
         {"ip -n " + near_ + " link set dev " + vethNear_ + " down",
          "ip -n " + near_ + " link set dev " + vethNear_ + " name " + renamed}) {
        const CommandResult result = Shell(command);
        ASSERT_EQ(result.status, 0) << command << ": " << result.output;
    }

    const TMIBIfArray after = ReadRows();
    const MIB_IFROW* row = FindRow(after, renamed);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->dwIndex, index);
    EXPECT_EQ(Description(*row), renamed + " - veth");
}

TEST_F(KernelSource, RemovedLinkIsGoneFromTheNextSnapshot) {
    const TMIBIfArray before = ReadRows();
    const MIB_IFROW* veth = FindRow(before, vethNear_);
    ASSERT_NE(veth, nullptr);
    const std::uint32_t index = veth->dwIndex;

    const CommandResult removed = Shell("ip -n " + near_ + " link delete " + vethNear_);
    ASSERT_EQ(removed.status, 0) << removed.output;

    const TMIBIfArray after = ReadRows();
    EXPECT_EQ(after.size(), before.size() - 1);
    EXPECT_EQ(FindRow(after, vethNear_), nullptr);
    EXPECT_TRUE(
        std::none_of(after.begin(), after.end(), [&](const MIB_IFROW& row) { return row.dwIndex == index; }));

    TMibIPAddrArray addresses;
    ASSERT_TRUE(source_->ReadIpAddrTable(addresses));
    EXPECT_TRUE(std::none_of(addresses.begin(), addresses.end(),
                             [&](const MIB_IPADDRROW& row) { return row.dwIndex == index; }));
}

} // namespace
} // namespace tarvimo
