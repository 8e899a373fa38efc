// Standard output and standard error as every command writes them: one writer, one status and one message
// for an output that cannot be written, and a reader that goes away told apart from a failure.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tarvimo::commands {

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
// status, ExitDone when nobody reads any more, ExitNotWritten (said through `error`) when it failed.
std::optional<int> WriteDocument(Output& out, const std::function<void(std::string_view)>& error,
                                 std::string_view text);

// What every command is given: standard output and standard error, or what a test puts in their place.
struct CommandEnvironment {
    Output& out;
    std::function<void(std::string_view)> error; // one line to standard error, newline included

    // WriteDocument to `out`.
    std::optional<int> Write(std::string_view text) const { return WriteDocument(out, error, text); }
    // The whole of a command's output, which then ends: its exit status, `done` when it was written.
    int WriteAll(std::string_view text, int done) const { return Write(text).value_or(done); }
};

} // namespace tarvimo::commands
