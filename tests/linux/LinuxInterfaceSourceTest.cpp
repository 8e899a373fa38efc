// The source against the real kernel, in network namespaces of the test's own: a veth pair across two
// of them, with traffic that the test sends itself.
#include "iphelper/linux/LinuxInterfaceSource.h"
#include "iphelper/IPHelper.h"
#include "iphelper/linux/netlink/NetlinkSocket.h"
#include "tests/support/CaseNames.h"
#include "tests/support/NetNamespace.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <libmnl/libmnl.h>
#include <linux/genetlink.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace tarvimo {
namespace {

using testing::CommandResult;
using testing::EnterNamespace;
using testing::OpenUdpEnds;
using testing::QuietVethPair;
using testing::Shell;
using testing::UdpAddress;
using testing::UniqueFd;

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

// Faults that a test arms and the sockets below carry out, and what those sockets saw.
struct Faults {
    bool swallowNotifications = false; // read what the kernel announces, and drop it
    int enobufs = 0;                   // receives of notifications that fail with ENOBUFS first
    int interruptedStatsDumps = 0;     // replies to RTM_GETSTATS dumps flagged NLM_F_DUMP_INTR
    int interruptedLinkDumps = 0;      // replies to RTM_GETLINK dumps flagged NLM_F_DUMP_INTR
    bool hideLinkCounters = false;     // IFLA_STATS64 of link replies made an attribute nobody knows
    bool unmaskLinkRequests = false;   // IFLA_EXT_MASK of link requests made an attribute nobody knows
    int statsDumps = 0;                // RTM_GETSTATS dumps sent
    int linkDumps = 0;                 // RTM_GETLINK dumps sent
    int linkRepliesWithCounters = 0;   // RTM_NEWLINK replies that carried IFLA_STATS64
    int linkRepliesWithoutCounters = 0;

    std::uint32_t notificationPort = 0;
    int droppedByTheKernel = 0; // ENOBUFS from the kernel on the notification socket
    int fromOtherSenders = 0;   // datagrams of anyone but the kernel on the notification socket
};

// A kernel socket whose traffic passes through `faults`.
class FaultySocket final : public netlink::NetlinkSocket {
public:
    FaultySocket(std::unique_ptr<netlink::NetlinkSocket> inner, Faults& faults, bool notifications)
        : inner_(std::move(inner)), faults_(faults), notifications_(notifications) {}

    int Descriptor() const override { return inner_->Descriptor(); }
    std::uint32_t PortId() const override { return inner_->PortId(); }

    bool Send(std::span<const std::uint8_t> datagram) override {
        std::vector<std::uint8_t> copy(datagram.begin(), datagram.end());
        auto* request = reinterpret_cast<nlmsghdr*>(copy.data());
        if (request->nlmsg_type == RTM_GETLINK && faults_.unmaskLinkRequests)
            RenameAttribute(*request, sizeof(ifinfomsg), IFLA_EXT_MASK);
        int* interrupted = nullptr;
        if ((request->nlmsg_flags & NLM_F_DUMP) == NLM_F_DUMP && request->nlmsg_type == RTM_GETSTATS)
            interrupted = &faults_.interruptedStatsDumps;
        if ((request->nlmsg_flags & NLM_F_DUMP) == NLM_F_DUMP && request->nlmsg_type == RTM_GETLINK)
            interrupted = &faults_.interruptedLinkDumps;
        interruptReply_ = interrupted != nullptr && *interrupted > 0;
        if (interruptReply_)
            --*interrupted;
        if (request->nlmsg_type == RTM_GETSTATS)
            ++faults_.statsDumps;
        if ((request->nlmsg_flags & NLM_F_DUMP) == NLM_F_DUMP && request->nlmsg_type == RTM_GETLINK)
            ++faults_.linkDumps;
        return inner_->Send(copy);
    }

    // The attributes of `type` after the family header, each given to `visit`.
    template <typename Visit>
    static void EachAttribute(nlmsghdr& message, std::size_t familyHeader, std::uint16_t type, Visit visit) {
        auto* payload = static_cast<std::uint8_t*>(mnl_nlmsg_get_payload_offset(&message, familyHeader));
        const auto* end = static_cast<std::uint8_t*>(mnl_nlmsg_get_payload_tail(&message));
        for (auto* attr = reinterpret_cast<nlattr*>(payload);
             mnl_attr_ok(attr, static_cast<int>(end - reinterpret_cast<std::uint8_t*>(attr)));
             attr = mnl_attr_next(attr)) {
            if (mnl_attr_get_type(attr) == type)
                visit(*attr);
        }
    }

    // Gives `type` among the attributes after the family header a number that nobody knows.
    static void RenameAttribute(nlmsghdr& message, std::size_t familyHeader, std::uint16_t type) {
        EachAttribute(message, familyHeader, type, [](nlattr& attr) { attr.nla_type = 0x3FFF; });
    }

