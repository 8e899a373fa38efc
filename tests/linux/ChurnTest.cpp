// The source sampled while another thread creates and deletes veth pairs and addresses as fast as the
// kernel allows, in a network namespace of the test's own. TARVIMO_CHURN_SECONDS sets how long the
// churn lasts (3 seconds when unset).
#include "iphelper/IPHLPAPI.h"
#include "iphelper/linux/LinuxInterfaceSource.h"
#include "tests/support/NetNamespace.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <libmnl/libmnl.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/veth.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tarvimo {
namespace {

using testing::CommandResult;
using testing::EnterNamespace;
using testing::NamespaceGuard;
using testing::Shell;
using testing::UniqueFd;

struct MnlCloser {
    void operator()(mnl_socket* socket) const { mnl_socket_close(socket); }
};
using MnlSocket = std::unique_ptr<mnl_socket, MnlCloser>;

// A route socket in the calling thread's namespace.
MnlSocket OpenRoute() {
    MnlSocket socket(mnl_socket_open(NETLINK_ROUTE));
    if (socket && mnl_socket_bind(socket.get(), 0, MNL_SOCKET_AUTOPID) < 0)
        socket.reset();
    return socket;
}

struct KernelLink {
    std::string name;
    std::uint16_t type = 0; // ARPHRD_*
    std::vector<std::uint8_t> address;
};
using LinkTable = std::map<std::uint32_t, KernelLink>;

// One RTM_GETLINK dump by hand, independent of the code under test; nullopt when it failed or the
// kernel flagged it interrupted.
std::optional<LinkTable> DumpLinks(mnl_socket* socket, std::uint32_t seq) {
    alignas(nlmsghdr) std::uint8_t request[64] = {};
    nlmsghdr* nlh = mnl_nlmsg_put_header(request);
    nlh->nlmsg_type = RTM_GETLINK;
    nlh->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    nlh->nlmsg_seq = seq;
    static_cast<ifinfomsg*>(mnl_nlmsg_put_extra_header(nlh, sizeof(ifinfomsg)))->ifi_family = AF_UNSPEC;
    mnl_attr_put_u32(nlh, IFLA_EXT_MASK, RTEXT_FILTER_SKIP_STATS);
    if (mnl_socket_sendto(socket, nlh, nlh->nlmsg_len) < 0)
        return std::nullopt;

    struct Reading {
        LinkTable table;
        bool interrupted = false;
    } reading;
    const auto onLink = [](const nlmsghdr* message, void* data) -> int {
        auto* state = static_cast<Reading*>(data);
        if (message->nlmsg_flags & NLM_F_DUMP_INTR)
            state->interrupted = true;
        const auto* info = static_cast<const ifinfomsg*>(mnl_nlmsg_get_payload(message));
        KernelLink& link = state->table[static_cast<std::uint32_t>(info->ifi_index)];
        link.type = info->ifi_type;
        const auto* bytes =
            static_cast<const std::uint8_t*>(mnl_nlmsg_get_payload_offset(message, sizeof(ifinfomsg)));
        const auto* end = reinterpret_cast<const std::uint8_t*>(mnl_nlmsg_get_payload_tail(message));
        for (auto* attr = reinterpret_cast<const nlattr*>(bytes);
             mnl_attr_ok(attr, static_cast<int>(end - reinterpret_cast<const std::uint8_t*>(attr)));
             attr = mnl_attr_next(attr)) {
            if (mnl_attr_get_type(attr) == IFLA_IFNAME)
                link.name = mnl_attr_get_str(attr);
            if (mnl_attr_get_type(attr) == IFLA_ADDRESS) {
                const auto* address = static_cast<const std::uint8_t*>(mnl_attr_get_payload(attr));
                link.address.assign(address, address + mnl_attr_get_payload_len(attr));
            }
        }
        return MNL_CB_OK;
    };
    std::vector<std::uint8_t> buffer(64 * 1024);
    const unsigned port = mnl_socket_get_portid(socket);
    for (;;) {
        const ssize_t received = mnl_socket_recvfrom(socket, buffer.data(), buffer.size());
        if (received <= 0)
            return std::nullopt;
        const int result =
            mnl_cb_run(buffer.data(), static_cast<std::size_t>(received), seq, port, onLink, &reading);
        if (result == MNL_CB_STOP)
            break;
        if (result < 0)
            return std::nullopt;
    }
    if (reading.interrupted)
        return std::nullopt;
    return reading.table;
}

std::optional<LinkTable> DumpLinksRetrying(mnl_socket* socket, std::uint32_t& seq) {
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (auto table = DumpLinks(socket, ++seq))
            return table;
    }
    return std::nullopt;
}

