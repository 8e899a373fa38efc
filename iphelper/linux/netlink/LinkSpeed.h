// The speed of a link in bits per second: ethtool's link settings for wired links, the current
// transmit bitrate of the associated station for Wi-Fi. 0 wherever the kernel knows none.
#pragma once

#include "NetlinkChannel.h"

#include <cstdint>
#include <vector>

namespace tarvimo::netlink {

// Which ethtool request a device answers; it does not change while the device exists.
enum class SpeedQuery : std::uint8_t { LinkSettings, LegacySettings, None };

class WiredSpeed {
public:
    // `socketDescriptor` is any socket of the links' network namespace; it stays owned by the caller,
    // as does `generic`, a channel of NETLINK_GENERIC in the same namespace.
    WiredSpeed(int socketDescriptor, NetlinkChannel& generic)
        : socket_(socketDescriptor), generic_(generic) {}

    // Asks the device alone. Moves `query` on to the older request, or to none, when the device does
    // not support one.
    std::uint64_t Read(const char* name, SpeedQuery& query);

    // Every device's link settings in one dump of ethtool's netlink family: at a thousand devices,
    // half the cost of asking each alone. `speeds` comes in ascending order of index and leaves out the
    // devices that have no link settings. False when the kernel has no such family (before 5.6) or
    // the dump failed; then each device is to be asked alone.
    bool ReadAll(std::vector<DeviceSpeed>& speeds);

private:
    bool Request(const char* name, void* data, int& error) const;
    bool ReadLinkSettings(const char* name, std::uint32_t& speedMbps, int& error);
    bool ResolveFamily();

    int socket_;
    std::int8_t maskWords_ = 0; // the kernel's link mode mask size, learned from its first answer
    NetlinkChannel& generic_;
    std::uint16_t family_ = 0;
};

class WirelessSpeed {
public:
    // Asks through `generic`, a channel of NETLINK_GENERIC in the links' network namespace, which
    // stays owned by the caller.
    explicit WirelessSpeed(NetlinkChannel& generic) : channel_(generic) {}

    std::uint64_t Read(std::uint32_t ifindex);

private:
    bool ResolveFamily();

    NetlinkChannel& channel_;
    std::uint16_t family_ = 0;
};

// The speed of device `index` in `speeds` (as WiredSpeed::ReadAll gives them) in bits per second; 0
// when it is not there.
std::uint64_t SpeedOf(const std::vector<DeviceSpeed>& speeds, std::uint32_t index);

// Mb/s as ethtool reports them to bits per second; SPEED_UNKNOWN and nonsense give 0.
std::uint64_t EthtoolSpeedToBits(std::uint32_t speedMbps);

} // namespace tarvimo::netlink
