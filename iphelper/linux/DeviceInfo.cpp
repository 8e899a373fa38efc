#include "DeviceInfo.h"

#include <libudev.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace tarvimo::netlink {

namespace {

struct DeviceUnref {
    void operator()(udev_device* device) const { udev_device_unref(device); }
};

// The net device, its bus device and one more level: a virtio NIC's PCI function sits two levels up.
constexpr int kMaxAncestors = 3;

// Both keys view string literals, so data() is null-terminated and can go straight to libudev's C
// functions.
constexpr std::string_view kVendorKey = "ID_VENDOR_FROM_DATABASE";
constexpr std::string_view kModelKey = "ID_MODEL_FROM_DATABASE";

std::string Text(const char* value) {
    return value != nullptr ? value : "";
}

std::string FormatSysfsAddress(const MIB_IFROW& row) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (std::uint32_t i = 0; i < row.dwPhysAddrLen && i < MAXLEN_PHYSADDR; ++i) {
        if (i != 0)
            text += ':';
        text += kDigits[row.bPhysAddr[i] >> 4];
        text += kDigits[row.bPhysAddr[i] & 0x0F];
    }
    return text;
}

// /sys shows the network namespace it was mounted in, which need not be the one the links came
// from: a device of the same name there may be another device.
bool IsSameLink(udev_device* device, const MIB_IFROW& row) {
    const char* ifindex = udev_device_get_sysattr_value(device, "ifindex");
    if (ifindex == nullptr)
        return false;
    // Starting from a failed or overflowing parse, nothing matches; the index must be equal, not
    // just the name.
    std::uint32_t index = 0;
    const char* end = ifindex + std::strlen(ifindex);
    const auto [next, error] = std::from_chars(ifindex, end, index);
    if (error != std::errc{} || index != row.dwIndex)
        return false;
    // A link without a hardware address has nothing more to compare, so name and index decide.
    if (row.dwPhysAddrLen == 0)
        return true;
    const char* address = udev_device_get_sysattr_value(device, "address");
    return address != nullptr && FormatSysfsAddress(row) == address;
}

// The error_code overload does not throw; a path that cannot be examined counts as absent.
bool PathExists(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

} // namespace

void DeviceDatabase::UdevUnref::operator()(udev* context) const {
    udev_unref(context);
}
void DeviceDatabase::HwdbUnref::operator()(udev_hwdb* hwdb) const {
    udev_hwdb_unref(hwdb);
}

DeviceDatabase::DeviceDatabase() : udev_(udev_new()) {
    // Without udevd (containers, early boot) the device database is empty, but the hardware
    // database file may still name the device by its modalias.
    if (udev_ != nullptr)
        hwdb_.reset(udev_hwdb_new(udev_.get()));
}

// Members are destroyed in reverse order, so the hardware database is released before the context
// it was made from.
DeviceDatabase::~DeviceDatabase() = default;

DeviceFacts DeviceDatabase::Lookup(const MIB_IFROW& row) const {
    DeviceFacts facts;
    if (udev_ == nullptr)
        return facts;
    std::unique_ptr<udev_device, DeviceUnref> device(
        udev_device_new_from_subsystem_sysname(udev_.get(), "net", row.szName));
    if (device == nullptr || !IsSameLink(device.get(), row))
        return facts;

    const char* devtype = udev_device_get_devtype(device.get());
    const std::string syspath = Text(udev_device_get_syspath(device.get()));
    facts.wireless =
        (devtype != nullptr && std::strcmp(devtype, "wlan") == 0) ||
        (!syspath.empty() && (PathExists(syspath + "/wireless") || PathExists(syspath + "/phy80211")));

    udev_device* current = device.get();
    for (int level = 0; current != nullptr && level < kMaxAncestors; ++level) {
        facts.vendor = Text(udev_device_get_property_value(current, kVendorKey.data()));
        facts.model = Text(udev_device_get_property_value(current, kModelKey.data()));
        const char* modalias = udev_device_get_sysattr_value(current, "modalias");
        if (facts.vendor.empty() && facts.model.empty() && hwdb_ != nullptr && modalias != nullptr) {
            udev_list_entry* entry = udev_hwdb_get_properties_list_entry(hwdb_.get(), modalias, 0);
            for (; entry != nullptr; entry = udev_list_entry_get_next(entry)) {
                const std::string key = Text(udev_list_entry_get_name(entry));
                if (key == kVendorKey)
                    facts.vendor = Text(udev_list_entry_get_value(entry));
                else if (key == kModelKey)
                    facts.model = Text(udev_list_entry_get_value(entry));
            }
        }
        if (!facts.vendor.empty() || !facts.model.empty())
            break;
        current = udev_device_get_parent(current);
    }
    return facts;
}

std::string MakeDescription(std::string_view name, const DeviceFacts& facts, std::string_view kind,
                            bool loopback) {
    std::string detail = facts.vendor;
    if (!facts.vendor.empty() && !facts.model.empty())
        detail += ' ';
    detail += facts.model;
    // The kind is only a fallback for a device without vendor and model, and it takes precedence
    // over "loopback".
    if (detail.empty())
        detail = loopback && kind.empty() ? "loopback" : kind;

    std::string text(name);
    if (!detail.empty()) {
        text += " - ";
        text += detail;
    }
    return text;
}

std::string_view FittingDescription(std::string_view text) {
    std::size_t length = std::min(text.size(), MAXLEN_IFDESCR - 1);
    if (length < text.size()) {
        // Step back over the continuation bytes (10xxxxxx) of a sequence the cut would split.
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
            --length;
    }
    return text.substr(0, length);
}

// Clearing first removes the rest of a longer old text and supplies the terminator, so `text` must
// not view row.bDescr itself. The stored length counts that terminator: "veth0 - veth" has 12
// bytes and gives 13.
void SetDescription(MIB_IFROW& row, std::string_view text) {
    const std::string_view fitting = FittingDescription(text);
    std::fill(std::begin(row.bDescr), std::end(row.bDescr), std::uint8_t{0});
    std::memcpy(row.bDescr, fitting.data(), fitting.size());
    row.dwDescrLen = static_cast<std::uint32_t>(fitting.size() + 1);
}

} // namespace tarvimo::netlink