    // Counts the RTM_NEWLINK replies of the datagram by whether the kernel put the counters in, and
    // hides those when the test asks.
    void SeeLinkReplies(std::span<std::uint8_t> datagram) {
        int remaining = static_cast<int>(datagram.size());
        for (auto* nlh = reinterpret_cast<nlmsghdr*>(datagram.data()); mnl_nlmsg_ok(nlh, remaining);
             nlh = mnl_nlmsg_next(nlh, &remaining)) {
            if (nlh->nlmsg_type != RTM_NEWLINK)
                continue;
            if (faults_.hideLinkCounters) {
                RenameAttribute(*nlh, sizeof(ifinfomsg), IFLA_STATS64);
                ++faults_.linkRepliesWithoutCounters;
                continue;
            }
            bool counted = false;
            EachAttribute(*nlh, sizeof(ifinfomsg), IFLA_STATS64, [&](nlattr&) { counted = true; });
            ++(counted ? faults_.linkRepliesWithCounters : faults_.linkRepliesWithoutCounters);
        }
    }

    ssize_t Receive(std::span<std::uint8_t> buffer, bool wait, std::uint32_t& sender) override {
        if (notifications_ && faults_.enobufs > 0) {
            --faults_.enobufs;
            errno = ENOBUFS;
            return -1;
        }
        for (;;) {
            const ssize_t received = inner_->Receive(buffer, wait, sender);
            if (!notifications_) {
                if (received > 0 && interruptReply_) {
                    reinterpret_cast<nlmsghdr*>(buffer.data())->nlmsg_flags |= NLM_F_DUMP_INTR;
                    interruptReply_ = false;
                }
                if (received > 0)
                    SeeLinkReplies(buffer.first(static_cast<std::size_t>(received)));
                return received;
            }
            if (received < 0 && errno == ENOBUFS)
                ++faults_.droppedByTheKernel;
            if (received >= 0 && sender != 0)
                ++faults_.fromOtherSenders;
            if (received < 0 || !faults_.swallowNotifications)
                return received;
        }
    }

private:
    std::unique_ptr<netlink::NetlinkSocket> inner_;
    Faults& faults_;
    bool notifications_;
    bool interruptReply_ = false;
};

// A socket of NETLINK_GENERIC that can make the kernel deny knowing ethtool's family, as kernels before
// 5.6 do, and counts the dumps of any family but the controller.
class GenericSocket final : public netlink::NetlinkSocket {
public:
    GenericSocket(std::unique_ptr<netlink::NetlinkSocket> inner, bool hideEthtool, int& familyDumps)
        : inner_(std::move(inner)), hideEthtool_(hideEthtool), familyDumps_(familyDumps) {}

    int Descriptor() const override { return inner_->Descriptor(); }
    std::uint32_t PortId() const override { return inner_->PortId(); }

    bool Send(std::span<const std::uint8_t> datagram) override {
        std::vector<std::uint8_t> copy(datagram.begin(), datagram.end());
        auto* request = reinterpret_cast<nlmsghdr*>(copy.data());
        if (request->nlmsg_type != GENL_ID_CTRL && (request->nlmsg_flags & NLM_F_DUMP) == NLM_F_DUMP)
            ++familyDumps_;
        if (request->nlmsg_type == GENL_ID_CTRL && hideEthtool_) {
            const std::string_view name = "ethtool";
            const auto found = std::search(copy.begin(), copy.end(), name.begin(), name.end());
            if (found != copy.end())
                *found = 'E';
        }
        return inner_->Send(copy);
    }