// A link by its index and name.
using NamedIndex = std::pair<std::uint32_t, std::string>;

// Creates and deletes veth pairs, and gives them addresses, through its own route socket, until told
// to stop. At most a few pairs live at once, so that the namespace stays small and every read differs.
// It keeps the index and name of each link it made, and the indexes of those it gave an address, for
// after it has stopped.
class Churner {
public:
    explicit Churner(std::string ns) : namespace_(std::move(ns)) {}

    void Run(const std::atomic<bool>& stop) {
        EnterNamespace inside(namespace_);
        if (!inside.Entered())
            return;
        MnlSocket socket = OpenRoute();
        if (!socket)
            return;
        socket_ = socket.get();
        std::deque<std::string> live;
        for (std::uint32_t generation = 0; !stop.load(std::memory_order_relaxed); ++generation) {
            const std::string name = "tca" + std::to_string(generation);
            const std::string peer = "tcb" + std::to_string(generation);
            if (Count(AddVethPair(name, peer))) {
                live.push_back(name);
                // Nothing but this thread deletes them, so the names still stand for these links.
                if (const unsigned peerIndex = if_nametoindex(peer.c_str()); peerIndex != 0)
                    made_.insert({peerIndex, peer});
                const unsigned index = if_nametoindex(name.c_str());
                if (index != 0) {
                    made_.insert({index, name});
                    addressed_.insert(index);
                    Count(AddAddress(index, generation));
                }
            }
            while (live.size() > 6 || (live.size() > 0 && generation % 5 == 4 && live.size() > 2)) {
                Count(DeleteLink(live.front()));
                live.pop_front();
            }
        }
        socket_ = nullptr;
    }

    std::uint64_t Succeeded() const { return succeeded_; }
    std::uint64_t failed() const { return failed_; }
    // Only once Run has returned.
    const std::set<NamedIndex>& Made() const { return made_; }
    const std::set<std::uint32_t>& Addressed() const { return addressed_; }

private:
    bool Count(bool ok) {
        ++(ok ? succeeded_ : failed_);
        return ok;
    }

    nlmsghdr* Start(std::uint16_t type, std::uint16_t flags) {
        nlmsghdr* nlh = mnl_nlmsg_put_header(buffer_);
        nlh->nlmsg_type = type;
        nlh->nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK | flags;
        nlh->nlmsg_seq = ++seq_;
        return nlh;
    }

    bool Exchange(nlmsghdr* nlh) {
        if (mnl_socket_sendto(socket_, nlh, nlh->nlmsg_len) < 0)
            return false;
        alignas(nlmsghdr) std::uint8_t reply[8192];
        const ssize_t received = mnl_socket_recvfrom(socket_, reply, sizeof reply);
        if (received <= 0)
            return false;
        return mnl_cb_run(reply, static_cast<std::size_t>(received), seq_, mnl_socket_get_portid(socket_),
                          nullptr, nullptr) >= 0;
    }

    bool AddVethPair(const std::string& name, const std::string& peer) {
        nlmsghdr* nlh = Start(RTM_NEWLINK, NLM_F_CREATE | NLM_F_EXCL);
        mnl_nlmsg_put_extra_header(nlh, sizeof(ifinfomsg));
        mnl_attr_put_strz(nlh, IFLA_IFNAME, name.c_str());
        nlattr* linkInfo = mnl_attr_nest_start(nlh, IFLA_LINKINFO);
        mnl_attr_put_strz(nlh, IFLA_INFO_KIND, "veth");
        nlattr* data = mnl_attr_nest_start(nlh, IFLA_INFO_DATA);
        nlattr* peerInfo = mnl_attr_nest_start(nlh, VETH_INFO_PEER);
        mnl_nlmsg_put_extra_header(nlh, sizeof(ifinfomsg));
        mnl_attr_put_strz(nlh, IFLA_IFNAME, peer.c_str());
        mnl_attr_nest_end(nlh, peerInfo);
        mnl_attr_nest_end(nlh, data);
        mnl_attr_nest_end(nlh, linkInfo);
        return Exchange(nlh);
    }

