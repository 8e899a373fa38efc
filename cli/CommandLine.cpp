#include "CommandLine.h"

#include "Figures.h"
#include "Pacing.h"
#include "base/TextOut.h"
#include "iphelper/IPHelper.h"
#include "iphelper/linux/LinuxInterfaceSource.h"

#include <cerrno>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstring>
#include <ctime>
#include <locale.h>
#include <unistd.h>

namespace tarvimo::cli {

namespace {

struct Reading {
    TMIBIfArray rows;
    TMibIPAddrArray addresses;
};

bool Read(InterfaceSource& source, Reading& reading, bool withAddresses) {
    if (!source.ReadIfTable(reading.rows))
        return false;
    return !withAddresses || source.ReadIpAddrTable(reading.addresses);
}

bool Has(const TMIBIfArray& rows, std::string_view name) {
    for (const MIB_IFROW& row : rows) {
        if (RowName(row) == name)
            return true;
    }
    return false;
}

} // namespace

std::optional<int> WriteDocument(Output& out, const std::function<void(std::string_view)>& error,
                                 std::string_view text) {
    switch (out.Write(text)) {
    case WriteStatus::Written:
        return std::nullopt;
    case WriteStatus::Closed:
        return kExitDone;
    case WriteStatus::Failed:
        break;
    }
    error(std::string("tarvimo: cannot write the output: ").append(out.Reason()).append("\n"));
    return kExitNotWritten;
}

int Run(const Options& options, Environment& env) {
    const auto readFailed = [&] {
        env.error("tarvimo: cannot read the kernel's interface table\n");
        return kExitNothingToRead;
    };
    const auto write = [&](const std::string& text) {
        return WriteDocument(env.out, env.error, text);
    };
    const std::optional<std::string_view> only =
        options.interface ? std::optional<std::string_view>(*options.interface) : std::nullopt;
    const auto unknown = [&] {
        env.error(std::string("tarvimo: no interface named ")
                      .append(TerminalQuoted(*options.interface))
                      .append("\n"));
        return kExitNotUnderstood;
    };

    // One reading's rows at a time: of the one before, only what the comparison needs is kept. All
    // are kept from one second to the next for their storage.
    Reading reading;
    EarlierReading before;
    std::vector<InterfaceFigures> figures;
    std::string text;
    if (!Read(env.source, reading, false))
        return readFailed();
    if (only && !Has(reading.rows, *only))
        return unknown();
    KeepForComparison(reading.rows, before);
    env.pacer.Start();
    for (;;) {
        const std::uint64_t seconds = env.pacer.WaitForNextSecond();
        if (seconds == 0)
            return kExitDone;
        if (!Read(env.source, reading, true))
            return readFailed();
        // An interface asked for that went away during a watch shows again when it is back.
        if (options.command == Options::Command::Snapshot && only && !Has(reading.rows, *only))
            return unknown();
        CompareReadings(before, reading.rows, reading.addresses, seconds, only, env.source.CountersWidth(),
                        figures);
        text.clear();
        if (options.json) {
            AppendJson(text, env.now(), figures);
        } else {
            text = FormatTable(figures, env.separators);
            if (options.command == Options::Command::Watch)
                text += '\n';
        }
        if (const std::optional<int> status = write(text))
            return *status;
        if (options.command == Options::Command::Snapshot)
            return kExitDone;
        KeepForComparison(reading.rows, before);
    }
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

int Main(const Arguments& arguments) {
    const Options options{arguments.command == Command::Watch ? Options::Command::Watch
                                                              : Options::Command::Snapshot,
                          arguments.json, arguments.interface};

    // A reader that goes away is an end like any other; its EPIPE is handled where the output is written.
    std::signal(SIGPIPE, SIG_IGN);
    if (options.command == Options::Command::Watch)
        StopOnSignals({SIGINT, SIGTERM});

    LinuxInterfaceSource source;
    FdOutput out(STDOUT_FILENO);
    MonotonicPacer pacer;
    Environment environment{
        source,
        out,
        WriteError,
        pacer,
        [] { return static_cast<std::int64_t>(std::time(nullptr)); },
        options.json ? NumberSeparators{} : SeparatorsFromCLocale(),
    };
    return Run(options, environment);
}

} // namespace tarvimo::cli
