#include "NetlinkParse.h"

#include <libmnl/libmnl.h>
#include <linux/ethtool_netlink.h>
#include <linux/genetlink.h>
#include <linux/if.h>
#include <linux/if_arp.h>
#include <linux/if_link.h>
#include <linux/nl80211.h>
#include <linux/rtnetlink.h>

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>

namespace tarvimo::netlink {

namespace {

// Attributes of one payload by type; types this code does not know are left out.
template <std::size_t Count> using AttrTable = std::array<const nlattr*, Count>;

// Unlike libmnl's walk, which stops quietly at an attribute that runs past the payload, this makes
// the whole payload malformed, so that no field is silently lost.
template <std::size_t Count>
bool CollectAttributes(const void* payload, std::size_t length, AttrTable<Count>& table) {
    const auto* bytes = static_cast<const std::uint8_t*>(payload);
    for (std::size_t at = 0; at < length;) {
        const auto* attr = reinterpret_cast<const nlattr*>(bytes + at);
        if (length - at < sizeof(nlattr) || attr->nla_len < sizeof(nlattr) || attr->nla_len > length - at)
            return false;
        const std::uint16_t type = attr->nla_type & NLA_TYPE_MASK;
        if (type < Count)
            table[type] = attr;
        at += MNL_ALIGN(attr->nla_len);
    }
    return true;
}

template <std::size_t Count>
bool CollectMessageAttributes(const nlmsghdr& nlh, std::size_t headerSize, AttrTable<Count>& table) {
    const std::size_t payloadLength = mnl_nlmsg_get_payload_len(&nlh);
    if (payloadLength < MNL_ALIGN(headerSize))
        return false;
    return CollectAttributes(mnl_nlmsg_get_payload_offset(&nlh, headerSize),
                             payloadLength - MNL_ALIGN(headerSize), table);
}

template <std::size_t Count> bool CollectNested(const nlattr* attr, AttrTable<Count>& table) {
    if (mnl_attr_validate(attr, MNL_TYPE_NESTED) < 0)
        return false;
    return CollectAttributes(mnl_attr_get_payload(attr), mnl_attr_get_payload_len(attr), table);
}

template <typename Header> Header ReadHeader(const nlmsghdr& nlh) {
    Header header;
    std::memcpy(&header, mnl_nlmsg_get_payload(&nlh), sizeof header);
    return header;
}

// The attributes of a generic netlink message, when it carries `command`.
template <std::size_t Count>
bool CollectGenericAttributes(const nlmsghdr& nlh, std::uint8_t command, AttrTable<Count>& table) {
    return mnl_nlmsg_get_payload_len(&nlh) >= sizeof(genlmsghdr) &&
           ReadHeader<genlmsghdr>(nlh).cmd == command &&
           CollectMessageAttributes(nlh, sizeof(genlmsghdr), table);
}

std::string_view AttrText(const nlattr* attr) {
    const auto* text = static_cast<const char*>(mnl_attr_get_payload(attr));
    return {text, strnlen(text, mnl_attr_get_payload_len(attr))};
}

std::uint64_t ReadU64At(const nlattr* attr, std::size_t offset) {
    std::uint64_t value;
    std::memcpy(&value, static_cast<const std::uint8_t*>(mnl_attr_get_payload(attr)) + offset, sizeof value);
    return value;
}

struct RunState {
    const MessageHandler* onMessage;
    bool failed = false; // set by our callbacks, so that libmnl's own EINTR is not mistaken
};

int OnData(const nlmsghdr* nlh, void* data) {
    auto* state = static_cast<RunState*>(data);
    if ((*state->onMessage)(*nlh))
        return MNL_CB_OK;
    state->failed = true;
    errno = EBADMSG;
    return MNL_CB_ERROR;
}

// In a dump every NLMSG_ERROR is a failure, even error 0: the request asked for no acknowledgement,
// and taking one as the end would pass a partial table off as whole.
int OnError(const nlmsghdr*, void* data) {
    static_cast<RunState*>(data)->failed = true;
    errno = EPROTO;
    return MNL_CB_ERROR;
}

// NLMSG_DONE carries the dump's own result: a negative errno when the kernel gave up part-way.
int OnDone(const nlmsghdr* nlh, void* data) {
    if (mnl_nlmsg_get_payload_len(nlh) >= sizeof(int)) {
        int result;
        std::memcpy(&result, mnl_nlmsg_get_payload(nlh), sizeof result);
        if (result < 0) {
            static_cast<RunState*>(data)->failed = true;
            errno = result > INT_MIN ? -result : EPROTO;
            return MNL_CB_ERROR;
        }
    }
    return MNL_CB_STOP;
}

int OnOverrun(const nlmsghdr*, void* data) {
    static_cast<RunState*>(data)->failed = true;
    errno = ENOBUFS;
    return MNL_CB_ERROR;
}

struct ReplyRun {
    const MessageHandler* onMessage;
    ReplyState outcome = ReplyState::More;
};

int OnReplyData(const nlmsghdr* nlh, void* data) {
    auto* run = static_cast<ReplyRun*>(data);
    if (run->outcome == ReplyState::More && (*run->onMessage)(*nlh)) {
        run->outcome = ReplyState::Answered;
        return MNL_CB_OK;
    }
    run->outcome = ReplyState::Failed;
    return MNL_CB_ERROR;
}

// No acknowledgement was asked for: an NLMSG_ERROR is the whole answer, and one of error 0 (an
// acknowledgement after all) answers nothing.
int OnReplyError(const nlmsghdr* nlh, void* data) {
    auto* run = static_cast<ReplyRun*>(data);
    int error = 0;
    if (mnl_nlmsg_get_payload_len(nlh) >= sizeof error)
        std::memcpy(&error, mnl_nlmsg_get_payload(nlh), sizeof error);
    run->outcome =
        error == -ENODEV && run->outcome == ReplyState::More ? ReplyState::Missing : ReplyState::Failed;
    return MNL_CB_STOP;
}

int OnReplyUnexpected(const nlmsghdr*, void* data) {
    static_cast<ReplyRun*>(data)->outcome = ReplyState::Failed;
    return MNL_CB_ERROR;
}

// Copies bytes that do not start on a 4-byte boundary, so that headers can be read in place.
const std::uint8_t* AlignedData(std::span<const std::uint8_t> datagram, std::vector<std::uint32_t>& copy) {
    // An empty datagram is never read, and its copy would have no storage to copy into.
    if (datagram.empty() || reinterpret_cast<std::uintptr_t>(datagram.data()) % alignof(nlmsghdr) == 0)
        return datagram.data();
    copy.resize((datagram.size() + sizeof(std::uint32_t) - 1) / sizeof(std::uint32_t));
    std::memcpy(copy.data(), datagram.data(), datagram.size());
    return reinterpret_cast<const std::uint8_t*>(copy.data());
}

// True when the datagram is nothing but whole messages.
bool IsWholeMessages(const std::uint8_t* data, std::size_t size) {
    int remaining = static_cast<int>(size);
    const auto* nlh = reinterpret_cast<const nlmsghdr*>(data);
    while (mnl_nlmsg_ok(nlh, remaining)) {
        // libmnl compares the length as a signed int, so one above INT_MAX would pass its check and
        // send the walk far outside the datagram.
        if (nlh->nlmsg_len > static_cast<std::uint32_t>(remaining))
            return false;
        nlh = mnl_nlmsg_next(nlh, &remaining);
    }
    return remaining <= 0;
}

// The start of every datagram reader: sets `data` to the datagram's bytes, aligned for reading headers
// in place (copied into `aligned` when they were not). False when it is not made of whole messages.
bool OpenDatagram(std::span<const std::uint8_t> datagram, std::vector<std::uint32_t>& aligned,
                  const std::uint8_t*& data) {
    if (datagram.size() > static_cast<std::size_t>(INT_MAX))
        return false;
    data = AlignedData(datagram, aligned);
    return IsWholeMessages(data, datagram.size());
}

} // namespace

DumpState ReadDumpDatagram(std::span<const std::uint8_t> datagram, std::uint32_t seq, std::uint32_t portid,
                           const MessageHandler& onMessage) {
    if (datagram.empty())
        return DumpState::More;
    std::vector<std::uint32_t> aligned;
    const std::uint8_t* data = nullptr;
    if (!OpenDatagram(datagram, aligned, data))
        return DumpState::Failed;

    std::array<mnl_cb_t, NLMSG_MIN_TYPE> control{};
    control[NLMSG_ERROR] = OnError;
    control[NLMSG_DONE] = OnDone;
    control[NLMSG_OVERRUN] = OnOverrun;
    RunState state{&onMessage};
    const int result =
        mnl_cb_run2(data, datagram.size(), seq, portid, OnData, &state, control.data(), control.size());
    if (result == MNL_CB_STOP)
        return DumpState::Done;
    if (result == MNL_CB_OK)
        return DumpState::More;
    if (!state.failed && errno == EINTR)
        return DumpState::Interrupted;
    return DumpState::Failed;
}

ReplyState ReadReplyDatagram(std::span<const std::uint8_t> datagram, std::uint32_t seq, std::uint32_t portid,
                             const MessageHandler& onMessage) {
    if (datagram.empty())
        return ReplyState::More;
    std::vector<std::uint32_t> aligned;
    const std::uint8_t* data = nullptr;
    if (!OpenDatagram(datagram, aligned, data))
        return ReplyState::Failed;

    std::array<mnl_cb_t, NLMSG_MIN_TYPE> control{};
    control[NLMSG_NOOP] = OnReplyUnexpected;
    control[NLMSG_ERROR] = OnReplyError;
    control[NLMSG_DONE] = OnReplyUnexpected;
    control[NLMSG_OVERRUN] = OnReplyUnexpected;
    ReplyRun run{&onMessage};
    const int result =
        mnl_cb_run2(data, datagram.size(), seq, portid, OnReplyData, &run, control.data(), control.size());
    if (result == MNL_CB_ERROR)
        return ReplyState::Failed; // a sequence or port of another request, or a flag meant for dumps
    return run.outcome;
}

bool ReadNotificationDatagram(std::span<const std::uint8_t> datagram,
                              const std::function<void(const nlmsghdr&)>& onMessage) {
    std::vector<std::uint32_t> aligned;
    const std::uint8_t* data = nullptr;
    if (!OpenDatagram(datagram, aligned, data))
        return false;
    int remaining = static_cast<int>(datagram.size());
    for (const auto* nlh = reinterpret_cast<const nlmsghdr*>(data); mnl_nlmsg_ok(nlh, remaining);
         nlh = mnl_nlmsg_next(nlh, &remaining))
        onMessage(*nlh);
    return true;
}

DumpState ReadDump(std::span<const std::span<const std::uint8_t>> datagrams, std::uint32_t seq,
                   std::uint32_t portid, const MessageHandler& onMessage) {
    for (const auto& datagram : datagrams) {
        const DumpState state = ReadDumpDatagram(datagram, seq, portid, onMessage);
        if (state != DumpState::More)
            return state;
    }
    return DumpState::Failed;
}

bool TakeDump(const std::function<DumpState()>& attempt) {
    for (int i = 0; i <= kDumpRetries; ++i) {
        const DumpState state = attempt();
        if (state != DumpState::Interrupted)
            return state == DumpState::Done;
    }
    return false;
}

std::uint32_t RowType(std::uint16_t hardwareType, bool wireless) {
    switch (hardwareType) {
    case ARPHRD_LOOPBACK:
        return MIB_IF_TYPE_LOOPBACK;
    case ARPHRD_ETHER:
        // A Wi-Fi adapter hands the kernel Ethernet frames; only udev tells it apart.
        return wireless ? MIB_IF_TYPE_IEEE80211 : MIB_IF_TYPE_ETHERNET;
    case ARPHRD_IEEE80211:
    case ARPHRD_IEEE80211_PRISM:
    case ARPHRD_IEEE80211_RADIOTAP:
        return MIB_IF_TYPE_IEEE80211;
    case ARPHRD_PPP:
        return MIB_IF_TYPE_PPP;
    case ARPHRD_TUNNEL:
    case ARPHRD_TUNNEL6:
    case ARPHRD_IPGRE:
    case ARPHRD_IP6GRE:
    case ARPHRD_SIT:
    case ARPHRD_NONE: // tun devices and WireGuard: IP packets with no link header
        return MIB_IF_TYPE_TUNNEL;
    default:
        return MIB_IF_TYPE_OTHER;
    }
}

bool ParseLinkMessage(const nlmsghdr& nlh, LinkRecord& link) {
    if (nlh.nlmsg_type != RTM_NEWLINK || mnl_nlmsg_get_payload_len(&nlh) < sizeof(ifinfomsg))
        return false;
    const auto info = ReadHeader<ifinfomsg>(nlh);
    AttrTable<IFLA_MAX + 1> attrs{};
    if (info.ifi_index <= 0 || !CollectMessageAttributes(nlh, sizeof info, attrs))
        return false;

    link = {};
    link.row.dwIndex = static_cast<std::uint32_t>(info.ifi_index);
    link.type = info.ifi_type;
    link.row.dwType = RowType(info.ifi_type, false);
    // The kernel sets IFF_RUNNING only for a link that is up and whose operational state is up or unknown.
    if ((info.ifi_flags & IFF_UP) != 0 && (info.ifi_flags & IFF_RUNNING) != 0)
        link.row.dwOperStatus = MIB_IF_OPER_STATUS_OPERATIONAL;

    const nlattr* name = attrs[IFLA_IFNAME];
    if (name == nullptr || mnl_attr_validate(name, MNL_TYPE_NUL_STRING) < 0)
        return false;
    const std::string_view nameText = AttrText(name);
    if (nameText.empty() || nameText.size() >= sizeof link.row.szName)
        return false;
    std::memcpy(link.row.szName, nameText.data(), nameText.size());

    // An address that does not fit is left out whole: a cut one would name another device.
    if (const nlattr* address = attrs[IFLA_ADDRESS]) {
        if (mnl_attr_validate(address, MNL_TYPE_BINARY) < 0)
            return false;
        const std::uint16_t length = mnl_attr_get_payload_len(address);
        if (length <= sizeof link.row.bPhysAddr) {
            std::memcpy(link.row.bPhysAddr, mnl_attr_get_payload(address), length);
            link.row.dwPhysAddrLen = length;
        }
    }

    // The kernel's struct grows over time; only its leading counters are read.
    if (const nlattr* stats = attrs[IFLA_STATS64]) {
        constexpr std::size_t kNeeded = offsetof(rtnl_link_stats64, tx_bytes) + sizeof(std::uint64_t);
        if (mnl_attr_validate(stats, MNL_TYPE_BINARY) < 0 || mnl_attr_get_payload_len(stats) < kNeeded)
            return false;
        link.row.dwInOctets = ReadU64At(stats, offsetof(rtnl_link_stats64, rx_bytes));
        link.row.dwOutOctets = ReadU64At(stats, offsetof(rtnl_link_stats64, tx_bytes));
        link.hasCounters = true;
    }

    if (const nlattr* linkInfo = attrs[IFLA_LINKINFO]) {
        AttrTable<IFLA_INFO_MAX + 1> infoAttrs{};
        if (!CollectNested(linkInfo, infoAttrs))
            return false;
        if (const nlattr* kind = infoAttrs[IFLA_INFO_KIND]) {
            if (mnl_attr_validate(kind, MNL_TYPE_STRING) < 0)
                return false;
            link.kind = AttrText(kind);
        }
    }
    return true;
}

LinkNotice ParseLinkNotification(const nlmsghdr& nlh, LinkRecord& link) {
    if (nlh.nlmsg_type != RTM_NEWLINK && nlh.nlmsg_type != RTM_DELLINK)
        return LinkNotice::Ignored;
    if (mnl_nlmsg_get_payload_len(&nlh) < sizeof(ifinfomsg))
        return LinkNotice::Malformed;
    const auto info = ReadHeader<ifinfomsg>(nlh);
    // The bridge announces its ports with AF_BRIDGE, and a port's RTM_DELLINK then only means that it
    // left the bridge.
    if (info.ifi_family != AF_UNSPEC)
        return LinkNotice::Ignored;
    if (info.ifi_index <= 0)
        return LinkNotice::Malformed;
    if (nlh.nlmsg_type == RTM_DELLINK) {
        link = {};
        link.row.dwIndex = static_cast<std::uint32_t>(info.ifi_index);
        return LinkNotice::Removed;
    }
    return ParseLinkMessage(nlh, link) ? LinkNotice::Changed : LinkNotice::Malformed;
}

bool ParseStatsMessage(const nlmsghdr& nlh, LinkCounters& counters) {
    if (nlh.nlmsg_type != RTM_NEWSTATS || mnl_nlmsg_get_payload_len(&nlh) < sizeof(if_stats_msg))
        return false;
    const auto header = ReadHeader<if_stats_msg>(nlh);
    AttrTable<IFLA_STATS_MAX + 1> attrs{};
    if (header.ifindex == 0 || !CollectMessageAttributes(nlh, sizeof header, attrs))
        return false;
    const nlattr* stats = attrs[IFLA_STATS_LINK_64];
    constexpr std::size_t kNeeded = offsetof(rtnl_link_stats64, tx_bytes) + sizeof(std::uint64_t);
    if (stats == nullptr || mnl_attr_get_payload_len(stats) < kNeeded)
        return false;
    counters.index = header.ifindex;
    counters.inOctets = ReadU64At(stats, offsetof(rtnl_link_stats64, rx_bytes));
    counters.outOctets = ReadU64At(stats, offsetof(rtnl_link_stats64, tx_bytes));
    return true;
}

bool ParseAddrMessage(const nlmsghdr& nlh, std::optional<MIB_IPADDRROW>& row) {
    row.reset();
    if (nlh.nlmsg_type != RTM_NEWADDR || mnl_nlmsg_get_payload_len(&nlh) < sizeof(ifaddrmsg))
        return false;
    const auto info = ReadHeader<ifaddrmsg>(nlh);
    AttrTable<IFA_MAX + 1> attrs{};
    if (!CollectMessageAttributes(nlh, sizeof info, attrs))
        return false;
    if (info.ifa_family != AF_INET)
        return true;

    // IFA_ADDRESS is the peer's on a point-to-point link; IFA_LOCAL is always this end's.
    const nlattr* address = attrs[IFA_LOCAL] != nullptr ? attrs[IFA_LOCAL] : attrs[IFA_ADDRESS];
    if (address == nullptr || mnl_attr_validate2(address, MNL_TYPE_BINARY, sizeof(std::uint32_t)) < 0)
        return false;
    MIB_IPADDRROW result;
    std::memcpy(&result.dwAddr, mnl_attr_get_payload(address), sizeof result.dwAddr);
    result.dwIndex = info.ifa_index;
    row = result;
    return true;
}

void SortAddrRows(TMibIPAddrArray& rows) {
    std::stable_sort(rows.begin(), rows.end(), [](const MIB_IPADDRROW& a, const MIB_IPADDRROW& b) {
        return ntohl(a.dwAddr) < ntohl(b.dwAddr);
    });
}

std::optional<std::uint64_t> ParseStationTxBitrate(const nlmsghdr& nlh) {
    AttrTable<NL80211_ATTR_MAX + 1> attrs{};
    if (!CollectGenericAttributes(nlh, NL80211_CMD_NEW_STATION, attrs))
        return std::nullopt;
    const nlattr* stationInfo = attrs[NL80211_ATTR_STA_INFO];
    if (stationInfo == nullptr)
        return 0;
    AttrTable<NL80211_STA_INFO_MAX + 1> station{};
    if (!CollectNested(stationInfo, station))
        return std::nullopt;
    const nlattr* txBitrate = station[NL80211_STA_INFO_TX_BITRATE];
    if (txBitrate == nullptr)
        return 0;
    AttrTable<NL80211_RATE_INFO_MAX + 1> rate{};
    if (!CollectNested(txBitrate, rate))
        return std::nullopt;

    // Both carry units of 100 kbit/s; the 16-bit one cannot hold rates above 6.5 Gbps.
    constexpr std::uint64_t kUnit = 100'000;
    if (const nlattr* bitrate32 = rate[NL80211_RATE_INFO_BITRATE32]) {
        if (mnl_attr_validate(bitrate32, MNL_TYPE_U32) < 0)
            return std::nullopt;
        return mnl_attr_get_u32(bitrate32) * kUnit;
    }
    if (const nlattr* bitrate16 = rate[NL80211_RATE_INFO_BITRATE]) {
        if (mnl_attr_validate(bitrate16, MNL_TYPE_U16) < 0)
            return std::nullopt;
        return mnl_attr_get_u16(bitrate16) * kUnit;
    }
    return 0;
}

std::optional<DeviceSpeed> ParseLinkModesSpeed(const nlmsghdr& nlh, std::uint16_t family) {
    AttrTable<ETHTOOL_A_LINKMODES_MAX + 1> attrs{};
    if (nlh.nlmsg_type != family || !CollectGenericAttributes(nlh, ETHTOOL_MSG_LINKMODES_GET_REPLY, attrs))
        return std::nullopt;
    const nlattr* header = attrs[ETHTOOL_A_LINKMODES_HEADER];
    const nlattr* speed = attrs[ETHTOOL_A_LINKMODES_SPEED];
    if (header == nullptr || speed == nullptr || mnl_attr_validate(speed, MNL_TYPE_U32) < 0)
        return std::nullopt;
    AttrTable<ETHTOOL_A_HEADER_MAX + 1> device{};
    if (!CollectNested(header, device))
        return std::nullopt;
    const nlattr* index = device[ETHTOOL_A_HEADER_DEV_INDEX];
    if (index == nullptr || mnl_attr_validate(index, MNL_TYPE_U32) < 0 || mnl_attr_get_u32(index) == 0)
        return std::nullopt;
    return DeviceSpeed{mnl_attr_get_u32(index), mnl_attr_get_u32(speed)};
}

std::optional<std::uint16_t> ParseFamilyId(const nlmsghdr& nlh, std::string_view name) {
    AttrTable<CTRL_ATTR_MAX + 1> attrs{};
    if (nlh.nlmsg_type != GENL_ID_CTRL || !CollectGenericAttributes(nlh, CTRL_CMD_NEWFAMILY, attrs))
        return std::nullopt;
    const nlattr* familyName = attrs[CTRL_ATTR_FAMILY_NAME];
    const nlattr* familyId = attrs[CTRL_ATTR_FAMILY_ID];
    if (familyName == nullptr || familyId == nullptr ||
        mnl_attr_validate(familyName, MNL_TYPE_NUL_STRING) < 0 ||
        mnl_attr_validate(familyId, MNL_TYPE_U16) < 0)
        return std::nullopt;
    if (AttrText(familyName) != name)
        return 0;
    return mnl_attr_get_u16(familyId);
}

} // namespace tarvimo::netlink