    bool AddAddress(unsigned index, std::uint32_t generation) {
        nlmsghdr* nlh = Start(RTM_NEWADDR, NLM_F_CREATE | NLM_F_EXCL);
        auto* info = static_cast<ifaddrmsg*>(mnl_nlmsg_put_extra_header(nlh, sizeof(ifaddrmsg)));
        info->ifa_family = AF_INET;
        info->ifa_prefixlen = 24;
        info->ifa_index = index;
        const std::uint32_t address = htonl(0xC6120000u | ((generation % 250) << 8) | 1u); // 198.18.g.1
        mnl_attr_put_u32(nlh, IFA_LOCAL, address);
        mnl_attr_put_u32(nlh, IFA_ADDRESS, address);
        return Exchange(nlh);
    }

    bool DeleteLink(const std::string& name) {
        nlmsghdr* nlh = Start(RTM_DELLINK, 0);
        mnl_nlmsg_put_extra_header(nlh, sizeof(ifinfomsg));
        mnl_attr_put_strz(nlh, IFLA_IFNAME, name.c_str());
        return Exchange(nlh);
    }

    std::string namespace_;
    mnl_socket* socket_ = nullptr;
    std::uint32_t seq_ = 0;
    alignas(nlmsghdr) std::uint8_t buffer_[1024] = {};
    std::uint64_t succeeded_ = 0;
    std::uint64_t failed_ = 0;
    std::set<NamedIndex> made_;
    std::set<std::uint32_t> addressed_;
};

std::vector<std::uint8_t> Address(const MIB_IFROW& row) {
    return {row.bPhysAddr, row.bPhysAddr + row.dwPhysAddrLen};
}

// The link at `index` in `table` when it has `name`.
const KernelLink* Find(const LinkTable& table, std::uint32_t index, std::string_view name) {
    const auto found = table.find(index);
    return found != table.end() && found->second.name == name ? &found->second : nullptr;
}

// Where the program and the kernel write a hardware address alike: for a tunnel the kernel gives an IP
// address of the tunnel's far end (zeros for the fallback devices that a namespace gets where the tunnel
// modules are loaded), which the program cuts to its eight octets or leaves out.
bool AddressesCompare(std::uint16_t type) {
    return type == ARPHRD_ETHER || type == ARPHRD_LOOPBACK;
}

// What a successful snapshot taken between the link dumps `before` and `after` may hold: a link listed
// in both dumps lived through the whole read and must be in it, under its index; a link in either is
// there as that dump has it; and a link in neither came and went during the read, so it is one that the
// churn made, which `cameAndWent` gathers to be held to the churn's own list once it has stopped (no
// order of the kernel's indexes is assumed). What is not checked: that links created and deleted during
// the read overlapped in time.
void CheckSnapshot(const TMIBIfArray& rows, const LinkTable& before, const LinkTable& after,
                   std::uint64_t snapshot, std::set<NamedIndex>& cameAndWent) {
    std::set<std::uint32_t> listed;
    for (const MIB_IFROW& row : rows) {
        SCOPED_TRACE("snapshot " + std::to_string(snapshot) + ", index " + std::to_string(row.dwIndex));
        EXPECT_TRUE(listed.insert(row.dwIndex).second) << "listed twice";
        ASSERT_NE(std::memchr(row.szName, '\0', sizeof row.szName), nullptr);
        ASSERT_LE(row.dwDescrLen, sizeof row.bDescr);
        ASSERT_GT(row.dwDescrLen, 0u);
        EXPECT_EQ(row.bDescr[row.dwDescrLen - 1], 0);
        const KernelLink* known = Find(before, row.dwIndex, row.szName);
        if (known == nullptr)
            known = Find(after, row.dwIndex, row.szName);
        if (known == nullptr) {
            EXPECT_TRUE(std::string_view(row.szName).starts_with("tc"))
                << row.szName << " is in neither dump";
            cameAndWent.insert({row.dwIndex, row.szName});
            continue;
        }
        if (AddressesCompare(known->type)) {
            EXPECT_EQ(known->address, Address(row)) << row.szName;
        }
    }
    for (const auto& [index, link] : before) {
        if (Find(after, index, link.name) != nullptr) {
            EXPECT_TRUE(listed.contains(index))
                << "snapshot " << snapshot << " misses " << link.name << ", which lived through the read";
        }
    }
}

// Addresses in ascending order, each of a link in either dump or of one that came and went during the
// read (gathered in `cameAndWent`, to be held to the links the churn gave addresses).
void CheckAddresses(const TMibIPAddrArray& rows, const LinkTable& before, const LinkTable& after,
                    std::uint64_t snapshot, std::set<std::uint32_t>& cameAndWent) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE("address snapshot " + std::to_string(snapshot));
        const std::uint32_t index = rows[i].dwIndex;
        if (!before.contains(index) && !after.contains(index))
            cameAndWent.insert(index);
        if (i > 0) {
            EXPECT_LE(ntohl(rows[i - 1].dwAddr), ntohl(rows[i].dwAddr));
        }
    }
}

