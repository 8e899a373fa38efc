#include "LinuxInterfaceSource.h"

#include "DeviceInfo.h"
#include "iphelper/linux/netlink/LinkSpeed.h"
#include "iphelper/linux/netlink/NetlinkChannel.h"
#include "iphelper/linux/netlink/NetlinkParse.h"

#include <linux/if_arp.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cstring>

namespace tarvimo {

namespace {

// Far more than any notification burst needs between two reads, and the kernel doubles it.
constexpr int kNotificationBufferSize = 1024 * 1024;

// A request for one link costs about as much as this many links of a full dump.
constexpr std::size_t kLinkRequestCost = 16;

ifinfomsg LinkHeader(std::uint32_t index) {
    ifinfomsg header{};
    header.ifi_family = AF_UNSPEC;
    header.ifi_index = static_cast<int>(index);
    return header;
}

// Leaves out statistics that nothing here reads: IPv6's per-link counters, those of each virtual
// function of an SR-IOV device and, on newer kernels (7.3 among them), the link's own counters as well.
// Earlier kernels keep those whatever the mask. A read that needs the counters and finds none in the
// link dump takes one statistics dump after it: at 1,000 links on 7.3 the two cost the kernel 3.7 ms
// against 4.8 ms for one link dump without the mask, and on earlier kernels the masked dump alone does.
void SkipStats(netlink::NetlinkRequest& request) {
    request.PutU32(IFLA_EXT_MASK, RTEXT_FILTER_SKIP_STATS);
}

// The kernel's own machine name: a 32-bit program may run on a 64-bit kernel.
CounterWidth RunningKernelCounterWidth() {
    utsname names{};
    if (uname(&names) != 0)
        return sizeof(long) == 8 ? CounterWidth::Bits64 : CounterWidth::Bits32;
    return KernelCounterWidth(names.machine);
}

} // namespace

CounterWidth KernelCounterWidth(std::string_view machine) {
    const bool wide =
        machine.find("64") != std::string_view::npos || machine == "s390x" || machine == "alpha";
    return wide ? CounterWidth::Bits64 : CounterWidth::Bits32;
}

LinuxInterfaceSource::LinuxInterfaceSource()
    : LinuxInterfaceSource(
          netlink::OpenRequestSocket(NETLINK_ROUTE),
          netlink::OpenNotificationSocket(NETLINK_ROUTE, RTNLGRP_LINK, kNotificationBufferSize),
          netlink::OpenRequestSocket(NETLINK_GENERIC)) {}

LinuxInterfaceSource::LinuxInterfaceSource(std::unique_ptr<netlink::NetlinkSocket> requests,
                                           std::unique_ptr<netlink::NetlinkSocket> notifications,
                                           std::unique_ptr<netlink::NetlinkSocket> generic)
    : route_(std::make_unique<netlink::NetlinkChannel>(std::move(requests))),
      notifications_(std::make_unique<netlink::NotificationChannel>(std::move(notifications))),
      generic_(std::make_unique<netlink::NetlinkChannel>(std::move(generic))),
      // SIOCETHTOOL works on any socket and acts in that socket's namespace, so the request socket
      // carries it too.
      wiredSpeed_(std::make_unique<netlink::WiredSpeed>(route_->Descriptor(), *generic_)),
      wirelessSpeed_(std::make_unique<netlink::WirelessSpeed>(*generic_)),
      countersWidth_(RunningKernelCounterWidth()) {}

LinuxInterfaceSource::~LinuxInterfaceSource() = default;

// Everything the kernel announced since the last read, in order. No request is sent here: a new link
// is learned from its announcement, which carries the whole link.
void LinuxInterfaceSource::DrainNotifications() {
    bool lost = false;
    const bool complete = notifications_->Drain([&](const nlmsghdr& message) {
        netlink::LinkRecord link;
        switch (netlink::ParseLinkNotification(message, link)) {
        case netlink::LinkNotice::Changed:
            Learn(link);
            break;
        case netlink::LinkNotice::Removed:
            Forget(link.row.dwIndex);
            break;
        case netlink::LinkNotice::Ignored:
            break;
        case netlink::LinkNotice::Malformed:
            lost = true;
            break;
        }
    });
    if (!complete || lost)
        needLinkDump_ = true;
}

bool LinuxInterfaceSource::TakeStatsDump() {
    if_stats_msg header{};
    header.family = AF_UNSPEC;
    header.filter_mask = IFLA_STATS_FILTER_BIT(IFLA_STATS_LINK_64);
    netlink::NetlinkRequest request(RTM_GETSTATS, NLM_F_REQUEST | NLM_F_DUMP, header);

    return netlink::TakeDump([&] {
        counters_.clear();
        const netlink::DumpState state = route_->Dump(request.Message(), [&](const nlmsghdr& message) {
            return netlink::ParseStatsMessage(message, counters_.emplace_back());
        });
        // The table changed while the kernel listed it; an announcement may be missing as well.
        if (state == netlink::DumpState::Interrupted)
            needLinkDump_ = true;
        return state;
    });
}

bool LinuxInterfaceSource::TakeLinkDump() {
    netlink::NetlinkRequest request(RTM_GETLINK, NLM_F_REQUEST | NLM_F_DUMP, LinkHeader(0));
    SkipStats(request);
    netlink::LinkRecord link;
    // A link learned by an attempt that was then interrupted is learned again, or forgotten by the
    // read's reordering when it is gone.
    const bool taken = netlink::TakeDump([&] {
        dumpPlaces_.clear();
        dumpCounters_.clear();
        dumpCounted_ = true;
        return route_->Dump(request.Message(), [&](const nlmsghdr& message) {
            if (!netlink::ParseLinkMessage(message, link))
                return false;
            dumpPlaces_.push_back(Learn(link, true));
            dumpCounters_.push_back({link.row.dwIndex, link.row.dwInOctets, link.row.dwOutOctets});
            dumpCounted_ = dumpCounted_ && link.hasCounters;
            return true;
        });
    });
    if (!taken)
        return false;
    // After a statistics dump, a known link missing here is gone but still in those statistics: it
    // keeps its row in this read and is forgotten after it.
    ReadSpeeds(dumpPlaces_);
    needLinkDump_ = false;
    return true;
}

std::size_t LinuxInterfaceSource::FetchLink(std::uint32_t index, bool& failed) {
    netlink::NetlinkRequest request(RTM_GETLINK, NLM_F_REQUEST, LinkHeader(index));
    SkipStats(request);
    netlink::LinkRecord link;
    const netlink::ReplyState state = route_->Request(request.Message(), [&](const nlmsghdr& message) {
        return netlink::ParseLinkMessage(message, link) && link.row.dwIndex == index;
    });
    if (state == netlink::ReplyState::Answered)
        return Learn(link);
    failed = state != netlink::ReplyState::Missing;
    return kUnknown;
}

// The description asks udev, so it is made again only when the link is new or names another device.
// The speed is read every time: the kernel announces a renegotiated link too.
std::size_t LinuxInterfaceSource::Learn(const netlink::LinkRecord& link, bool speedLater) {
    const auto [entry, inserted] = where_.try_emplace(link.row.dwIndex, known_.size());
    if (inserted)
        known_.push_back(std::make_unique<KnownLink>());
    KnownLink& known = *known_[entry->second];
    const bool loopback = link.type == ARPHRD_LOOPBACK;
    const MIB_IFROW& seen = link.row;
    const bool sameDevice = std::strcmp(known.name, seen.szName) == 0 &&
                            known.physAddrLen == seen.dwPhysAddrLen &&
                            std::memcmp(known.physAddr, seen.bPhysAddr, sizeof known.physAddr) == 0;
    if (inserted || !sameDevice || known.type != link.type || known.kind != link.kind) {
        known.index = seen.dwIndex;
        std::memcpy(known.name, seen.szName, sizeof known.name);
        known.physAddrLen = seen.dwPhysAddrLen;
        std::memcpy(known.physAddr, seen.bPhysAddr, sizeof known.physAddr);
        // A link of a kind (veth, bridge, vlan, ...) is made by software, and loopback is no device
        // either: udev knows no vendor or model for them, and asking costs dozens of file system calls
        // per link, which add up at a thousand links.
        const netlink::DeviceFacts facts =
            link.kind.empty() && !loopback ? Devices().Lookup(seen) : netlink::DeviceFacts{};
        std::string description = netlink::MakeDescription(known.name, facts, link.kind, loopback);
        description.resize(netlink::FittingDescription(description).size());
        known.description = std::move(description);
        known.type = link.type;
        known.kind = link.kind;
        known.wireless = facts.wireless;
        known.rowType = netlink::RowType(link.type, facts.wireless);
        known.speedQuery = loopback ? netlink::SpeedQuery::None : netlink::SpeedQuery::LinkSettings;
    }
    // A link going up or down is announced too; the state is taken from every message of the link.
    known.operStatus = seen.dwOperStatus;
    if (!speedLater)
        known.speed = known.wireless ? 0 : wiredSpeed_->Read(known.name, known.speedQuery);
    return entry->second;
}

// Opened when a link first needs it: a namespace of software links never does.
netlink::DeviceDatabase& LinuxInterfaceSource::Devices() {
    if (devices_ == nullptr)
        devices_ = std::make_unique<netlink::DeviceDatabase>();
    return *devices_;
}

// A device asked alone and the dump give the same figure; the dump is used when the kernel has one.
void LinuxInterfaceSource::ReadSpeeds(const std::vector<std::size_t>& places) {
    const bool wanted = std::any_of(places.begin(), places.end(), [&](std::size_t place) {
        return !known_[place]->wireless && known_[place]->speedQuery != netlink::SpeedQuery::None;
    });
    const bool dumped = wanted && wiredSpeed_->ReadAll(speeds_);
    for (const std::size_t place : places) {
        KnownLink& known = *known_[place];
        if (known.wireless || known.speedQuery == netlink::SpeedQuery::None)
            known.speed = 0;
        else if (dumped)
            known.speed = netlink::SpeedOf(speeds_, known.index);
        else
            known.speed = wiredSpeed_->Read(known.name, known.speedQuery);
    }
}

void LinuxInterfaceSource::Forget(std::uint32_t index) {
    const auto found = where_.find(index);
    if (found == where_.end())
        return;
    known_[found->second]->index = 0;
    where_.erase(found);
}

std::size_t LinuxInterfaceSource::Lookup(std::uint32_t index) const {
    const auto found = where_.find(index);
    return found != where_.end() ? found->second : kUnknown;
}

// Puts the links of the first `rows` places of `matched_` in that order and forgets every other.
void LinuxInterfaceSource::Reorder(std::size_t rows) {
    reordered_.clear();
    reordered_.reserve(rows);
    for (std::size_t i = 0; i < rows; ++i) {
        std::unique_ptr<KnownLink>& link = known_[matched_[i]];
        if (link == nullptr)
            continue; // listed twice, and taken already
        reordered_.push_back(std::move(link));
    }
    known_.swap(reordered_);
    reordered_.clear();
    where_.clear();
    where_.reserve(known_.size());
    for (std::size_t place = 0; place < known_.size(); ++place)
        where_.emplace(known_[place]->index, place);
}

bool LinuxInterfaceSource::ReadIfTable(TMIBIfArray& rows) {
    if (!route_->IsOpen())
        return false;
    if (notifications_->IsOpen())
        DrainNotifications();
    else
        needLinkDump_ = true; // nothing would tell of a change
    // A link dump that carried every link's counters (see SkipStats) spares the statistics dump.
    if (needLinkDump_) {
        if (!TakeLinkDump())
            return false;
        if (dumpCounted_) {
            counters_.swap(dumpCounters_);
            matched_.swap(dumpPlaces_);
            return MakeRows(rows);
        }
    }
    if (!TakeStatsDump())
        return false;

    matched_.clear();
    std::size_t unknown = 0;
    for (std::size_t i = 0; i < counters_.size(); ++i) {
        const std::size_t place = Find(i, counters_[i].index);
        matched_.push_back(place);
        unknown += place == kUnknown ? 1 : 0;
    }

    // Rows whose link is still unknown after this are of links that went between the statistics dump
    // and the link request: they are left out, as a read a moment later would have.
    if (needLinkDump_ || unknown * kLinkRequestCost > counters_.size()) {
        if (!TakeLinkDump())
            return false;
        for (std::size_t i = 0; i < counters_.size(); ++i) {
            if (matched_[i] == kUnknown)
                matched_[i] = Find(i, counters_[i].index);
        }
    } else if (unknown > 0) {
        for (std::size_t i = 0; i < counters_.size(); ++i) {
            bool failed = false;
            if (matched_[i] == kUnknown)
                matched_[i] = FetchLink(counters_[i].index, failed);
            if (failed)
                return false;
        }
    }
    return MakeRows(rows);
}

// The rows of `counters_`, each with the link at its place in `matched_`.
bool LinuxInterfaceSource::MakeRows(TMIBIfArray& rows) {
    rows.clear();
    rows.reserve(counters_.size());
    bool inPlace = true;
    for (std::size_t i = 0; i < counters_.size(); ++i) {
        const std::size_t place = matched_[i];
        if (place == kUnknown)
            continue;
        inPlace = inPlace && place == rows.size();
        matched_[rows.size()] = place;
        const KnownLink& link = *known_[place];
        MIB_IFROW& row = rows.emplace_back();
        std::memcpy(row.szName, link.name, sizeof row.szName);
        row.dwIndex = link.index;
        row.dwSpeed = link.wireless ? wirelessSpeed_->Read(link.index) : link.speed;
        row.dwPhysAddrLen = link.physAddrLen;
        std::memcpy(row.bPhysAddr, link.physAddr, sizeof row.bPhysAddr);
        row.dwInOctets = counters_[i].inOctets;
        row.dwOutOctets = counters_[i].outOctets;
        // The row is all zeros but for what is set here, and the description was cut to fit.
        std::memcpy(row.bDescr, link.description.data(), link.description.size());
        row.dwDescrLen = static_cast<std::uint32_t>(link.description.size() + 1);
        row.dwOperStatus = link.operStatus;
        row.dwType = link.rowType;
    }
    if (!inPlace || known_.size() != rows.size())
        Reorder(rows.size());
    return true;
}

bool LinuxInterfaceSource::ReadIpAddrTable(TMibIPAddrArray& rows) {
    if (!route_->IsOpen())
        return false;
    ifaddrmsg header{};
    header.ifa_family = AF_INET;
    netlink::NetlinkRequest request(RTM_GETADDR, NLM_F_REQUEST | NLM_F_DUMP, header);

    TMibIPAddrArray table;
    const bool taken = netlink::TakeDump([&] {
        table.clear();
        return route_->Dump(request.Message(), [&](const nlmsghdr& message) {
            std::optional<MIB_IPADDRROW> row;
            if (!netlink::ParseAddrMessage(message, row))
                return false;
            if (row)
                table.push_back(*row);
            return true;
        });
    });
    if (!taken)
        return false;
    netlink::SortAddrRows(table);
    rows = std::move(table);
    return true;
}

} // namespace tarvimo
