// The speed of a link in bits per second: ethtool's link settings for wired links, the current
// transmit bitrate of the associated station for Wi-Fi. 0 wherever the kernel knows none.
#pragma once

#include "NetlinkChannel.h"

#include <cstdint>

namespace tarvimo::netlink {

// Which ethtool request a device answers; it does not change while the device exists.
enum class SpeedQuery : std::uint8_t { LinkSettings, LegacySettings, None };

class WiredSpeed {
public:
    // `socketDescriptor` is any socket of the links' network namespace; it stays owned by the caller.
    explicit WiredSpeed(int socketDescriptor) : socket_(socketDescriptor) {}

    // Moves `query` on to the older request, or to none, when the device does not support one.
    std::uint64_t Read(const char* name, SpeedQuery& query);

private:
    bool Request(const char* name, void* data, int& error) const;
    bool ReadLinkSettings(const char* name, std::uint32_t& speedMbps, int& error);

    int socket_;
    std::int8_t maskWords_ = 0; // the kernel's link mode mask size, learned from its first answer
};

class WirelessSpeed {
public:
    // Opens a generic netlink socket in the network namespace of the calling thread.
    WirelessSpeed();

    std::uint64_t Read(std::uint32_t ifindex);

private:
    bool ResolveFamily();

    NetlinkChannel channel_;
    std::uint16_t family_ = 0;
};

// Mb/s as ethtool reports them to bits per second; SPEED_UNKNOWN and nonsense give 0.
std::uint64_t EthtoolSpeedToBits(std::uint32_t speedMbps);

} // namespace tarvimo::netlink
