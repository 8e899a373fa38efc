// The interface and address tables of the Linux kernel, read through rtnetlink.
#pragma once

#include "iphelper/InterfaceSource.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarvimo {

namespace netlink {
class NetlinkChannel;
class NotificationChannel;
class NetlinkSocket;
class DeviceDatabase;
struct LinkRecord;
struct LinkCounters;
struct DeviceSpeed;
class WiredSpeed;
class WirelessSpeed;
enum class SpeedQuery : std::uint8_t;
} // namespace netlink

// The width of the counters a kernel built for `machine` (as uname reports it) keeps: a 64-bit kernel
// counts every link in 64 bits; a 32-bit one may hand out a driver's 32-bit counters widened.
CounterWidth KernelCounterWidth(std::string_view machine);

// Each read asks the kernel only for what changes every second: the 64-bit byte counters of every
// link in one statistics dump, and the bitrate of wireless links. What else a row holds is kept per
// interface index and refreshed when the kernel announces a change of the link, when an index is new,
// and in full after the kernel dropped announcements or a dump was interrupted.
class LinuxInterfaceSource final : public InterfaceSource {
public:
    // Opens its sockets in the network namespace of the calling thread; every later read sees that
    // namespace. When the request socket cannot be opened, every read fails.
    LinuxInterfaceSource();
    // Sends requests through `requests` and learns of link changes from `notifications`, a socket of
    // NETLINK_ROUTE subscribed to RTNLGRP_LINK. Without one, every read takes a full link dump.
    // `generic`, a request socket of NETLINK_GENERIC, asks ethtool and nl80211 for link speeds; without
    // it wired links are asked one by one and wireless ones have no speed.
    LinuxInterfaceSource(std::unique_ptr<netlink::NetlinkSocket> requests,
                         std::unique_ptr<netlink::NetlinkSocket> notifications,
                         std::unique_ptr<netlink::NetlinkSocket> generic);
    ~LinuxInterfaceSource() override;
    LinuxInterfaceSource(const LinuxInterfaceSource&) = delete;
    LinuxInterfaceSource& operator=(const LinuxInterfaceSource&) = delete;

    bool ReadIfTable(TMIBIfArray& rows) override;
    bool ReadIpAddrTable(TMibIPAddrArray& rows) override;
    CounterWidth CountersWidth() const override { return countersWidth_; }

private:
    // What a row of the link holds, less the counters (and the speed of a wireless link). The
    // description is kept apart from a row's large array for it: a thousand links take a third of the
    // memory pages, and each page costs a fault when first touched.
    struct KnownLink {
        std::uint32_t index = 0;
        char name[MAX_INTERFACE_NAME_LEN] = {};
        std::uint32_t physAddrLen = 0;
        std::uint8_t physAddr[MAXLEN_PHYSADDR] = {};
        std::uint64_t speed = 0;
        std::uint32_t operStatus = MIB_IF_OPER_STATUS_NON_OPERATIONAL;
        std::string description;   // cut to fit a row
        std::uint16_t type = 0;    // ARPHRD_*
        std::uint32_t rowType = 0; // MIB_IF_TYPE_*
        std::string kind;
        bool wireless = false;
        netlink::SpeedQuery speedQuery{};
    };

    static constexpr std::size_t kUnknown = static_cast<std::size_t>(-1);

    void DrainNotifications();
    bool TakeStatsDump();
    // Learns every link; their places and counters, in the kernel's order, are left in `dumpPlaces_`
    // and `dumpCounters_`, and `dumpCounted_` tells whether every message carried its counters.
    bool TakeLinkDump();
    // Asks for the link `index` alone and gives its place in `known_`: kUnknown when it is gone, and
    // `failed` set as well when the kernel could not be asked.
    std::size_t FetchLink(std::uint32_t index, bool& failed);
    // Gives the place of `link` in `known_`. Its wired speed is read now, unless `speedLater`: after a
    // link dump the speeds of all its links are read together.
    std::size_t Learn(const netlink::LinkRecord& link, bool speedLater = false);
    void ReadSpeeds(const std::vector<std::size_t>& places);
    netlink::DeviceDatabase& Devices();
    void Forget(std::uint32_t index);
    // The place of link `index`, listed at `row`: usually the place it had in the last read.
    std::size_t Find(std::size_t row, std::uint32_t index) const {
        return row < known_.size() && known_[row]->index == index ? row : Lookup(index);
    }
    std::size_t Lookup(std::uint32_t index) const;
    void Reorder(std::size_t rows);
    bool MakeRows(TMIBIfArray& rows);

    std::unique_ptr<netlink::NetlinkChannel> route_;
    std::unique_ptr<netlink::NotificationChannel> notifications_;
    std::unique_ptr<netlink::DeviceDatabase> devices_;
    std::unique_ptr<netlink::NetlinkChannel> generic_;
    std::unique_ptr<netlink::WiredSpeed> wiredSpeed_;
    std::unique_ptr<netlink::WirelessSpeed> wirelessSpeed_;
    CounterWidth countersWidth_;

    // The links of the last read's rows in their order, then those learned since. The next statistics
    // dump usually lists the same links in the same order, so a read walks this from front to back. A
    // forgotten link keeps its place, with index 0, until the next read puts the rest in order. Each
    // link has an allocation of its own, so that a table that grows or is put in order moves pointers,
    // not rows.
    std::vector<std::unique_ptr<KnownLink>> known_;
    std::unordered_map<std::uint32_t, std::size_t> where_; // interface index to place in `known_`
    bool needLinkDump_ = true;

    // Kept between reads for their capacity.
    std::vector<netlink::LinkCounters> counters_;
    std::vector<std::size_t> matched_; // place in `known_` of each statistics row's link
    std::vector<std::size_t> dumpPlaces_;
    std::vector<netlink::LinkCounters> dumpCounters_;
    bool dumpCounted_ = false;
    std::vector<netlink::DeviceSpeed> speeds_;
    std::vector<std::unique_ptr<KnownLink>> reordered_;
};

} // namespace tarvimo
