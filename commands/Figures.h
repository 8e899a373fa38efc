// The figures that `tarvimo --snapshot` and `--watch` print for one interface, and how they are made
// from two readings of the interface table.
#pragma once

#include "iphelper/IPHLPAPI.h"
#include "traffic/TrafficUnit.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvimo::commands {

struct InterfaceFigures {
    std::string name; // the kernel's bytes, not necessarily UTF-8
    std::uint32_t index = 0;
    std::string description;     // the same
    std::string hardwareAddress; // "02-1A-2B-3C-4D-5E"; empty when the interface has none
    std::uint64_t speedBps = 0;  // 0 when unknown
    bool up = false;
    std::vector<std::string> ipv4; // "198.18.0.5", in ascending order of address
    std::uint64_t rxBytes = 0;     // cumulative, at the second reading
    std::uint64_t txBytes = 0;
    std::uint64_t rxBytesPerSecond = 0;
    std::uint64_t txBytesPerSecond = 0;
};

// Octets moved between two readings of one of the kernel's 64-bit counters. Such a counter does not
// wrap in practice, so any decrease is a restart (the interface was reset or replaced), and then the
// interval counts what the counter holds now: a restart never shows up as a burst.
std::uint64_t CounterInterval(std::uint64_t previous, std::uint64_t current,
                              CounterWidth width = CounterWidth::Bits64);

// What a later reading is compared with, of each interface of an earlier one: a tenth of a row.
struct EarlierCounters {
    std::uint32_t index = 0;
    char name[MAX_INTERFACE_NAME_LEN] = {};
    std::uint64_t inOctets = 0;
    std::uint64_t outOctets = 0;
};
using EarlierReading = std::vector<EarlierCounters>;

// Keeps of `rows` what CompareReadings needs, in `earlier`, whose storage is reused.
void KeepForComparison(const TMIBIfArray& rows, EarlierReading& earlier);

// The figures of every interface of `after` (or of the one named `only`), in its order. `before` is the
// reading `seconds` whole seconds earlier (at least 1); the octets per second are the counters' interval
// divided by that. An interface that was not in `before` (by index and name) shows 0 per second.
std::vector<InterfaceFigures> CompareReadings(const TMIBIfArray& before, const TMIBIfArray& after,
                                              const TMibIPAddrArray& addresses, std::uint64_t seconds,
                                              std::optional<std::string_view> only = std::nullopt,
                                              CounterWidth width = CounterWidth::Bits64);
// The same into `figures`, whose storage is reused: a watch makes the figures of every second.
void CompareReadings(const EarlierReading& before, const TMIBIfArray& after, const TMibIPAddrArray& addresses,
                     std::uint64_t seconds, std::optional<std::string_view> only, CounterWidth width,
                     std::vector<InterfaceFigures>& figures);

// "198.18.0.5" of an address in network byte order.
std::string DottedQuad(std::uint32_t addrNetworkOrder);

// One JSON document, on one line, newline included:
// {"timestamp":T,"interfaces":[{"name":...,"index":...,...},...]}
std::string FormatJson(std::int64_t timestamp, const std::vector<InterfaceFigures>& interfaces);
// The same, appended to `out`.
void AppendJson(std::string& out, std::int64_t timestamp, const std::vector<InterfaceFigures>& interfaces);

// A table with a header line and one line per interface, columns aligned, texts made safe for a terminal.
std::string FormatTable(const std::vector<InterfaceFigures>& interfaces, const NumberSeparators& separators);

} // namespace tarvimo::commands
