// Interface and IPv4 address rows, and the arrays that hold one snapshot of each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarvimo {

inline constexpr std::size_t MAX_INTERFACE_NAME_LEN = 16; // IFNAMSIZ, terminating zero included
inline constexpr std::size_t MAXLEN_PHYSADDR = 8;
inline constexpr std::size_t MAXLEN_IFDESCR = 256;

// MIB_IFROW::dwOperStatus: whether the interface can pass traffic now.
inline constexpr std::uint32_t MIB_IF_OPER_STATUS_NON_OPERATIONAL = 0;
inline constexpr std::uint32_t MIB_IF_OPER_STATUS_OPERATIONAL = 5;

// MIB_IFROW::dwType: what kind of link it is, as far as the program tells them apart.
inline constexpr std::uint32_t MIB_IF_TYPE_OTHER = 1;
inline constexpr std::uint32_t MIB_IF_TYPE_ETHERNET = 6;
inline constexpr std::uint32_t MIB_IF_TYPE_PPP = 23;
inline constexpr std::uint32_t MIB_IF_TYPE_LOOPBACK = 24;
inline constexpr std::uint32_t MIB_IF_TYPE_IEEE80211 = 71; // Wi-Fi
inline constexpr std::uint32_t MIB_IF_TYPE_TUNNEL = 131;   // IP in IP, GRE, SIT, and tun devices

// One interface. Counters and speed are 64-bit: a Linux link moves 4 GiB in seconds and runs faster
// than 4 Gbps, so 32-bit fields would wrap and clip.
struct MIB_IFROW {
    char szName[MAX_INTERFACE_NAME_LEN] = {}; // kernel name, zero-terminated
    std::uint32_t dwIndex = 0;
    std::uint64_t dwSpeed = 0;       // bits per second; 0 when the kernel knows none
    std::uint32_t dwPhysAddrLen = 0; // 0 to 8; 0 also for addresses longer than 8 bytes
    std::uint8_t bPhysAddr[MAXLEN_PHYSADDR] = {};
    std::uint64_t dwInOctets = 0;             // cumulative
    std::uint64_t dwOutOctets = 0;            // cumulative
    std::uint32_t dwDescrLen = 0;             // bytes of bDescr in use, terminating zero included
    std::uint8_t bDescr[MAXLEN_IFDESCR] = {}; // UTF-8, zero-terminated
    // MIB_IF_OPER_STATUS_OPERATIONAL when the link is up: set up and its carrier present (the kernel's
    // operational state up, or unknown as on loopback); MIB_IF_OPER_STATUS_NON_OPERATIONAL otherwise and
    // from sources that cannot tell.
    std::uint32_t dwOperStatus = MIB_IF_OPER_STATUS_NON_OPERATIONAL;
    std::uint32_t dwType = MIB_IF_TYPE_OTHER;
};

// One IPv4 address of an interface.
struct MIB_IPADDRROW {
    std::uint32_t dwAddr = 0;  // network byte order
    std::uint32_t dwIndex = 0; // interface index, the numbering of MIB_IFROW::dwIndex
};

using TMIBIfArray = std::vector<MIB_IFROW>;
using TMibIPAddrArray = std::vector<MIB_IPADDRROW>;

} // namespace tarvimo
