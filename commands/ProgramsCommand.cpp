#include "ProgramsCommand.h"

#include "base/TextOut.h"
#include "iphelper/linux/LinuxInterfaceSource.h"
#include "iphelper/linux/procfs/ProcessOwners.h"
#include "iphelper/linux/sockdiag/SockDiagChannel.h"

#include <algorithm>
#include <array>
#include <csignal>
#include <ctime>
#include <optional>
#include <unistd.h>
#include <vector>

namespace tarvimo::commands {

namespace {

using netlink::Owner;

const char* KindName(Owner::Kind kind) {
    switch (kind) {
    case Owner::Kind::App:
        return "app";
    case Owner::Kind::Process:
        return "process";
    case Owner::Kind::User:
        break;
    }
    return "user";
}

std::uint64_t PerSecond(std::uint64_t octets, std::uint64_t seconds) {
    return seconds == 0 ? octets : octets / seconds;
}

void AppendOctets(JsonWriter& json, const Octets& tick, const Octets& total) {
    json.Key("received")
        .Number(tick.received)
        .Key("sent")
        .Number(tick.sent)
        .Key("received_total")
        .Number(total.received)
        .Key("sent_total")
        .Number(total.sent);
}

} // namespace

std::string ProgramsJson(const ProgramsReading& reading, std::uint64_t seconds, std::int64_t timestamp) {
    std::string out;
    JsonWriter json(out);
    json.BeginObject()
        .Key("time")
        .Number(timestamp)
        .Key("interval")
        .Number(seconds)
        .Key("reports_closing")
        .Bool(reading.reportsClosing)
        .Key("lost_closing")
        .Bool(reading.lostClosed)
        .Key("dump_failed")
        .Bool(reading.dumpFailed)
        .Key("programs")
        .BeginArray();
    for (const ProgramRow& row : reading.programs) {
        const Owner& owner = row.owner;
        json.BeginObject()
            .Key("kind")
            .String(KindName(owner.kind))
            .Key("key")
            .String(owner.key)
            .Key("name")
            .String(owner.name)
            .Key("uid")
            .Number(std::uint64_t{owner.uid})
            .Key("pid")
            .Number(std::int64_t{owner.pid})
            .Key("icon")
            .String(owner.icon)
            .Key("detail")
            .String(owner.detail)
            .Key("open_sockets")
            .Number(std::uint64_t{row.openSockets});
        AppendOctets(json, row.lastTick, row.sinceStart);
        json.Key("payload_received_total")
            .Number(row.payloadSinceStart.received)
            .Key("payload_sent_total")
            .Number(row.payloadSinceStart.sent)
            .EndObject();
    }
    json.EndArray();
    // Unknown until the interfaces' octets are: left out rather than guessed.
    if (reading.notAttributedLastTick && reading.notAttributedSinceStart) {
        json.Key("not_attributed").BeginObject();
        AppendOctets(json, *reading.notAttributedLastTick, *reading.notAttributedSinceStart);
        json.EndObject();
    }
    json.Key("closed_unseen")
        .BeginObject()
        .Key("connections")
        .Number(reading.closedUnseen)
        .Key("payload_received_total")
        .Number(reading.closedUnseenPayload.received)
        .Key("payload_sent_total")
        .Number(reading.closedUnseenPayload.sent)
        .EndObject();
    json.EndObject();
    out += '\n';
    return out;
}

std::string ProgramsTable(const ProgramsReading& reading, std::uint64_t seconds,
                          const NumberSeparators& localeSeparators) {
    enum Align { Left, Right };
    constexpr std::size_t kColumns = 7;
    static constexpr std::array<const char*, kColumns> kHeaders{"PROGRAM", "KIND",     "PID", "RECEIVED/S",
                                                                "SENT/S",  "RECEIVED", "SENT"};
    static constexpr std::array<Align, kColumns> kAlign{Left, Left, Right, Right, Right, Right, Right};
    const NumberSeparators separators = TerminalSafe(localeSeparators);

    std::vector<std::array<std::string, kColumns>> lines;
    lines.reserve(reading.programs.size() + 2);
    lines.push_back({});
    std::copy(kHeaders.begin(), kHeaders.end(), lines.back().begin());
    const auto figures = [&](std::array<std::string, kColumns>& line, const Octets& tick,
                             const Octets& total) {
        line[3] = FormatBytes(PerSecond(tick.received, seconds), separators);
        line[4] = FormatBytes(PerSecond(tick.sent, seconds), separators);
        line[5] = FormatBytes(total.received, separators);
        line[6] = FormatBytes(total.sent, separators);
    };
    for (const ProgramRow& row : reading.programs) {
        std::array<std::string, kColumns>& line = lines.emplace_back();
        line[0] = TerminalSafe(row.owner.name);
        line[1] = KindName(row.owner.kind);
        line[2] =
            row.owner.kind == Owner::Kind::Process && row.owner.pid > 0 ? std::to_string(row.owner.pid) : "-";
        figures(line, row.lastTick, row.sinceStart);
    }
    std::array<std::string, kColumns>& rest = lines.emplace_back();
    rest[0] = "Not attributed";
    rest[1] = "-";
    rest[2] = "-";
    if (reading.notAttributedLastTick && reading.notAttributedSinceStart)
        figures(rest, *reading.notAttributedLastTick, *reading.notAttributedSinceStart);
    else
        std::fill(rest.begin() + 3, rest.end(), std::string("-"));

    std::array<std::size_t, kColumns> widths{};
    for (const auto& line : lines)
        for (std::size_t c = 0; c < kColumns; ++c)
            widths[c] = std::max(widths[c], ColumnWidth(line[c]));
    std::string out;
    for (const auto& line : lines) {
        std::string text;
        for (std::size_t c = 0; c < kColumns; ++c) {
            if (c != 0)
                text += "  ";
            text += PadToColumns(line[c], widths[c], kAlign[c] == Right);
        }
        text.erase(text.find_last_not_of(' ') + 1);
        out += text + '\n';
    }
    if (reading.dumpFailed)
        out += "Note: the kernel's table of TCP sockets was not read whole this time; the programs' figures "
               "will catch up at the next reading\n";
    if (reading.closedUnseen != 0)
        out += "Note: " + std::to_string(reading.closedUnseen) +
               " TCP connections opened and closed between two readings, and the kernel no longer tells "
               "whose they were; what they moved counts as not attributed\n";
    if (!reading.reportsClosing)
        out += "Note: this kernel does not tell us of closing TCP connections, so what a connection moved "
               "since the last reading before it closed counts as not attributed\n";
    else if (reading.lostClosed)
        out += "Note: some closing TCP connections were missed (too many at once); what they moved at the "
               "end counts as not attributed\n";
    return out;
}

int RunPrograms(const ProgramsOptions& options, ProgramsEnvironment& env) {
    const auto readFailed = [&] {
        env.error("tarvimo: cannot read the kernel's interface table\n");
        return ExitNothingToRead;
    };
    ProgramTraffic traffic(env.sockets, env.owners);
    InterfaceOctets interfaceOctets;
    TMIBIfArray rows;
    // The first reading is the baseline: what moved before it counts for nobody.
    if (!env.interfaces.ReadIfTable(rows))
        return readFailed();
    traffic.Tick(interfaceOctets.Next(rows));
    env.pacer.Start();
    const std::uint64_t interval = std::max<std::uint32_t>(options.interval, 1);
    for (;;) {
        std::uint64_t seconds = 0;
        while (seconds < interval) {
            const std::uint64_t step = env.pacer.WaitForNextSecond();
            if (step == 0)
                return ExitDone;
            seconds += step;
        }
        if (!env.interfaces.ReadIfTable(rows))
            return readFailed();
        const ProgramsReading& reading = traffic.Tick(interfaceOctets.Next(rows));
        const std::string text = options.json ? ProgramsJson(reading, seconds, env.now())
                                              : ProgramsTable(reading, seconds, env.separators) + '\n';
        if (const std::optional<int> end = WriteDocument(env.out, env.error, text))
            return *end;
    }
}

int ProgramsMain(const Arguments& arguments, CommandEnvironment& output) {
    std::signal(SIGPIPE, SIG_IGN);
    StopOnSignals({SIGINT, SIGTERM});

    LinuxInterfaceSource interfaces;
    netlink::LinuxSocketSource sockets;
    netlink::ProcessOwners owners;
    MonotonicPacer pacer;
    ProgramsEnvironment environment{
        interfaces,
        sockets,
        owners,
        output.out,
        output.error,
        pacer,
        [] { return static_cast<std::int64_t>(std::time(nullptr)); },
        arguments.json ? NumberSeparators{} : SeparatorsFromCLocale(),
    };
    return RunPrograms(ProgramsOptions{arguments.json, arguments.interval}, environment);
}

} // namespace tarvimo::commands
