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

namespace tarvimo::commands {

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

int RunFigures(const FiguresOptions& options, FiguresEnvironment& env) {
    const auto readFailed = [&] {
        env.error("tarvimo: cannot read the kernel's interface table\n");
        return ExitNothingToRead;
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
        return ExitNotUnderstood;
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
            return ExitDone;
        if (!Read(env.source, reading, true))
            return readFailed();
        // An interface asked for that went away during a watch shows again when it is back.
        if (options.command == FiguresOptions::Command::Snapshot && only && !Has(reading.rows, *only))
            return unknown();
        CompareReadings(before, reading.rows, reading.addresses, seconds, only, env.source.CountersWidth(),
                        figures);
        text.clear();
        if (options.json) {
            AppendJson(text, env.now(), figures);
        } else {
            text = FormatTable(figures, env.separators);
            if (options.command == FiguresOptions::Command::Watch)
                text += '\n';
        }
        if (const std::optional<int> status = write(text))
            return *status;
        if (options.command == FiguresOptions::Command::Snapshot)
            return ExitDone;
        KeepForComparison(reading.rows, before);
    }
}

namespace {

int FiguresMain(FiguresOptions::Command command, const Arguments& arguments, CommandEnvironment& output) {
    const FiguresOptions options{command, arguments.json, arguments.interface};

    // A reader that goes away is an end like any other; its EPIPE is handled where the output is written.
    std::signal(SIGPIPE, SIG_IGN);
    if (options.command == FiguresOptions::Command::Watch)
        StopOnSignals({SIGINT, SIGTERM});

    LinuxInterfaceSource source;
    MonotonicPacer pacer;
    FiguresEnvironment environment{
        source,
        output.out,
        output.error,
        pacer,
        [] { return static_cast<std::int64_t>(std::time(nullptr)); },
        options.json ? NumberSeparators{} : SeparatorsFromCLocale(),
    };
    return RunFigures(options, environment);
}

} // namespace

int SnapshotMain(const Arguments& arguments, CommandEnvironment& environment) {
    return FiguresMain(FiguresOptions::Command::Snapshot, arguments, environment);
}

int WatchMain(const Arguments& arguments, CommandEnvironment& environment) {
    return FiguresMain(FiguresOptions::Command::Watch, arguments, environment);
}

} // namespace tarvimo::commands
