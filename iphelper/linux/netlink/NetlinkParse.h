// Reading netlink dump replies: bytes in, rows or a failure out. Nothing here touches a socket, so
// every path can be fed crafted or arbitrary bytes.
#pragma once

#include "iphelper/IPHLPAPI.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct nlmsghdr;

namespace tarvimo::netlink {

// Where a dump stands after a datagram of its reply.
enum class DumpState {
    More,        // the reply goes on in the next datagram
    Done,        // NLMSG_DONE arrived and every message before it was sound
    Interrupted, // the kernel flagged the dump as inconsistent (NLM_F_DUMP_INTR); take it again
    Failed,      // an error, a malformed message or a message of another request
};

// Called for each data message; returns false when the message is malformed.
using MessageHandler = std::function<bool(const nlmsghdr&)>;

// Reads one datagram of the reply to the dump request `seq` sent from port `portid`.
DumpState ReadDumpDatagram(std::span<const std::uint8_t> datagram, std::uint32_t seq, std::uint32_t portid,
                           const MessageHandler& onMessage);

// Reads a whole reply, datagram by datagram. A reply that ends without NLMSG_DONE has failed.
DumpState ReadDump(std::span<const std::span<const std::uint8_t>> datagrams, std::uint32_t seq,
                   std::uint32_t portid, const MessageHandler& onMessage);

// Where a request for one object (not a dump) stands after a datagram of its reply.
enum class ReplyState {
    More,     // nothing of the reply yet
    Answered, // the object's message arrived and was sound
    Missing,  // the kernel has no such object (ENODEV)
    Failed,   // another error, a malformed message or a message of another request
};

// Reads one datagram of the reply to the request `seq`, sent from port `portid` without asking for an
// acknowledgement: one data message, or one NLMSG_ERROR.
ReplyState ReadReplyDatagram(std::span<const std::uint8_t> datagram, std::uint32_t seq, std::uint32_t portid,
                             const MessageHandler& onMessage);

// Reads one datagram of notifications, handing each message to `onMessage`. False, before any message
// is handed on, when the datagram is not made of whole messages.
bool ReadNotificationDatagram(std::span<const std::uint8_t> datagram,
                              const std::function<void(const nlmsghdr&)>& onMessage);

// Takes a dump by calling `attempt` again while the kernel reports it interrupted, at most
// 1 + kDumpRetries times in all. True when an attempt ended with NLMSG_DONE.
inline constexpr int kDumpRetries = 3;
bool TakeDump(const std::function<DumpState()>& attempt);

// One RTM_NEWLINK message: the row's index, name, hardware address and octet counters, and what the
// description is made of.
struct LinkRecord {
    MIB_IFROW row;
    std::uint16_t type = 0;   // ARPHRD_*
    std::string kind;         // IFLA_INFO_KIND ("veth", "bridge", ...), empty when the link has none
    bool hasCounters = false; // the message carried IFLA_STATS64; else the row's octets are 0
};

// The row's type (MIB_IF_TYPE_*) of a link whose ifi_type is `hardwareType` (ARPHRD_*); `wireless` when
// udev knows the link as a Wi-Fi adapter.
std::uint32_t RowType(std::uint16_t hardwareType, bool wireless);

bool ParseLinkMessage(const nlmsghdr& nlh, LinkRecord& link);

// What a link notification on RTNLGRP_LINK says.
enum class LinkNotice {
    Changed,   // the link is new or changed; `link` holds it as ParseLinkMessage reads it
    Removed,   // the link is gone; `link.row.dwIndex` tells which
    Ignored,   // not about a link of this namespace's table (another message type, a bridge port's view)
    Malformed, // unreadable: what it said is lost
};

LinkNotice ParseLinkNotification(const nlmsghdr& nlh, LinkRecord& link);

// One RTM_NEWSTATS message of a dump filtered to IFLA_STATS_LINK_64.
struct LinkCounters {
    std::uint32_t index = 0;
    std::uint64_t inOctets = 0;
    std::uint64_t outOctets = 0;
};

bool ParseStatsMessage(const nlmsghdr& nlh, LinkCounters& counters);

// One RTM_NEWADDR message. Sets `row` for an IPv4 address, leaves it empty for other families.
bool ParseAddrMessage(const nlmsghdr& nlh, std::optional<MIB_IPADDRROW>& row);

// Puts address rows in ascending order of address, compared as numbers in host order; rows with the
// same address keep their order.
void SortAddrRows(TMibIPAddrArray& rows);

// One NL80211_CMD_NEW_STATION message: the station's current transmit bitrate in bits per second,
// 0 when it reports none; nullopt when the message is malformed.
std::optional<std::uint64_t> ParseStationTxBitrate(const nlmsghdr& nlh);

// A device's speed in Mb/s as ethtool gives it, SPEED_UNKNOWN included.
struct DeviceSpeed {
    std::uint32_t index = 0;
    std::uint32_t speedMbps = 0;
};

// One ETHTOOL_MSG_LINKMODES_GET_REPLY message of the generic netlink family `family`; nullopt when it
// is malformed or another message.
std::optional<DeviceSpeed> ParseLinkModesSpeed(const nlmsghdr& nlh, std::uint16_t family);

// One CTRL_CMD_NEWFAMILY message: the id of the generic netlink family `name`, 0 when the message
// describes another family; nullopt when the message is malformed.
std::optional<std::uint16_t> ParseFamilyId(const nlmsghdr& nlh, std::string_view name);

} // namespace tarvimo::netlink
