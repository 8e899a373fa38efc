// `tarvimo --programs`: which programs use the network, from the kernel's TCP sockets and the interfaces'
// counters, one table or JSON line per reading until the program is told to stop.
#pragma once

#include "commands/Arguments.h"
#include "commands/CommandLine.h"
#include "commands/Pacing.h"
#include "iphelper/InterfaceSource.h"
#include "iphelper/linux/SocketSource.h"
#include "traffic/ProgramTraffic.h"
#include "traffic/TrafficUnit.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tarvimo::commands {

struct ProgramsOptions {
    bool json = false;
    std::uint32_t interval = 1; // whole seconds between readings
};

struct ProgramsEnvironment {
    InterfaceSource& interfaces; // the interfaces' octets, for what no socket accounts for
    netlink::SocketSource& sockets;
    netlink::SocketOwners& owners;
    Output& out;
    std::function<void(std::string_view)> error; // one line to standard error, newline included
    Pacer& pacer;
    std::function<std::int64_t()> now; // Unix time in seconds
    NumberSeparators separators;
};

// One reading as a table: a header, a row per owner, the not-attributed row last, and notes on what the
// figures miss. `seconds` is the time the reading covers.
std::string ProgramsTable(const ProgramsReading& reading, std::uint64_t seconds,
                          const NumberSeparators& separators);
// One reading as one line of JSON, newline included.
std::string ProgramsJson(const ProgramsReading& reading, std::uint64_t seconds, std::int64_t timestamp);

// Takes the baseline, then writes one document every `interval` seconds until the pacer stops, the
// output is closed or a reading fails; returns the exit status.
int RunPrograms(const ProgramsOptions& options, ProgramsEnvironment& environment);

// The whole command with the kernel, the clock and the signals; returns the exit status.
int ProgramsMain(const Arguments& arguments, CommandEnvironment& environment);

} // namespace tarvimo::commands
