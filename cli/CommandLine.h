// `tarvimo --snapshot` and `tarvimo --watch`: the interface table's figures on standard output, for
// scripts and status bars, without a display.
#pragma once

#include "base/ExitStatus.h"
#include "cli/Arguments.h"
#include "cli/Pacing.h"
#include "iphelper/InterfaceSource.h"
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

// Writes to a file descriptor, standard output for the commands: a reader that went away (EPIPE, with
// SIGPIPE ignored) or a stop asked by a signal while blocked is Closed.
class FdOutput final : public Output {
public:
    explicit FdOutput(int fd) : fd_(fd) {}
    WriteStatus Write(std::string_view text) override;
    std::string Reason() const override;

private:
    int fd_;
    int error_ = 0;
};

// One line to standard error; nothing is left to tell the user when that fails too.
void WriteError(std::string_view text);

// Writes one whole document to `out`: none when it was written and the command goes on; otherwise the exit
// status, kExitDone when nobody reads any more, kExitNotWritten (said through `error`) when it failed.
std::optional<int> WriteDocument(Output& out, const std::function<void(std::string_view)>& error,
                                 std::string_view text);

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
