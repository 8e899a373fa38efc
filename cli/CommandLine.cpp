#include "CommandLine.h"

#include "Figures.h"
#include "iphelper/IPHelper.h"
#include "iphelper/linux/LinuxInterfaceSource.h"
#include "traffic/TextOut.h"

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

int Run(const Options& options, Environment& env) {
    const auto readFailed = [&] {
        env.error("tarvimo: cannot read the kernel's interface table\n");
        return kExitNothingToRead;
    };
    const auto write = [&](const std::string& text) -> std::optional<int> {
        switch (env.out.Write(text)) {
        case WriteStatus::Written:
            return std::nullopt;
        case WriteStatus::Closed:
            return kExitDone;
        case WriteStatus::Failed:
            break;
        }
        env.error(std::string("tarvimo: cannot write the output: ").append(env.out.Reason()).append("\n"));
        return kExitNotWritten;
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

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void RequestStop(int) {
    stopRequested = 1;
}

class FdOutput final : public Output {
public:
    explicit FdOutput(int fd) : fd_(fd) {}

    WriteStatus Write(std::string_view text) override {
        while (!text.empty()) {
            const ssize_t written = ::write(fd_, text.data(), text.size());
            if (written >= 0) {
                text.remove_prefix(static_cast<std::size_t>(written));
                continue;
            }
            if (errno == EINTR && stopRequested == 0)
                continue;
            if (errno == EINTR || errno == EPIPE)
                return WriteStatus::Closed;
            error_ = errno;
            return WriteStatus::Failed;
        }
        return WriteStatus::Written;
    }

    std::string Reason() const override { return std::strerror(error_); }

private:
    int fd_;
    int error_ = 0;
};

// Whole seconds on the monotonic clock from Start, so that the steps do not drift with the time each
// reading takes; a signal that asks to stop ends the wait at once.
class MonotonicPacer final : public Pacer {
public:
    void Start() override {
        clock_gettime(CLOCK_MONOTONIC, &origin_);
        ticks_ = 0;
    }

    std::uint64_t WaitForNextSecond() override {
        if (stopRequested != 0)
            return 0;
        std::uint64_t target = ticks_ + 1;
        const std::uint64_t passed = SecondsSinceOrigin();
        // Held up past the step (a suspended machine, a stopped process): the readings are further apart.
        if (passed >= target)
            target = passed;
        timespec deadline = origin_;
        deadline.tv_sec += static_cast<time_t>(target);
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
            if (stopRequested != 0)
                return 0;
        }
        if (stopRequested != 0)
            return 0;
        const std::uint64_t seconds = target - ticks_;
        ticks_ = target;
        return seconds;
    }

private:
    std::uint64_t SecondsSinceOrigin() const {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        std::int64_t seconds = now.tv_sec - origin_.tv_sec;
        if (now.tv_nsec < origin_.tv_nsec)
            --seconds;
        return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
    }

    timespec origin_{};
    std::uint64_t ticks_ = 0;
};

void WriteError(std::string_view text) {
    // Nothing is left to tell the user when standard error cannot be written either.
    static_cast<void>(FdOutput(STDERR_FILENO).Write(text));
}

} // namespace

int Main(const Arguments& arguments) {
    const Options options{arguments.command == Command::Watch ? Options::Command::Watch
                                                              : Options::Command::Snapshot,
                          arguments.json, arguments.interface};

    // A reader that goes away is an end like any other; its EPIPE is handled where the output is written.
    std::signal(SIGPIPE, SIG_IGN);
    if (options.command == Options::Command::Watch) {
        struct sigaction action {};
        action.sa_handler = RequestStop;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0; // no SA_RESTART: a blocked write or wait ends at once
        // A signal ignored on entry stays ignored, as for a job started in the background by a shell.
        for (const int signal : {SIGINT, SIGTERM}) {
            struct sigaction previous {};
            if (sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN)
                sigaction(signal, &action, nullptr);
        }
    }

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