// The number after `key` in `object`, from `from` on.
std::optional<std::uint64_t> NumberAfter(const std::string& object, const std::string& key,
                                         std::size_t from = 0) {
    std::size_t at = object.find(key, from);
    if (at == std::string::npos)
        return std::nullopt;
    at += key.size();
    std::uint64_t value = 0;
    bool any = false;
    for (; at < object.size() && object[at] >= '0' && object[at] <= '9'; ++at, any = true)
        value = value * 10 + static_cast<std::uint64_t>(object[at] - '0');
    return any ? std::optional(value) : std::nullopt;
}

std::string TextAfter(const std::string& object, const std::string& key) {
    const std::string start = "\"" + key + "\":\"";
    const std::size_t at = object.find(start);
    if (at == std::string::npos)
        return {};
    const std::size_t from = at + start.size();
    return object.substr(from, object.find('"', from) - from);
}

struct KernelRow {
    std::uint32_t index = 0;
    std::string name;
    std::string address; // as ip writes it: lower-case hex joined by colons for ether and loopback
    std::string type;    // ip's link_type: "ether", "loopback", "ipip", "none", ...
    std::uint64_t rx = 0;
    std::uint64_t tx = 0;
    friend bool operator==(const KernelRow&, const KernelRow&) = default;
    friend std::ostream& operator<<(std::ostream& os, const KernelRow& row) {
        return os << row.index << " " << row.name << " " << row.address << " rx " << row.rx << " tx "
                  << row.tx;
    }
};

std::vector<KernelRow> ParseIpStats(const std::string& json) {
    std::vector<KernelRow> rows;
    const std::string key = "{\"ifindex\":";
    for (std::size_t at = json.find(key); at != std::string::npos;) {
        const std::size_t next = json.find(key, at + 1);
        const std::string object = json.substr(at, next == std::string::npos ? std::string::npos : next - at);
        KernelRow row;
        row.index = static_cast<std::uint32_t>(NumberAfter(object, key).value_or(0));
        row.name = TextAfter(object, "ifname");
        row.address = TextAfter(object, "address");
        row.type = TextAfter(object, "link_type");
        const std::size_t rx = object.find("\"rx\":{");
        const std::size_t tx = object.find("\"tx\":{");
        row.rx = rx == std::string::npos ? 0 : NumberAfter(object, "\"bytes\":", rx).value_or(0);
        row.tx = tx == std::string::npos ? 0 : NumberAfter(object, "\"bytes\":", tx).value_or(0);
        rows.push_back(row);
        at = next;
    }
    return rows;
}

KernelRow RowAsIpWritesIt(const MIB_IFROW& row) {
    KernelRow result{row.dwIndex, row.szName, {}, {}, row.dwInOctets, row.dwOutOctets};
    for (std::uint32_t i = 0; i < row.dwPhysAddrLen; ++i) {
        char byte[4];
        std::snprintf(byte, sizeof byte, i == 0 ? "%02x" : ":%02x", row.bPhysAddr[i]);
        result.address += byte;
    }
    return result;
}

int ChurnSeconds() {
    const char* text = std::getenv("TARVIMO_CHURN_SECONDS");
    const int seconds = text != nullptr ? std::atoi(text) : 0;
    return seconds > 0 ? seconds : 3;
}