    ssize_t Receive(std::span<std::uint8_t> buffer, bool wait, std::uint32_t& sender) override {
        return inner_->Receive(buffer, wait, sender);
    }

private:
    std::unique_ptr<netlink::NetlinkSocket> inner_;
    bool hideEthtool_;
    int& familyDumps_;
};

// Whether this kernel has generic netlink's "ethtool" family (5.6 and later, when built with it), as its
// controller answers; none when it did not answer.
std::optional<bool> KernelHasEthtoolFamily() {
    struct Closer {
        void operator()(mnl_socket* socket) const { mnl_socket_close(socket); }
    };
    const std::unique_ptr<mnl_socket, Closer> socket(mnl_socket_open(NETLINK_GENERIC));
    if (!socket || mnl_socket_bind(socket.get(), 0, MNL_SOCKET_AUTOPID) < 0)
        return std::nullopt;
    alignas(nlmsghdr) std::uint8_t request[128] = {};
    nlmsghdr* message = mnl_nlmsg_put_header(request);
    message->nlmsg_type = GENL_ID_CTRL;
    message->nlmsg_flags = NLM_F_REQUEST;
    message->nlmsg_seq = 1;
    auto* header = static_cast<genlmsghdr*>(mnl_nlmsg_put_extra_header(message, sizeof(genlmsghdr)));
    header->cmd = CTRL_CMD_GETFAMILY;
    header->version = 1;
    mnl_attr_put_strz(message, CTRL_ATTR_FAMILY_NAME, "ethtool");
    if (mnl_socket_sendto(socket.get(), message, message->nlmsg_len) < 0)
        return std::nullopt;
    std::vector<std::uint8_t> reply(MNL_SOCKET_BUFFER_SIZE);
    const ssize_t received = mnl_socket_recvfrom(socket.get(), reply.data(), reply.size());
    if (received <= 0)
        return std::nullopt;
    // The family's description when it exists, an error of ENOENT when it does not.
    if (mnl_cb_run(reply.data(), static_cast<std::size_t>(received), 1, mnl_socket_get_portid(socket.get()),
                   nullptr, nullptr) >= 0)
        return true;
    return errno == ENOENT ? std::optional(false) : std::nullopt;
}

struct KernelLink {
    std::uint32_t index = 0;
    std::string name;
    std::string address; // as FormatMacAddress writes it
    std::string type;    // ip's link_type: "ether", "loopback", "ipip", "none", ...
    friend bool operator==(const KernelLink&, const KernelLink&) = default;
    friend std::ostream& operator<<(std::ostream& os, const KernelLink& link) {
        return os << link.index << " " << link.name << " " << link.address;
    }
};

// The text of "key":"..." in `object`.
std::string JsonText(const std::string& object, const std::string& key) {
    const std::string start = "\"" + key + "\":\"";
    const std::size_t at = object.find(start);
    if (at == std::string::npos)
        return {};
    const std::size_t from = at + start.size();
    return object.substr(from, object.find('"', from) - from);
}

// `ip -j link show` as rows of index, name and hardware address.
std::vector<KernelLink> ParseKernelLinks(const std::string& json) {
    std::vector<KernelLink> links;
    const std::string key = "{\"ifindex\":";
    for (std::size_t at = json.find(key); at != std::string::npos;) {
        const std::size_t next = json.find(key, at + 1);
        const std::string object = json.substr(at, next == std::string::npos ? std::string::npos : next - at);
        KernelLink link;
        link.index = static_cast<std::uint32_t>(std::strtoul(object.c_str() + key.size(), nullptr, 10));
        link.name = JsonText(object, "ifname");
        std::string address = JsonText(object, "address");
        std::transform(address.begin(), address.end(), address.begin(), [](char c) {
            return c == ':' ? '-' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        });
        link.address = address;
        link.type = JsonText(object, "link_type");
        links.push_back(link);
        at = next;
    }
    return links;
}

constexpr std::uint16_t kPort = 47000;
constexpr std::size_t kPayload = 200;
constexpr int kDatagrams = 25;
constexpr std::uint64_t kFrameOverhead = 8 + 20 + 14; // UDP, IPv4, Ethernet headers

// Namespace "near" holds vethNear (198.18.77.9 and 198.19.77.5, on a /15) and loopback (127.0.0.1);
// namespace "far" holds its peer vethFar (198.18.77.7). The source and a UDP sender are made in "near", a
// receiver in "far"; the test thread is back in its own namespace before anything is read.
class KernelSource : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto failure = pair_.Create()) {
            if (failure->unsupported)
                GTEST_SKIP() << failure->message;
            FAIL() << failure->message;
        }

        const std::optional<std::string> notOpen =
            OpenUdpEnds(pair_, UdpAddress("198.18.77.7", kPort), sender_, receiver_);
        ASSERT_FALSE(notOpen) << *notOpen;
        EnterNamespace inNear(near_);
        ASSERT_TRUE(inNear.Entered());
        source_ = std::make_unique<LinuxInterfaceSource>();
    }

    // Sends the datagrams and waits until the far end has them all.
    void SendAndReceive() {
        const std::vector<char> payload(kPayload, 'T');
        const sockaddr_in to = UdpAddress("198.18.77.7", kPort);
        for (int i = 0; i < kDatagrams; ++i) {
            ASSERT_EQ(sendto(sender_.get(), payload.data(), payload.size(), 0,
                             reinterpret_cast<const sockaddr*>(&to), sizeof to),
                      static_cast<ssize_t>(kPayload));
        }
        for (int i = 0; i < kDatagrams; ++i) {
            char buffer[kPayload + 1];
            ASSERT_EQ(recv(receiver_.get(), buffer, sizeof buffer, 0), static_cast<ssize_t>(kPayload))
                << "datagram " << i;
        }
    }

    TMIBIfArray ReadRows() {
        TMIBIfArray rows;
        EXPECT_TRUE(source_->ReadIfTable(rows));
        return rows;
    }

    // A source made in namespace "near" whose sockets go through `faults`.
    std::unique_ptr<LinuxInterfaceSource> FaultySource(Faults& faults, int notificationBuffer = 1 << 20) {
        EnterNamespace inNear(near_);
        EXPECT_TRUE(inNear.Entered());
        auto requests = netlink::OpenRequestSocket(NETLINK_ROUTE);
        auto notifications = netlink::OpenNotificationSocket(NETLINK_ROUTE, RTNLGRP_LINK, notificationBuffer);
        EXPECT_NE(requests, nullptr);
        EXPECT_NE(notifications, nullptr);
        if (requests == nullptr || notifications == nullptr)
            return nullptr;
        faults.notificationPort = notifications->PortId();
        return std::make_unique<LinuxInterfaceSource>(
            std::make_unique<FaultySocket>(std::move(requests), faults, false),
            std::make_unique<FaultySocket>(std::move(notifications), faults, true),
            netlink::OpenRequestSocket(NETLINK_GENERIC));
    }

    // Runs `ip -n near` on each line as one batch.
    void IpBatch(const std::vector<std::string>& lines) {
        std::string script;
        for (const std::string& line : lines)
            script += line + "\\n";
        const CommandResult result = Shell("printf '" + script + "' | ip -n " + near_ + " -batch -");
        ASSERT_EQ(result.status, 0) << script << result.output;
    }

    // Lines that make `count` veth pairs in "near", numbered from `first`.
    std::vector<std::string> VethPairCommands(int first, int count) const {
        const std::string id = std::to_string(getpid());
        std::vector<std::string> commands;
        for (int i = first; i < first + count; ++i) {
            const std::string number = std::to_string(i);
            commands.push_back("link add tva" + id + "x" + number + " type veth peer name tvb" + id + "x" +
                               number);
        }
        return commands;
    }

    void AddVethPairs(int first, int count) {
        if (count > 0)
            IpBatch(VethPairCommands(first, count));
    }

    std::vector<KernelLink> KernelLinks() {
        const CommandResult links = Shell("ip -n " + near_ + " -j link show");
        EXPECT_EQ(links.status, 0) << links.output;
        return ParseKernelLinks(links.output);
    }

    // Every row is the kernel's link at that place, and a veth is described as one. Hardware addresses
    // are compared where ip and the program write them alike: a tunnel's (such as the fallback devices
    // that every namespace gets where the tunnel modules are loaded) ip writes as an IP address, which
    // the program cuts to its eight octets or leaves out.
    void ExpectRowsAreTheKernels(const TMIBIfArray& rows) {
        std::vector<KernelLink> seen;
        for (const MIB_IFROW& row : rows) {
            seen.push_back({row.dwIndex, row.szName, FormatMacAddress(row.bPhysAddr, row.dwPhysAddrLen), {}});
            if (seen.back().name.starts_with("tv")) {
                EXPECT_EQ(Description(row), seen.back().name + " - veth");
            }
        }
        std::vector<KernelLink> kernel = KernelLinks();
        std::set<std::uint32_t> writtenUnlike;
        for (KernelLink& link : kernel) {
            if (link.type != "ether" && link.type != "loopback") {
                writtenUnlike.insert(link.index);
                link.address.clear();
            }
            link.type.clear();
        }
        for (KernelLink& link : seen)
            if (writtenUnlike.contains(link.index))
                link.address.clear();
        EXPECT_EQ(seen, kernel);
    }

    // Declared first, so that it goes last: sockets and source close before the namespaces go.
    QuietVethPair pair_{{"tvmnear", "tvn", "02:77:00:00:00:0a", {"198.18.77.9/15", "198.19.77.5/15"}},
                        {"tvmfar", "tvf", "02:77:00:00:00:0b", {"198.18.77.7/15"}}};
    const std::string& near_ = pair_.Near().space;
    const std::string& far_ = pair_.Far().space;
    const std::string& vethNear_ = pair_.Near().link;
    const std::string& vethFar_ = pair_.Far().link;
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

