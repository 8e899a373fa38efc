// Records the kernel's real replies as seeds for the fuzz target, in a network namespace of its own
// (so no address of this machine ends up in the repository): loopback and two veth pairs with
// addresses. Needs root. Usage: record-seeds DIRECTORY; writes DIRECTORY/<kind>/<name>.
#include "FuzzInput.h"

#include "base/UniqueFd.h"
#include "iphelper/linux/sockdiag/SockDiagParse.h"

#include <arpa/inet.h>
#include <libmnl/libmnl.h>
#include <linux/ethtool_netlink.h>
#include <linux/genetlink.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/veth.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// libmnl's MNL_SOCKET_BUFFER_SIZE at its largest; that macro asks sysconf, which would make these
// buffers variable-length arrays.
constexpr std::size_t kBufferSize = 8192;

using tarvimo::fuzz::ReplyKind;

struct MnlCloser {
    void operator()(mnl_socket* socket) const { mnl_socket_close(socket); }
};
using MnlSocket = std::unique_ptr<mnl_socket, MnlCloser>;

MnlSocket Open(int bus, unsigned groups) {
    MnlSocket socket(mnl_socket_open(bus));
    if (socket && mnl_socket_bind(socket.get(), groups, MNL_SOCKET_AUTOPID) < 0)
        socket.reset();
    return socket;
}

using Datagram = std::vector<std::uint8_t>;

// Sends `request` and keeps every datagram of the reply; false when the kernel refused it.
bool Exchange(mnl_socket* socket, nlmsghdr* request, std::vector<Datagram>& reply) {
    static std::uint32_t seq = 1000;
    request->nlmsg_seq = ++seq;
    if (mnl_socket_sendto(socket, request, request->nlmsg_len) < 0)
        return false;
    std::vector<std::uint8_t> buffer(32 * 1024);
    for (;;) {
        const ssize_t received = mnl_socket_recvfrom(socket, buffer.data(), buffer.size());
        if (received <= 0)
            return false;
        reply.emplace_back(buffer.begin(), buffer.begin() + received);
        const int result = mnl_cb_run(buffer.data(), static_cast<std::size_t>(received), seq,
                                      mnl_socket_get_portid(socket), nullptr, nullptr);
        if (result < 0)
            return false;
        if (result == MNL_CB_STOP || (request->nlmsg_flags & NLM_F_DUMP) != NLM_F_DUMP)
            return true;
    }
}

nlmsghdr* Start(std::uint8_t* buffer, std::uint16_t type, std::uint16_t flags) {
    std::memset(buffer, 0, kBufferSize);
    nlmsghdr* nlh = mnl_nlmsg_put_header(buffer);
    nlh->nlmsg_type = type;
    nlh->nlmsg_flags = NLM_F_REQUEST | flags;
    return nlh;
}

bool Change(mnl_socket* socket, nlmsghdr* request) {
    std::vector<Datagram> ack;
    return Exchange(socket, request, ack);
}

bool AddVethPair(mnl_socket* socket, const char* name, const char* peer) {
    alignas(nlmsghdr) std::uint8_t buffer[kBufferSize];
    nlmsghdr* nlh = Start(buffer, RTM_NEWLINK, NLM_F_ACK | NLM_F_CREATE | NLM_F_EXCL);
    mnl_nlmsg_put_extra_header(nlh, sizeof(ifinfomsg));
    mnl_attr_put_strz(nlh, IFLA_IFNAME, name);
    nlattr* linkInfo = mnl_attr_nest_start(nlh, IFLA_LINKINFO);
    mnl_attr_put_strz(nlh, IFLA_INFO_KIND, "veth");
    nlattr* data = mnl_attr_nest_start(nlh, IFLA_INFO_DATA);
    nlattr* peerInfo = mnl_attr_nest_start(nlh, VETH_INFO_PEER);
    mnl_nlmsg_put_extra_header(nlh, sizeof(ifinfomsg));
    mnl_attr_put_strz(nlh, IFLA_IFNAME, peer);
    mnl_attr_nest_end(nlh, peerInfo);
    mnl_attr_nest_end(nlh, data);
    mnl_attr_nest_end(nlh, linkInfo);
    return Change(socket, nlh);
}

bool SetUp(mnl_socket* socket, unsigned index) {
    alignas(nlmsghdr) std::uint8_t buffer[kBufferSize];
    nlmsghdr* nlh = Start(buffer, RTM_NEWLINK, NLM_F_ACK);
    auto* info = static_cast<ifinfomsg*>(mnl_nlmsg_put_extra_header(nlh, sizeof(ifinfomsg)));
    info->ifi_index = static_cast<int>(index);
    info->ifi_flags = IFF_UP;
    info->ifi_change = IFF_UP;
    return Change(socket, nlh);
}

