// The interface and address tables of the Linux kernel, read through rtnetlink.
#pragma once

#include "InterfaceSource.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace tarvimo {

namespace netlink {
class NetlinkChannel;
class DeviceDatabase;
struct LinkRecord;
class WiredSpeed;
class WirelessSpeed;
enum class SpeedQuery : std::uint8_t;
} // namespace netlink

class LinuxInterfaceSource final : public InterfaceSource {
public:
    // Opens its sockets in the network namespace of the calling thread; every later read sees that
    // namespace. When a socket cannot be opened, every read fails.
    LinuxInterfaceSource();
    ~LinuxInterfaceSource() override;
    LinuxInterfaceSource(const LinuxInterfaceSource&) = delete;
    LinuxInterfaceSource& operator=(const LinuxInterfaceSource&) = delete;

    bool ReadIfTable(TMIBIfArray& rows) override;
    bool ReadIpAddrTable(TMibIPAddrArray& rows) override;

private:
    // What does not change while a link keeps its index and name, so that the once-a-second read
    // does not ask udev again.
    struct KnownLink {
        std::string name;
        std::string description;
        bool wireless = false;
        netlink::SpeedQuery speedQuery{};
        std::uint64_t seenInRead = 0;
    };

    std::unique_ptr<netlink::NetlinkChannel> route_;
    std::unique_ptr<netlink::DeviceDatabase> devices_;
    std::unique_ptr<netlink::WiredSpeed> wiredSpeed_;
    std::unique_ptr<netlink::WirelessSpeed> wirelessSpeed_;
    std::unordered_map<std::uint32_t, KnownLink> known_;
    std::vector<netlink::LinkRecord> links_; // kept between reads for its capacity
    std::uint64_t reads_ = 0;
};

} // namespace tarvimo
