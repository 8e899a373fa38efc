#include "Output.h"

#include "base/ExitStatus.h"
#include "commands/Pacing.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarvimo::commands {

std::optional<int> WriteDocument(Output& out, const std::function<void(std::string_view)>& error,
                                 std::string_view text) {
    switch (out.Write(text)) {
    case WriteStatus::Written:
        return std::nullopt;
    case WriteStatus::Closed:
        return ExitDone;
    case WriteStatus::Failed:
        break;
    }
    error(std::string("tarvimo: cannot write the output: ").append(out.Reason()).append("\n"));
    return ExitNotWritten;
}

WriteStatus FdOutput::Write(std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(fd_, text.data(), text.size());
        if (written >= 0) {
            text.remove_prefix(static_cast<std::size_t>(written));
            continue;
        }
        if (errno == EINTR && !StopRequested())
            continue;
        if (errno == EINTR || errno == EPIPE)
            return WriteStatus::Closed;
        error_ = errno;
        return WriteStatus::Failed;
    }
    return WriteStatus::Written;
}

std::string FdOutput::Reason() const {
    return std::strerror(error_);
}

void WriteError(std::string_view text) {
    static_cast<void>(FdOutput(STDERR_FILENO).Write(text));
}

} // namespace tarvimo::commands
