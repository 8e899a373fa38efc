// `tarvimo --record`: the usage ledger kept without a window, for a desktop without a tray, a server, or a
// machine where counting must not depend on a window being open. It reads the interface table once a
// second and feeds the recorder, which writes as it does for the window; while another program holds the
// writer's lock it waits and takes over when that program ends. It never switches the history on: with
// the setting off it says so and ends, and it ends the same way when the setting is switched off while it
// runs.
#pragma once

#include "commands/Arguments.h"
#include "commands/Output.h"
#include "iphelper/InterfaceSource.h"
#include "plans/Notices.h"
#include "traffic/DisplayTexts.h"
#include "traffic/TrafficUnit.h"
#include "usage/UsageRecorder.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tarvimo::commands {

// What --record is told: where the settings and the ledger are, the recorder's options, the metrics file.
struct RecordOptions {
    std::string settingsPath; // "" when no place is known: the history is then off
    std::string ledgerPath;
    std::string bootId;
    usage::RecorderOptions recorder = {};
    // The metrics (MetricsCommand) are rewritten here every so many seconds and at the end; "" for none.
    std::string metricsPath = {};
    std::uint64_t metricsEverySeconds = 60;
    std::string version = {};
    NumberSeparators separators = {}; // of the figures in the notices
};

// What --record works through: the kernel's table, standard error, the seconds, the wall clock and the
// notices' way out.
struct RecordEnvironment {
    InterfaceSource& source;
    std::function<void(std::string_view)> error; // one line to standard error, newline included
    // Waits for the next second; 0 when the program is to stop (a signal), which writes and ends.
    std::function<std::uint64_t()> waitForNextSecond;
    TrafficClock clock = {};
    // Where the plans' notices go, each claimed at the first cycle and then with the minute's write;
    // none are claimed without one.
    plans::Notifier* notifier = nullptr;
};

// Runs until told to stop; returns the exit status: done, the history off, nothing to read (the interface
// table, or no place for the ledger), or the last write failed. A metrics file that cannot be written is
// said once, and recording goes on.
int RunRecord(const RecordOptions& options, RecordEnvironment& environment);

// The whole command with the kernel, the settings, the desktop's notices and the signals SIGTERM, SIGINT
// and SIGHUP. It prints nothing: only its complaints go to the environment's error.
int RecordMain(const Arguments& arguments, CommandEnvironment& environment);

} // namespace tarvimo::commands