// The counters of a first read are the kernel's, from one link dump and at most one statistics dump:
// a kernel that puts them in the link dump despite the mask (as earlier kernels do) is asked for no
// statistics, and one that leaves them out (as 7.3 does) is asked once. The kernel's own choice is
// taken as it comes; the other cases are made by renaming an attribute on the way.
enum class LinkCounters { AsTheKernelSends, SentDespiteTheMask, LeftOut };

class CountersOfAFirstRead : public KernelSource, public ::testing::WithParamInterface<LinkCounters> {};

TEST_P(CountersOfAFirstRead, AreTheKernels) {
    SendAndReceive();
    Faults faults;
    // Without the mask every kernel sends the counters, which makes the kernels that send them anyway.
    faults.unmaskLinkRequests = GetParam() == LinkCounters::SentDespiteTheMask;
    faults.hideLinkCounters = GetParam() == LinkCounters::LeftOut;
    const auto source = FaultySource(faults);
    ASSERT_NE(source, nullptr);
    TMIBIfArray rows;
    ASSERT_TRUE(source->ReadIfTable(rows));

    EXPECT_EQ(faults.linkDumps, 1);
    ASSERT_GT(faults.linkRepliesWithCounters + faults.linkRepliesWithoutCounters, 0);
    if (GetParam() == LinkCounters::SentDespiteTheMask) {
        ASSERT_EQ(faults.linkRepliesWithoutCounters, 0) << "the kernel left the counters out without a mask";
    }
    const bool everyLinkCounted = faults.linkRepliesWithoutCounters == 0;
    EXPECT_EQ(faults.statsDumps, everyLinkCounted ? 0 : 1)
        << faults.linkRepliesWithCounters << " link replies with counters, "
        << faults.linkRepliesWithoutCounters << " without";

    const MIB_IFROW* row = FindRow(rows, vethNear_);
    ASSERT_NE(row, nullptr);
    EXPECT_GE(row->dwOutOctets, kDatagrams * (kPayload + kFrameOverhead));
    const CommandResult stats = Shell("ip -n " + near_ + " -s -j link show dev " + vethNear_);
    ASSERT_EQ(stats.status, 0) << stats.output;
    EXPECT_EQ(JsonNumber(stats.output, "\"rx\":", "bytes"), row->dwInOctets) << stats.output;
    EXPECT_EQ(JsonNumber(stats.output, "\"tx\":", "bytes"), row->dwOutOctets) << stats.output;
    ExpectRowsAreTheKernels(rows);

    // The reads after it take one statistics dump each and no link dump.
    SendAndReceive();
    ASSERT_TRUE(source->ReadIfTable(rows));
    EXPECT_EQ(faults.linkDumps, 1);
    EXPECT_EQ(faults.statsDumps, everyLinkCounted ? 1 : 2);
    row = FindRow(rows, vethNear_);
    ASSERT_NE(row, nullptr);
    const CommandResult later = Shell("ip -n " + near_ + " -s -j link show dev " + vethNear_);
    ASSERT_EQ(later.status, 0) << later.output;
    EXPECT_EQ(JsonNumber(later.output, "\"tx\":", "bytes"), row->dwOutOctets) << later.output;
}