bool AddAddress(mnl_socket* socket, unsigned index, const char* text) {
    alignas(nlmsghdr) std::uint8_t buffer[kBufferSize];
    nlmsghdr* nlh = Start(buffer, RTM_NEWADDR, NLM_F_ACK | NLM_F_CREATE | NLM_F_EXCL);
    auto* info = static_cast<ifaddrmsg*>(mnl_nlmsg_put_extra_header(nlh, sizeof(ifaddrmsg)));
    info->ifa_family = AF_INET;
    info->ifa_prefixlen = 24;
    info->ifa_index = index;
    in_addr address{};
    if (inet_pton(AF_INET, text, &address) != 1)
        return false;
    mnl_attr_put_u32(nlh, IFA_LOCAL, address.s_addr);
    mnl_attr_put_u32(nlh, IFA_ADDRESS, address.s_addr);
    return Change(socket, nlh);
}

bool Write(const std::filesystem::path& directory, const char* kindName, const char* name, ReplyKind kind,
           const std::vector<Datagram>& datagrams) {
    std::vector<std::uint8_t> input{static_cast<std::uint8_t>(kind)};
    for (const Datagram& datagram : datagrams)
        tarvimo::fuzz::AppendDatagram(input, datagram);
    std::error_code error;
    std::filesystem::create_directories(directory / kindName, error);
    std::ofstream out(directory / kindName / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
    std::printf("%s/%s: %zu datagrams, %zu bytes\n", kindName, name, datagrams.size(), input.size());
    return static_cast<bool>(out);
}

bool Fail(const char* what) {
    std::fprintf(stderr, "record-seeds: %s: %s\n", what, std::strerror(errno));
    return false;
}

// A TCP connection from 198.18.2.1 to 198.18.2.3 with a few bytes each way; empty ends when it failed.
struct Connection {
    tarvimo::UniqueFd listener, client, served;
};

Connection Connect() {
    Connection connection;
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(47300);
    inet_pton(AF_INET, "198.18.2.3", &server.sin_addr);
    sockaddr_in client{};
    client.sin_family = AF_INET;
    inet_pton(AF_INET, "198.18.2.1", &client.sin_addr);
    connection.listener.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    connection.client.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    char bytes[100] = {};
    if (!connection.listener || !connection.client ||
        bind(connection.listener.get(), reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0 ||
        listen(connection.listener.get(), 1) != 0 ||
        bind(connection.client.get(), reinterpret_cast<const sockaddr*>(&client), sizeof client) != 0 ||
        connect(connection.client.get(), reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0)
        return {};
    connection.served.reset(accept4(connection.listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection.served || send(connection.client.get(), bytes, 40, 0) != 40 ||
        recv(connection.served.get(), bytes, 40, MSG_WAITALL) != 40 ||
        send(connection.served.get(), bytes, 100, 0) != 100 ||
        recv(connection.client.get(), bytes, sizeof bytes, MSG_WAITALL) != 100)
        return {};
    return connection;
}

bool Exchange(mnl_socket* socket, std::vector<std::uint8_t> request, std::vector<Datagram>& reply) {
    std::vector<std::uint32_t> aligned((request.size() + 3) / 4);
    std::memcpy(aligned.data(), request.data(), request.size());
    return Exchange(socket, reinterpret_cast<nlmsghdr*>(aligned.data()), reply);
}

bool RecordSockDiag(const std::filesystem::path& directory) {
    const MnlSocket diag = Open(NETLINK_SOCK_DIAG, 0);
    const MnlSocket destroyed = Open(NETLINK_SOCK_DIAG, (1u << (SKNLGRP_INET_TCP_DESTROY - 1)) |
                                                            (1u << (SKNLGRP_INET6_TCP_DESTROY - 1)));
    if (!diag || !destroyed)
        return Fail("cannot open socket-diagnostics sockets");
    Connection connection = Connect();
    if (!connection.served)
        return Fail("cannot make a TCP connection");

    std::vector<Datagram> reply;
    if (!Exchange(diag.get(), tarvimo::netlink::BuildTcpDumpRequest(AF_INET, 0), reply) ||
        !Write(directory, "sockdiag", "ipv4", ReplyKind::SockDiag, reply))
        return Fail("TCP socket dump");
    reply.clear();
    if (!Exchange(diag.get(), tarvimo::netlink::BuildLegacyTcpDumpRequest(0), reply) ||
        !Write(directory, "sockdiag", "legacy", ReplyKind::SockDiag, reply))
        return Fail("legacy TCP socket dump");

    connection.client.reset();
    connection.served.reset();
    const timeval timeout{2, 0};
    setsockopt(mnl_socket_get_fd(destroyed.get()), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::vector<std::uint8_t> receive(32 * 1024);
    const ssize_t received = recv(mnl_socket_get_fd(destroyed.get()), receive.data(), receive.size(), 0);
    if (received <= 0)
        return Fail("no destroy event");
    return Write(directory, "sockdiag", "destroyed", ReplyKind::SockDiag,
                 {Datagram(receive.begin(), receive.begin() + received)});
}

bool Record(const std::filesystem::path& directory) {
    if (unshare(CLONE_NEWNET) != 0)
        return Fail("cannot make a network namespace");
    const MnlSocket notifications = Open(NETLINK_ROUTE, 1u << (RTNLGRP_LINK - 1));
    const MnlSocket route = Open(NETLINK_ROUTE, 0);
    const MnlSocket generic = Open(NETLINK_GENERIC, 0);
    if (!notifications || !route || !generic)
        return Fail("cannot open netlink sockets");

    if (!SetUp(route.get(), 1) || !AddVethPair(route.get(), "seed0", "seed1") ||
        !AddVethPair(route.get(), "<b>x", "seed3"))
        return Fail("cannot make links");
    const unsigned seed0 = if_nametoindex("seed0");
    const unsigned markup = if_nametoindex("<b>x");
    if (seed0 == 0 || markup == 0 || !SetUp(route.get(), seed0) ||
        !AddAddress(route.get(), seed0, "198.18.2.3") || !AddAddress(route.get(), seed0, "198.18.2.1") ||
        !AddAddress(route.get(), markup, "198.19.2.7"))
        return Fail("cannot configure links");
    if (!RecordSockDiag(directory))
        return false;

    alignas(nlmsghdr) std::uint8_t buffer[kBufferSize];
    std::vector<Datagram> reply;

    nlmsghdr* nlh = Start(buffer, RTM_GETLINK, NLM_F_DUMP);
    mnl_nlmsg_put_extra_header(nlh, sizeof(ifinfomsg));
    if (!Exchange(route.get(), nlh, reply) ||
        !Write(directory, "link", "with-stats", ReplyKind::LinkDump, reply))
        return Fail("link dump");

    reply.clear();
    nlh = Start(buffer, RTM_GETLINK, NLM_F_DUMP);
    mnl_nlmsg_put_extra_header(nlh, sizeof(ifinfomsg));
    mnl_attr_put_u32(nlh, IFLA_EXT_MASK, RTEXT_FILTER_SKIP_STATS);
    if (!Exchange(route.get(), nlh, reply) ||
        !Write(directory, "link", "skip-stats", ReplyKind::LinkDump, reply))
        return Fail("link dump without statistics");

    reply.clear();
    nlh = Start(buffer, RTM_GETLINK, 0);
    static_cast<ifinfomsg*>(mnl_nlmsg_put_extra_header(nlh, sizeof(ifinfomsg)))->ifi_index =
        static_cast<int>(markup);
    mnl_attr_put_u32(nlh, IFLA_EXT_MASK, RTEXT_FILTER_SKIP_STATS);
    if (!Exchange(route.get(), nlh, reply) ||
        !Write(directory, "reply", "one-link", ReplyKind::LinkReply, reply))
        return Fail("link request");

    reply.clear();
    nlh = Start(buffer, RTM_GETLINK, 0);
    static_cast<ifinfomsg*>(mnl_nlmsg_put_extra_header(nlh, sizeof(ifinfomsg)))->ifi_index = 999;
    Exchange(route.get(), nlh, reply); // ENODEV, kept as the reply of a link that is gone
    if (reply.empty() || !Write(directory, "reply", "no-such-link", ReplyKind::LinkReply, reply))
        return Fail("request for a missing link");

    reply.clear();
    nlh = Start(buffer, RTM_GETSTATS, NLM_F_DUMP);
    auto* stats = static_cast<if_stats_msg*>(mnl_nlmsg_put_extra_header(nlh, sizeof(if_stats_msg)));
    stats->filter_mask = IFLA_STATS_FILTER_BIT(IFLA_STATS_LINK_64);
    if (!Exchange(route.get(), nlh, reply) || !Write(directory, "stats", "dump", ReplyKind::StatsDump, reply))
        return Fail("statistics dump");

    reply.clear();
    nlh = Start(buffer, RTM_GETADDR, NLM_F_DUMP);
    static_cast<ifaddrmsg*>(mnl_nlmsg_put_extra_header(nlh, sizeof(ifaddrmsg)))->ifa_family = AF_INET;
    if (!Exchange(route.get(), nlh, reply) ||
        !Write(directory, "address", "ipv4", ReplyKind::AddressDump, reply))
        return Fail("address dump");

    reply.clear();
    nlh = Start(buffer, RTM_GETADDR, NLM_F_DUMP);
    static_cast<ifaddrmsg*>(mnl_nlmsg_put_extra_header(nlh, sizeof(ifaddrmsg)))->ifa_family = AF_UNSPEC;
    if (!Exchange(route.get(), nlh, reply) ||
        !Write(directory, "address", "all", ReplyKind::AddressDump, reply))
        return Fail("address dump of every family");

    // Every generic family; the program reads it for nl80211's id. Station replies have the same
    // framing, so these serve as their seeds too where no wireless device can be asked.
    reply.clear();
    nlh = Start(buffer, GENL_ID_CTRL, NLM_F_DUMP);
    auto* genericHeader = static_cast<genlmsghdr*>(mnl_nlmsg_put_extra_header(nlh, sizeof(genlmsghdr)));
    genericHeader->cmd = CTRL_CMD_GETFAMILY;
    genericHeader->version = 1;
    if (!Exchange(generic.get(), nlh, reply))
        return Fail("family dump");
    // The full dump describes every operation of every family; the first datagrams are enough.
    std::vector<Datagram> first(reply.begin(), reply.begin() + std::min<std::size_t>(reply.size(), 1));
    if (!Write(directory, "family", "first-datagram", ReplyKind::FamilyDump, first) ||
        !Write(directory, "station", "generic-framing", ReplyKind::StationDump, first))
        return Fail("family seeds");

    // ethtool's link modes of every device, as the program asks for them: by the family's id, with
    // compact bitsets.
    reply.clear();
    nlh = Start(buffer, GENL_ID_CTRL, 0);
    genericHeader = static_cast<genlmsghdr*>(mnl_nlmsg_put_extra_header(nlh, sizeof(genlmsghdr)));
    genericHeader->cmd = CTRL_CMD_GETFAMILY;
    genericHeader->version = 1;
    mnl_attr_put_strz(nlh, CTRL_ATTR_FAMILY_NAME, ETHTOOL_GENL_NAME);
    std::uint16_t ethtool = 0;
    if (Exchange(generic.get(), nlh, reply) && !reply.empty()) {
        const auto* answer = reinterpret_cast<const nlmsghdr*>(reply.front().data());
        const auto* start =
            static_cast<const std::uint8_t*>(mnl_nlmsg_get_payload_offset(answer, sizeof(genlmsghdr)));
        const auto* end = static_cast<const std::uint8_t*>(mnl_nlmsg_get_payload_tail(answer));
        for (const auto* attr = reinterpret_cast<const nlattr*>(start);
             mnl_attr_ok(attr, static_cast<int>(end - reinterpret_cast<const std::uint8_t*>(attr)));
             attr = mnl_attr_next(attr)) {
            if (mnl_attr_get_type(attr) == CTRL_ATTR_FAMILY_ID)
                ethtool = mnl_attr_get_u16(attr);
        }
    }
    if (ethtool == 0)
        return Fail("ethtool family");
    reply.clear();
    nlh = Start(buffer, ethtool, NLM_F_DUMP);
    genericHeader = static_cast<genlmsghdr*>(mnl_nlmsg_put_extra_header(nlh, sizeof(genlmsghdr)));
    genericHeader->cmd = ETHTOOL_MSG_LINKMODES_GET;
    genericHeader->version = ETHTOOL_GENL_VERSION;
    nlattr* header = mnl_attr_nest_start(nlh, ETHTOOL_A_LINKMODES_HEADER);
    mnl_attr_put_u32(nlh, ETHTOOL_A_HEADER_FLAGS, ETHTOOL_FLAG_COMPACT_BITSETS);
    mnl_attr_nest_end(nlh, header);
    if (!Exchange(generic.get(), nlh, reply) ||
        !Write(directory, "linkmodes", "compact", ReplyKind::LinkModesDump, reply))
        return Fail("link modes dump");

    // What the kernel announced while the links were made and configured.
    std::vector<Datagram> announced;
    std::vector<std::uint8_t> receive(32 * 1024);
    for (;;) {
        const ssize_t received =
            recv(mnl_socket_get_fd(notifications.get()), receive.data(), receive.size(), MSG_DONTWAIT);
        if (received <= 0)
            break;
        announced.emplace_back(receive.begin(), receive.begin() + received);
    }
    if (announced.empty() ||
        !Write(directory, "notification", "links-made", ReplyKind::LinkNotifications, announced))
        return Fail("notifications");
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
        return 2;
    }
    return Record(argv[1]) ? 0 : 1;
}
