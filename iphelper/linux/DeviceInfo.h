// What udev knows of a network device, and the description text made from it.
#pragma once

#include "iphelper/IPHLPAPI.h"

#include <memory>
#include <string>
#include <string_view>

struct udev;
struct udev_hwdb;

namespace tarvimo::netlink {

struct DeviceFacts {
    std::string vendor; // ID_VENDOR_FROM_DATABASE
    std::string model;  // ID_MODEL_FROM_DATABASE
    bool wireless = false;
};

class DeviceDatabase {
public:
    DeviceDatabase();
    ~DeviceDatabase();
    DeviceDatabase(const DeviceDatabase&) = delete;
    DeviceDatabase& operator=(const DeviceDatabase&) = delete;

    // Facts of the device that `row` (index, name and hardware address set) describes; nothing when
    // /sys shows no such device.
    DeviceFacts Lookup(const MIB_IFROW& row) const;

private:
    struct UdevUnref {
        void operator()(udev* context) const;
    };
    struct HwdbUnref {
        void operator()(udev_hwdb* hwdb) const;
    };

    std::unique_ptr<udev, UdevUnref> udev_;
    std::unique_ptr<udev_hwdb, HwdbUnref> hwdb_;
};

// "enp3s0 - Intel Corporation Ethernet Connection I219-V", "veth0 - veth", "lo - loopback", or the
// name alone.
std::string MakeDescription(std::string_view name, const DeviceFacts& facts, std::string_view kind,
                            bool loopback);

// Stores `text` in bDescr and dwDescrLen, cut to fit but never inside a UTF-8 sequence.
void SetDescription(MIB_IFROW& row, std::string_view text);

// The part of `text` that SetDescription stores.
std::string_view FittingDescription(std::string_view text);

} // namespace tarvimo::netlink