INSTANTIATE_TEST_SUITE_P(LinkReplies, CountersOfAFirstRead,
                         ::testing::Values(LinkCounters::AsTheKernelSends, LinkCounters::SentDespiteTheMask,
                                           LinkCounters::LeftOut),
                         [](const auto& info) {
                             switch (info.param) {
                             case LinkCounters::AsTheKernelSends:
                                 return std::string("AsTheKernelSends");
                             case LinkCounters::SentDespiteTheMask:
                                 return std::string("SentDespiteTheMask");
                             case LinkCounters::LeftOut:
                                 break;
                             }
                             return std::string("LeftOut");
                         });

// The speeds of a link dump's links come from one dump of ethtool's netlink family, or from each device
// alone where the kernel has no such family; both are the kernel's own figure, as /sys shows it.
class SpeedsOfAFirstRead : public KernelSource, public ::testing::WithParamInterface<bool> {};

TEST_P(SpeedsOfAFirstRead, AreTheKernels) {
    const bool familyMissing = GetParam();
    // Where the kernel makes them: a bridge without ports has link settings but no speed, a VXLAN
    // device has no link settings at all.
    const std::string id = std::to_string(getpid());
    for (const std::string kind : {"bridge", "vxlan id 42 dstport 4789"}) {
        const std::string name = "tvk" + std::to_string(kind.size()) + "x" + id;
        if (Shell("ip -n " + near_ + " link add " + name + " type " + kind).status == 0) {
            ASSERT_EQ(Shell("ip -n " + near_ + " link set " + name + " up").status, 0) << name;
        }
    }

    int familyDumps = 0;
    std::unique_ptr<LinuxInterfaceSource> source;
    {
        EnterNamespace inNear(near_);
        ASSERT_TRUE(inNear.Entered());
        auto generic = netlink::OpenRequestSocket(NETLINK_GENERIC);
        ASSERT_NE(generic, nullptr);
        source = std::make_unique<LinuxInterfaceSource>(
            netlink::OpenRequestSocket(NETLINK_ROUTE),
            netlink::OpenNotificationSocket(NETLINK_ROUTE, RTNLGRP_LINK, 1 << 20),
            std::make_unique<GenericSocket>(std::move(generic), familyMissing, familyDumps));
    }
    TMIBIfArray rows;
    ASSERT_TRUE(source->ReadIfTable(rows));
    const std::optional<bool> kernelHasEthtool = KernelHasEthtoolFamily();
    ASSERT_TRUE(kernelHasEthtool) << "the generic netlink controller did not answer";
    EXPECT_EQ(familyDumps, familyMissing || !*kernelHasEthtool ? 0 : 1);

    // `ip netns exec` mounts a /sys of that namespace; a link without a speed has none to read there.
    const CommandResult sys = Shell("ip netns exec " + near_ +
                                    " sh -c 'for d in /sys/class/net/*; do echo ${d##*/} "
                                    "$(cat $d/speed 2>/dev/null); done'");
    ASSERT_EQ(sys.status, 0) << sys.output;
    std::map<std::string, std::uint64_t> expected;
    std::istringstream lines(sys.output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string name;
        long mbps = 0;
        fields >> name >> mbps;
        expected[name] = mbps > 0 ? static_cast<std::uint64_t>(mbps) * 1'000'000 : 0;
    }
    ASSERT_GT(expected[vethNear_], 0u) << sys.output;
    EXPECT_GE(rows.size(), 2u);
    for (const MIB_IFROW& row : rows) {
        ASSERT_EQ(expected.count(row.szName), 1u) << row.szName;
        EXPECT_EQ(row.dwSpeed, expected[row.szName]) << row.szName;
    }
}

INSTANTIATE_TEST_SUITE_P(EthtoolFamily, SpeedsOfAFirstRead, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "Missing" : "Present"); });

