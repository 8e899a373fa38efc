// Arbitrary bytes read as the kernel's replies, the way the interface source reads them. Beyond the
// sanitizers' own checks, a reply taken as whole must be made of messages that all parsed, and what
// they gave must be rows the program can use.
#include "FuzzInput.h"

#include "iphelper/linux/netlink/NetlinkParse.h"
#include "iphelper/linux/sockdiag/SockDiagParse.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

namespace tarvimo::fuzz {
namespace {

void Require(bool condition) {
    if (!condition)
        std::abort();
}

void CheckLink(const netlink::LinkRecord& link) {
    const std::size_t name = strnlen(link.row.szName, sizeof link.row.szName);
    Require(name > 0 && name < sizeof link.row.szName);
    Require(link.row.dwIndex != 0);
    Require(link.row.dwPhysAddrLen <= sizeof link.row.bPhysAddr);
    Require(link.kind.find('\0') == std::string::npos);
}

// The sequence number and port of the first message, as a request's reply would carry them.
void RequestOf(const std::vector<std::span<const std::uint8_t>>& datagrams, std::uint32_t& seq,
               std::uint32_t& port) {
    seq = port = 0;
    if (datagrams.empty() || datagrams.front().size() < sizeof(nlmsghdr))
        return;
    nlmsghdr header;
    std::memcpy(&header, datagrams.front().data(), sizeof header);
    seq = header.nlmsg_seq;
    port = header.nlmsg_pid;
}

// Reads the datagrams as one dump whose messages `parse` reads; a dump read as whole had no message
// that failed.
template <typename Parse>
netlink::DumpState Dump(const std::vector<std::span<const std::uint8_t>>& datagrams, Parse parse) {
    std::uint32_t seq, port;
    RequestOf(datagrams, seq, port);
    bool anyFailed = false;
    const netlink::DumpState state = netlink::ReadDump(datagrams, seq, port, [&](const nlmsghdr& message) {
        const bool parsed = parse(message);
        anyFailed = anyFailed || !parsed;
        return parsed;
    });
    Require(state != netlink::DumpState::Done || !anyFailed);
    return state;
}

void Run(ReplyKind kind, const std::vector<std::span<const std::uint8_t>>& datagrams) {
    switch (kind) {
    case ReplyKind::LinkDump: {
        std::vector<netlink::LinkRecord> links;
        if (Dump(datagrams, [&](const nlmsghdr& m) { return ParseLinkMessage(m, links.emplace_back()); }) ==
            netlink::DumpState::Done) {
            for (const netlink::LinkRecord& link : links)
                CheckLink(link);
        }
        break;
    }
    case ReplyKind::StatsDump: {
        std::vector<netlink::LinkCounters> counters;
        if (Dump(datagrams, [&](const nlmsghdr& m) {
                return ParseStatsMessage(m, counters.emplace_back());
            }) == netlink::DumpState::Done) {
            for (const netlink::LinkCounters& row : counters)
                Require(row.index != 0);
        }
        break;
    }
    case ReplyKind::AddressDump: {
        TMibIPAddrArray rows;
        const auto state = Dump(datagrams, [&](const nlmsghdr& m) {
            std::optional<MIB_IPADDRROW> row = MIB_IPADDRROW{};
            const bool parsed = netlink::ParseAddrMessage(m, row);
            Require(parsed || !row); // a message that failed gives no row
            if (row)
                rows.push_back(*row);
            return parsed;
        });
        if (state == netlink::DumpState::Done) {
            netlink::SortAddrRows(rows);
            for (std::size_t i = 1; i < rows.size(); ++i)
                Require(__builtin_bswap32(rows[i - 1].dwAddr) <= __builtin_bswap32(rows[i].dwAddr));
        }
        break;
    }
    case ReplyKind::StationDump:
        Dump(datagrams, [](const nlmsghdr& m) { return netlink::ParseStationTxBitrate(m).has_value(); });
        break;
    case ReplyKind::FamilyDump:
        Dump(datagrams, [](const nlmsghdr& m) { return netlink::ParseFamilyId(m, "nl80211").has_value(); });
        break;
    case ReplyKind::LinkNotifications:
        for (const auto& datagram : datagrams) {
            bool handed = false;
            const bool whole = netlink::ReadNotificationDatagram(datagram, [&](const nlmsghdr& m) {
                handed = true;
                netlink::LinkRecord link;
                if (netlink::ParseLinkNotification(m, link) == netlink::LinkNotice::Changed)
                    CheckLink(link);
            });
            Require(whole || !handed); // a datagram that is not whole hands nothing on
        }
        break;
    case ReplyKind::LinkReply: {
        std::uint32_t seq, port;
        RequestOf(datagrams, seq, port);
        for (const auto& datagram : datagrams) {
            int answers = 0;
            netlink::LinkRecord link;
            const netlink::ReplyState state =
                netlink::ReadReplyDatagram(datagram, seq, port, [&](const nlmsghdr& m) {
                    const bool parsed = ParseLinkMessage(m, link);
                    answers += parsed ? 1 : 0;
                    return parsed;
                });
            if (state == netlink::ReplyState::Answered) {
                Require(answers == 1);
                CheckLink(link);
            }
            if (state != netlink::ReplyState::More)
                break;
        }
        break;
    }
    case ReplyKind::LinkModesDump:
        // The family id a dump's messages carry is the one resolved before; any will do here.
        Dump(datagrams, [](const nlmsghdr& m) {
            const auto speed = netlink::ParseLinkModesSpeed(m, m.nlmsg_type);
            Require(!speed || speed->index != 0);
            return speed.has_value();
        });
        break;
    case ReplyKind::SockDiag:
        for (const auto& datagram : datagrams) {
            const netlink::SockDiagBatch batch = netlink::ParseSockDiagBuffer(datagram);
            Require((batch.end == netlink::SockDiagEnd::Failed) == (batch.error > 0));
            // Every socket came from a message of its own, at least a header and an inet_diag_msg long.
            Require(batch.sockets.size() * NLMSG_LENGTH(sizeof(inet_diag_msg)) +
                        batch.malformed * NLMSG_HDRLEN <=
                    datagram.size());
            for (const netlink::SocketRecord& socket : batch.sockets) {
                Require(socket.family == AF_INET || socket.family == AF_INET6);
                if (socket.family == AF_INET)
                    for (std::size_t i = 4; i < socket.source.size(); ++i)
                        Require(socket.source[i] == 0 && socket.destination[i] == 0);
            }
            if (batch.end != netlink::SockDiagEnd::More)
                break;
        }
        break;
    case ReplyKind::Count:
        break;
    }
}

} // namespace
} // namespace tarvimo::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarvimo::fuzz;
    if (size == 0)
        return 0;
    const auto kind = static_cast<ReplyKind>(data[0] % static_cast<std::uint8_t>(ReplyKind::Count));
    Run(kind, SplitDatagrams({data + 1, size - 1}));
    return 0;
}
