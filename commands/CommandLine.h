// `tarvimo --snapshot` and `tarvimo --watch`: the interface table's figures on standard output, for
// scripts and status bars, without a display.
#pragma once

#include "base/ExitStatus.h"
#include "commands/Arguments.h"
#include "commands/Output.h"
#include "commands/Pacing.h"
#include "iphelper/InterfaceSource.h"
#include "traffic/TrafficUnit.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tarvimo::commands {

struct FiguresOptions {
    enum class Command { Snapshot, Watch };
    Command command = Command::Snapshot;
    bool json = false;
    std::optional<std::string> interface;
};

struct FiguresEnvironment {
    InterfaceSource& source;
    Output& out;
    std::function<void(std::string_view)> error; // one line to standard error, newline included
    Pacer& pacer;
    std::function<std::int64_t()> now; // Unix time in seconds
    NumberSeparators separators;
};

// Runs the command against `environment`; returns the exit status.
int RunFigures(const FiguresOptions& options, FiguresEnvironment& environment);

// The whole command, --snapshot or --watch, with the kernel, the clock and the signals; returns the exit
// status.
int SnapshotMain(const Arguments& arguments, CommandEnvironment& environment);
int WatchMain(const Arguments& arguments, CommandEnvironment& environment);

} // namespace tarvimo::commands