TEST(Churn, SnapshotsListLinksThatExistedAndTheQuietOneMatchesTheKernel) {
    if (geteuid() != 0)
        GTEST_SKIP() << "creating network namespaces needs root";
    if (Shell("ip -V").status != 0)
        GTEST_SKIP() << "iproute2's ip is not installed";
    const std::string ns = "tvchurn" + std::to_string(getpid());
    NamespaceGuard guard;
    if (guard.Add(ns).status != 0)
        GTEST_SKIP() << "cannot create a network namespace";
    // No IPv6 means no router solicitations: once the churn stops, only the test's own datagrams move.
    const CommandResult quiet =
        Shell("ip netns exec " + ns +
              " sh -c 'if [ -d /proc/sys/net/ipv6 ]; then echo 1 > /proc/sys/net/ipv6/conf/all/disable_ipv6 "
              "&& echo 1 > /proc/sys/net/ipv6/conf/default/disable_ipv6; fi' && ip -n " +
              ns + " link set lo up");
    ASSERT_EQ(quiet.status, 0) << quiet.output;

    EnterNamespace inside(ns);
    ASSERT_TRUE(inside.Entered());
    MnlSocket reference = OpenRoute();
    ASSERT_TRUE(reference);
    LinuxInterfaceSource source;

    Churner churner(ns);
    std::atomic<bool> stop{false};
    std::thread churn([&] { churner.Run(stop); });

    std::uint32_t seq = 0;
    std::set<NamedIndex> linksThatCameAndWent;
    std::set<std::uint32_t> addressesOfLinksThatCameAndWent;
    std::uint64_t snapshots = 0, failures = 0, addressSnapshots = 0, addressFailures = 0, unchecked = 0;
    std::uint64_t largest = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(ChurnSeconds());
    while (std::chrono::steady_clock::now() < end && !::testing::Test::HasFatalFailure()) {
        const std::optional<LinkTable> before = DumpLinksRetrying(reference.get(), seq);
        TMIBIfArray rows;
        const bool read = source.ReadIfTable(rows);
        TMibIPAddrArray addresses;
        const bool addressRead = source.ReadIpAddrTable(addresses);
        const std::optional<LinkTable> after = DumpLinksRetrying(reference.get(), seq);
        ++(read ? snapshots : failures);
        ++(addressRead ? addressSnapshots : addressFailures);
        if (!before || !after) {
            ++unchecked;
        } else {
            if (read) {
                CheckSnapshot(rows, *before, *after, snapshots, linksThatCameAndWent);
                largest = std::max<std::uint64_t>(largest, rows.size());
            }
            if (addressRead)
                CheckAddresses(addresses, *before, *after, addressSnapshots, addressesOfLinksThatCameAndWent);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    stop = true;
    churn.join();
    for (const auto& [index, name] : linksThatCameAndWent) {
        EXPECT_TRUE(churner.Made().contains({index, name}))
            << name << " at " << index << " is in no dump and is no link the churn made";
    }
    for (const std::uint32_t index : addressesOfLinksThatCameAndWent) {
        EXPECT_TRUE(churner.Addressed().contains(index))
            << "an address of link " << index << ", which is in no dump and got no address from the churn";
    }

    std::printf("churn: %llu operations survived (%llu refused by the kernel), %llu link snapshots "
                "(%llu failed, largest %llu rows), %llu address snapshots (%llu failed), %llu without a "
                "reference dump\n",
                static_cast<unsigned long long>(churner.Succeeded()),
                static_cast<unsigned long long>(churner.failed()), static_cast<unsigned long long>(snapshots),
                static_cast<unsigned long long>(failures), static_cast<unsigned long long>(largest),
                static_cast<unsigned long long>(addressSnapshots),
                static_cast<unsigned long long>(addressFailures), static_cast<unsigned long long>(unchecked));
    EXPECT_GT(churner.Succeeded(), 0u) << "the churn did nothing";
    EXPECT_GT(snapshots, 0u) << "no read succeeded";
    // A read that fails while links come and go is allowed, but not as the rule.
    EXPECT_GT(snapshots, failures);

    // Traffic of the test's own on loopback, so that the counters compared below are not all zero.
    {
        const int sender = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(sender, 0);
        const UniqueFd closer(sender);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(47001);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const char payload[300] = {};
        for (int i = 0; i < 5; ++i) {
            ASSERT_EQ(
                sendto(sender, payload, sizeof payload, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
                static_cast<ssize_t>(sizeof payload));
        }
    }

    TMIBIfArray rows;
    ASSERT_TRUE(source.ReadIfTable(rows));
    const CommandResult kernel = Shell("ip -n " + ns + " -s -j link show");
    ASSERT_EQ(kernel.status, 0) << kernel.output;
    std::vector<KernelRow> expected = ParseIpStats(kernel.output);
    std::vector<KernelRow> seen;
    for (const MIB_IFROW& row : rows)
        seen.push_back(RowAsIpWritesIt(row));
    const auto byIndex = [](const KernelRow& a, const KernelRow& b) {
        return a.index < b.index;
    };
    std::sort(expected.begin(), expected.end(), byIndex);
    std::sort(seen.begin(), seen.end(), byIndex);
    // A tunnel's address ip writes as an IP address ("0.0.0.0", "::"): such links are held to the rest.
    for (KernelRow& row : expected) {
        if (row.type != "ether" && row.type != "loopback") {
            for (KernelRow& mine : seen)
                if (mine.index == row.index)
                    mine.address.clear();
            row.address.clear();
        }
        row.type.clear();
    }
    EXPECT_EQ(seen, expected);
    EXPECT_GT(expected.size(), 1u);
}

} // namespace
} // namespace tarvimo
