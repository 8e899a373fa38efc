// Runs the usage recorder on the kernel's interfaces at a fast cadence, the way the program does, for
// the kernel test: a cycle every CYCLE_MS, a write every WRITE_MS, and a last cycle and write on
// SIGTERM, SIGINT or SIGHUP. Exits 0 when that last write succeeded.
// Usage: ledger_driver LEDGER CYCLE_MS WRITE_MS
#include "iphelper/IPHelper.h"
#include "iphelper/linux/LinuxInterfaceSource.h"
#include "settings/Settings.h"
#include "usage/UsageRecorder.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void RequestStop(int) {
    stopRequested = 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: ledger_driver LEDGER CYCLE_MS WRITE_MS\n", stderr);
        return 2;
    }
    struct sigaction action = {};
    action.sa_handler = RequestStop;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        if (sigaction(signal, &action, nullptr) != 0)
            return 2;

    tarvimo::usage::RecorderOptions options;
    options.cycleInterval = std::chrono::milliseconds(std::atoi(argv[2]));
    options.writeInterval = std::chrono::milliseconds(std::atoi(argv[3]));
    tarvimo::LinuxInterfaceSource source;
    tarvimo::usage::UsageRecorder recorder(argv[1], tarvimo::settings::ReadBootId(), {}, options);
    if (!recorder.Status().writing) {
        std::fprintf(stderr, "ledger_driver: %s\n", recorder.Status().text.c_str());
        return 1;
    }
    tarvimo::TMIBIfArray rows;
    for (;;) {
        // Read after the stop request too: the last write holds everything up to the end.
        const bool stopping = stopRequested != 0;
        if (tarvimo::FetchIfRows(source, rows))
            recorder.Cycle(rows, source.CountersWidth());
        if (stopping)
            break;
        const auto ms = options.cycleInterval.count();
        timespec pause{static_cast<std::time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
        // A signal cuts the pause short.
        nanosleep(&pause, nullptr);
    }
    if (!recorder.Flush()) {
        std::fprintf(stderr, "ledger_driver: %s\n", recorder.Status().text.c_str());
        return 1;
    }
    return 0;
}