// The state is announced like any other change of the link, so a cached link must not keep the old one.
TEST_F(KernelSource, OperStatusFollowsTheLinkUpAndDown) {
    // The kernel settles a link's operational state in its link-watch work, which waits for the
    // routing lock: a second on an idle machine, several while other tests churn links. The wait ends
    // as soon as the state is seen; its bound is only there so that a source that never follows fails.
    const auto statusSoon = [&](const std::string& name, std::uint32_t wanted) {
        std::optional<std::uint32_t> status;
        for (int attempt = 0; attempt < 300 && status != wanted; ++attempt) {
            if (attempt > 0)
                usleep(100'000);
            const TMIBIfArray rows = ReadRows();
            const MIB_IFROW* row = FindRow(rows, name);
            status = row != nullptr ? std::optional(row->dwOperStatus) : std::nullopt;
        }
        return status;
    };
    EXPECT_EQ(statusSoon(vethNear_, MIB_IF_OPER_STATUS_OPERATIONAL), MIB_IF_OPER_STATUS_OPERATIONAL);
    EXPECT_EQ(statusSoon("lo", MIB_IF_OPER_STATUS_OPERATIONAL), MIB_IF_OPER_STATUS_OPERATIONAL);

    // With its peer down the veth loses its carrier; set down itself it is down as well.
    ASSERT_EQ(Shell("ip -n " + far_ + " link set " + vethFar_ + " down").status, 0);
    EXPECT_EQ(statusSoon(vethNear_, MIB_IF_OPER_STATUS_NON_OPERATIONAL), MIB_IF_OPER_STATUS_NON_OPERATIONAL);
    ASSERT_EQ(Shell("ip -n " + far_ + " link set " + vethFar_ + " up").status, 0);
    EXPECT_EQ(statusSoon(vethNear_, MIB_IF_OPER_STATUS_OPERATIONAL), MIB_IF_OPER_STATUS_OPERATIONAL);
    ASSERT_EQ(Shell("ip -n " + near_ + " link set " + vethNear_ + " down").status, 0);
    EXPECT_EQ(statusSoon(vethNear_, MIB_IF_OPER_STATUS_NON_OPERATIONAL), MIB_IF_OPER_STATUS_NON_OPERATIONAL);
}

TEST_F(KernelSource, AddressRowsAreRightAndSorted) {
    const TMIBIfArray links = ReadRows();
    const MIB_IFROW* veth = FindRow(links, vethNear_);
    const MIB_IFROW* loopback = FindRow(links, "lo");
    ASSERT_NE(veth, nullptr);
    ASSERT_NE(loopback, nullptr);

    TMibIPAddrArray rows;
    ASSERT_TRUE(source_->ReadIpAddrTable(rows));
    // 198.19.77.5 would come before 198.18.77.9 if the addresses were compared in network byte order.
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected = {
        {Ipv4("127.0.0.1"), loopback->dwIndex},
        {Ipv4("198.18.77.9"), veth->dwIndex},
        {Ipv4("198.19.77.5"), veth->dwIndex},
    };
    std::vector<std::pair<std::uint32_t, std::uint32_t>> actual;
    for (const MIB_IPADDRROW& row : rows)
        actual.emplace_back(row.dwAddr, row.dwIndex);
    EXPECT_EQ(actual, expected);
}

// What kind of link each row is, as the kernel has it: loopback is what the tray, the programs' rest and the
// plan editor leave out. Each link is read twice: learned from its announcement by a source that read the
// table before it was made, and from the link dump of a new source.
struct LinkTypeCase : tarvimo::testing::NamedCase {
    const char* link;   // its name; "" for the fixture's veth
    const char* madeBy; // the `ip -n near` line that makes it; "" for one the namespace has already
    std::uint32_t type;
};

class LinkTypes : public KernelSource, public ::testing::WithParamInterface<LinkTypeCase> {};

TEST_P(LinkTypes, AreTheKernels) {
    const LinkTypeCase& c = GetParam();
    const std::string name = c.link[0] != '\0' ? c.link : vethNear_;
    const TMIBIfArray before = ReadRows();
    if (c.madeBy[0] != '\0') {
        const CommandResult made = Shell("ip -n " + near_ + " " + c.madeBy);
        if (made.status != 0 && made.output.find("Unknown device type") != std::string::npos)
            GTEST_SKIP() << "this kernel makes no such link: " << made.output;
        ASSERT_EQ(made.status, 0) << c.madeBy << ": " << made.output;
    }
    const TMIBIfArray announced = ReadRows();
    const MIB_IFROW* row = FindRow(announced, name);
    ASSERT_NE(row, nullptr) << name;
    EXPECT_EQ(row->dwType, c.type) << "announced";

    std::unique_ptr<LinuxInterfaceSource> fresh;
    {
        EnterNamespace inNear(near_);
        ASSERT_TRUE(inNear.Entered());
        fresh = std::make_unique<LinuxInterfaceSource>();
    }
    TMIBIfArray dumped;
    ASSERT_TRUE(fresh->ReadIfTable(dumped));
    row = FindRow(dumped, name);
    ASSERT_NE(row, nullptr) << name;
    EXPECT_EQ(row->dwType, c.type) << "dumped";
}

INSTANTIATE_TEST_SUITE_P(
    Kernel, LinkTypes,
    ::testing::Values(LinkTypeCase{{"Loopback"}, "lo", "", MIB_IF_TYPE_LOOPBACK},
                      LinkTypeCase{{"Veth"}, "", "", MIB_IF_TYPE_ETHERNET},
                      LinkTypeCase{{"Tun"}, "tvtun", "tuntap add mode tun name tvtun", MIB_IF_TYPE_TUNNEL},
                      LinkTypeCase{{"Tap"}, "tvtap", "tuntap add mode tap name tvtap", MIB_IF_TYPE_ETHERNET},
                      LinkTypeCase{{"Dummy"}, "tvdummy", "link add tvdummy type dummy", MIB_IF_TYPE_ETHERNET},
                      LinkTypeCase{{"Gre"},
                                   "tvgre",
                                   "link add tvgre type gre local 198.18.77.9 remote 198.18.77.7",
                                   MIB_IF_TYPE_TUNNEL},
                      LinkTypeCase{{"Sit"},
                                   "tvsit",
                                   "link add tvsit type sit local 198.18.77.9 remote 198.18.77.7",
                                   MIB_IF_TYPE_TUNNEL},
                      LinkTypeCase{
                          {"WireGuard"}, "tvwg", "link add tvwg type wireguard", MIB_IF_TYPE_TUNNEL}),
    tarvimo::testing::CaseName());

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

// How the source hears of links made after its first read: from the kernel's announcements, or, when
// those are lost, from the unknown index in the statistics (one link) or a full link dump (many).
struct NewLinksCase : tarvimo::testing::NamedCase {
    bool announced;
    int pairs;
    int pairsBefore; // made before the first read, so that a few new links are few among many
};

class NewLinks : public KernelSource, public ::testing::WithParamInterface<NewLinksCase> {};

TEST_P(NewLinks, AreListedInTheKernelsOrderWithTheirOwnNamesAndDescriptions) {
    ASSERT_NO_FATAL_FAILURE(AddVethPairs(0, GetParam().pairsBefore));
    Faults faults;
    const auto source = FaultySource(faults);
    ASSERT_NE(source, nullptr);
    TMIBIfArray rows;
    ASSERT_TRUE(source->ReadIfTable(rows));
    const std::size_t before = rows.size();

    faults.swallowNotifications = !GetParam().announced;
    ASSERT_NO_FATAL_FAILURE(AddVethPairs(GetParam().pairsBefore, GetParam().pairs));

    ASSERT_TRUE(source->ReadIfTable(rows));
    EXPECT_EQ(rows.size(), before + 2u * static_cast<std::size_t>(GetParam().pairs));
    ExpectRowsAreTheKernels(rows);
}

INSTANTIATE_TEST_SUITE_P(Heard, NewLinks,
                         ::testing::Values(NewLinksCase{"Announced", true, 3, 0},
                                           NewLinksCase{"OneUnannounced", false, 1, 20},
                                           NewLinksCase{"ManyUnannounced", false, 20, 0}),
                         tarvimo::testing::CaseName());

class Recreated : public KernelSource, public ::testing::WithParamInterface<bool> {};

// The kernel gives the new link another index (a precondition, not the source's promise); nothing of the
// old one's may stick to it.
TEST_P(Recreated, LinkOfAnOldNameIsANewLinkWithAFreshEntry) {
    Faults faults;
    const auto source = FaultySource(faults);
    ASSERT_NE(source, nullptr);
    TMIBIfArray before;
    ASSERT_TRUE(source->ReadIfTable(before));
    const MIB_IFROW* old = FindRow(before, vethNear_);
    ASSERT_NE(old, nullptr);
    const std::uint32_t oldIndex = old->dwIndex;

    faults.swallowNotifications = !GetParam();
    ASSERT_EQ(Shell("ip -n " + near_ + " link delete " + vethNear_).status, 0);
    const CommandResult added =
        Shell("ip -n " + near_ + " link add " + vethNear_ + " address 02:77:00:00:00:0c type bridge");
    if (added.status != 0)
        GTEST_SKIP() << "this kernel makes no bridges: " << added.output;

    TMIBIfArray after;
    ASSERT_TRUE(source->ReadIfTable(after));
    const MIB_IFROW* row = FindRow(after, vethNear_);
    ASSERT_NE(row, nullptr);
    // What would show an old entry stuck to the new link is the old index among the rows.
    ASSERT_NE(row->dwIndex, oldIndex) << "the kernel gave the old index again: the test proves nothing";
    EXPECT_EQ(Description(*row), vethNear_ + " - bridge");
    EXPECT_EQ(FormatMacAddress(row->bPhysAddr, row->dwPhysAddrLen), "02-77-00-00-00-0C");
    EXPECT_TRUE(std::none_of(after.begin(), after.end(),
                             [&](const MIB_IFROW& other) { return other.dwIndex == oldIndex; }));
    EXPECT_EQ(after.size(), before.size());
}

INSTANTIATE_TEST_SUITE_P(Heard, Recreated, ::testing::Values(true, false), [](const auto& info) {
    return std::string(info.param ? "Announced" : "Unannounced");
});

// A rename whose announcement never arrives: what tells the source that its knowledge may be stale is
// the kernel's ENOBUFS or an interrupted dump, and it must then learn every link again.
struct RecoveryCase : tarvimo::testing::NamedCase {
    int enobufs;
    int interruptedStatsDumps;
    int interruptedLinkDumps;
    bool recoveredInTheSameRead; // else the read fails, and the next one recovers
};

class Recovery : public KernelSource, public ::testing::WithParamInterface<RecoveryCase> {};

TEST_P(Recovery, RenameWhoseAnnouncementWasLostIsLearned) {
    const RecoveryCase& param = GetParam();
    Faults faults;
    const auto source = FaultySource(faults);
    ASSERT_NE(source, nullptr);
    TMIBIfArray rows;
    ASSERT_TRUE(source->ReadIfTable(rows));
    const MIB_IFROW* veth = FindRow(rows, vethNear_);
    ASSERT_NE(veth, nullptr);
    const std::uint32_t index = veth->dwIndex;

    faults.swallowNotifications = true;
    const std::string renamed = "tvr" + std::to_string(getpid());
    ASSERT_NO_FATAL_FAILURE(
        IpBatch({"link set dev " + vethNear_ + " down", "link set dev " + vethNear_ + " name " + renamed}));
    faults.enobufs = param.enobufs;
    faults.interruptedStatsDumps = param.interruptedStatsDumps;
    faults.interruptedLinkDumps = param.interruptedLinkDumps;

    EXPECT_EQ(source->ReadIfTable(rows), param.recoveredInTheSameRead);
    EXPECT_EQ(faults.enobufs + faults.interruptedStatsDumps + faults.interruptedLinkDumps, 0)
        << "a fault was not reached";
    if (!param.recoveredInTheSameRead) {
        ASSERT_TRUE(source->ReadIfTable(rows));
    }
    const MIB_IFROW* row = FindRow(rows, renamed);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->dwIndex, index);
    EXPECT_EQ(Description(*row), renamed + " - veth");
    EXPECT_EQ(FindRow(rows, vethNear_), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Faults, Recovery,
                         ::testing::Values(RecoveryCase{"NotificationsDropped", 1, 0, 0, true},
                                           RecoveryCase{"DroppedAndLinkDumpInterruptedThrice", 1, 0, 3, true},
                                           RecoveryCase{"DroppedAndLinkDumpAlwaysInterrupted", 1, 0, 4,
                                                        false},
                                           RecoveryCase{"StatsDumpInterruptedOnce", 0, 1, 0, true},
                                           RecoveryCase{"StatsDumpAlwaysInterrupted", 0, 4, 0, false}),
                         tarvimo::testing::CaseName());

// A receive buffer too small for the burst makes the kernel drop announcements for real, the rename's
// among them, since it comes last. The burst makes no new link, whose unknown index would give the
// change away.
TEST_F(KernelSource, AnnouncementsTheKernelDroppedAreMadeUpForInTheSameRead) {
    ASSERT_NO_FATAL_FAILURE(AddVethPairs(0, 5));
    Faults faults;
    const auto source = FaultySource(faults, 1);
    ASSERT_NE(source, nullptr);
    TMIBIfArray rows;
    ASSERT_TRUE(source->ReadIfTable(rows));

    std::vector<std::string> commands;
    for (int mtu = 1300; mtu < 1340; ++mtu)
        commands.push_back("link set dev " + vethNear_ + " mtu " + std::to_string(mtu));
    const std::string renamed = "tvr" + std::to_string(getpid());
    commands.push_back("link set dev " + vethNear_ + " down");
    commands.push_back("link set dev " + vethNear_ + " name " + renamed);
    ASSERT_NO_FATAL_FAILURE(IpBatch(commands));

    ASSERT_TRUE(source->ReadIfTable(rows));
    EXPECT_GT(faults.droppedByTheKernel, 0) << "the kernel dropped nothing: the test proves nothing";
    ExpectRowsAreTheKernels(rows);
    EXPECT_NE(FindRow(rows, renamed), nullptr);
}

// Any local process may send to the source's port; only the kernel is believed.
TEST_F(KernelSource, AnnouncementFromAnotherProcessIsIgnored) {
    Faults faults;
    const auto source = FaultySource(faults);
    ASSERT_NE(source, nullptr);
    TMIBIfArray rows;
    ASSERT_TRUE(source->ReadIfTable(rows));
    const MIB_IFROW* veth = FindRow(rows, vethNear_);
    ASSERT_NE(veth, nullptr);

    {
        EnterNamespace inNear(near_);
        ASSERT_TRUE(inNear.Entered());
        const UniqueFd forger(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
        ASSERT_TRUE(forger);
        alignas(nlmsghdr) std::uint8_t buffer[256] = {};
        nlmsghdr* message = mnl_nlmsg_put_header(buffer);
        message->nlmsg_type = RTM_NEWLINK;
        auto* info = static_cast<ifinfomsg*>(mnl_nlmsg_put_extra_header(message, sizeof(ifinfomsg)));
        info->ifi_family = AF_UNSPEC;
        info->ifi_index = static_cast<int>(veth->dwIndex);
        mnl_attr_put_strz(message, IFLA_IFNAME, "forged0");
        sockaddr_nl to{};
        to.nl_family = AF_NETLINK;
        to.nl_pid = faults.notificationPort;
        ASSERT_EQ(
            sendto(forger.get(), message, message->nlmsg_len, 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
            static_cast<ssize_t>(message->nlmsg_len))
            << std::strerror(errno);
    }

    ASSERT_TRUE(source->ReadIfTable(rows));
    EXPECT_EQ(faults.fromOtherSenders, 1) << "the forged announcement never arrived: the test proves nothing";
    EXPECT_EQ(FindRow(rows, "forged0"), nullptr);
    ExpectRowsAreTheKernels(rows);
}

// A 64-bit kernel keeps every link's counters in 64 bits, so the window takes a step down for a restart;
// a 32-bit one may hand out a driver's 32-bit counters, which wrap.
TEST(KernelCounterWidth, FollowsTheKernelsWordSize) {
    for (const char* wide : {"x86_64", "aarch64", "ppc64le", "s390x", "riscv64", "loongarch64", "alpha"})
        EXPECT_EQ(KernelCounterWidth(wide), CounterWidth::Bits64) << wide;
    for (const char* narrow : {"i686", "armv7l", "mips", "ppc", "s390", ""})
        EXPECT_EQ(KernelCounterWidth(narrow), CounterWidth::Bits32) << narrow;
    if (sizeof(void*) == 8) {
        EXPECT_EQ(LinuxInterfaceSource().CountersWidth(), CounterWidth::Bits64)
            << "a 64-bit program's kernel";
    }
}

} // namespace
} // namespace tarvimo
