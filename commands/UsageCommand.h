// `tarvimo --usage`: the ledger printed without a display, as a table or as one JSON document.
#pragma once

#include "base/ExitStatus.h"
#include "commands/Arguments.h"
#include "commands/Output.h"
#include "traffic/TrafficUnit.h"

#include <optional>
#include <string>

namespace tarvimo::commands {

struct UsageOptions {
    std::string ledgerPath;
    std::optional<std::string> interface; // only this one; every interface otherwise
    bool json = false;
    int monthStartDay = 1;
    TimePoint now{};
    NumberSeparators separators;
};

// Its exit statuses, by what they mean here.
inline constexpr int kUsageShown = ExitDone;
inline constexpr int kUsageNoLedger = ExitNothingToRead; // no ledger, or it cannot be read
inline constexpr int kUsageNoInterface = ExitNotUnderstood;
inline constexpr int kUsageWriteFailed = ExitNotWritten;

// Reads the ledger read-only (no file is made or changed) and prints it to the environment's output;
// complaints go to its error. Days are the last 31 and months the last 12 (by the start day), in local time,
// none from before the history began, with every interface's total of all the ledger holds and the spans of
// traffic credited while no Tarvimo ran.
int RunUsage(const UsageOptions& options, CommandEnvironment& environment);

// The whole command with the ledger, the settings, the clock and the locale.
int UsageMain(const Arguments& arguments, CommandEnvironment& environment);

} // namespace tarvimo::commands
