// `tarvimo --snapshot` and `tarvimo --watch`: the interface table's figures on standard output, for
// scripts and status bars, without a display.
#pragma once

#include "cli/Arguments.h"
#include "iphelper/InterfaceSource.h"
#include "traffic/ExitStatus.h"
#include "traffic/TrafficUnit.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tarvimo::cli {

struct Options {
    enum class Command { Snapshot, Watch };
    Command command = Command::Snapshot;
    bool json = false;
    std::optional<std::string> interface;
};

enum class WriteStatus {
    Written,
    Closed, // nobody reads any more (a closed pipe) or the program was told to stop: a clean end
    Failed,
};

// Where one whole document goes; it is handed on (flushed) before Write returns.
class Output {
public:
    virtual ~Output() = default;
    virtual WriteStatus Write(std::string_view text) = 0;
    // Why the last write failed, for the message.
    virtual std::string Reason() const { return {}; }
};

// The one-second steps between readings.
class Pacer {
public:
    virtual ~Pacer() = default;
    // Starts counting seconds from now.
    virtual void Start() = 0;
    // Waits for the next whole second since Start, and returns how many whole seconds have passed since
    // the previous step (more than 1 only when the program was held up); 0 when the program is to stop.
    virtual std::uint64_t WaitForNextSecond() = 0;
};

struct Environment {
    InterfaceSource& source;
    Output& out;
    std::function<void(std::string_view)> error; // one line to standard error, newline included
    Pacer& pacer;
    std::function<std::int64_t()> now; // Unix time in seconds
    NumberSeparators separators;
};

// Runs the command against `environment`; returns the exit status.
int Run(const Options& options, Environment& environment);

// The whole command, --snapshot or --watch, with the kernel, the clock, standard output and the signals;
// returns the exit status.
int Main(const Arguments& arguments);

} // namespace tarvimo::cli
