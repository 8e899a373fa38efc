// `tarvimo --usage`: the ledger printed without a display, as a table or as one JSON document.
#pragma once

#include "base/ExitStatus.h"
#include "traffic/TrafficUnit.h"

#include <cstdio>
#include <optional>
#include <string>

namespace tarvimo::ledger {

struct UsageCommandOptions {
    std::string LedgerPath;
    std::optional<std::string> Interface; // only this one; every interface otherwise
    bool Json = false;
    int MonthStartDay = 1;
    TimePoint Now{};
    NumberSeparators Separators;
};

// Its exit statuses, by what they mean here.
inline constexpr int kUsageShown = kExitDone;
inline constexpr int kUsageNoLedger = kExitNothingToRead; // no ledger, or it cannot be read
inline constexpr int kUsageNoInterface = kExitNotUnderstood;
inline constexpr int kUsageWriteFailed = kExitNotWritten;

// Reads the ledger read-only (no file is made or changed) and prints it to `out`; complaints go to
// `err`. Days are the last 31 and months the last 12 (by the start day), in local time, none from before
// the history began, with every interface's total of all the ledger holds and the spans of traffic
// credited while no Tarvimo ran.
int RunUsageCommand(const UsageCommandOptions& options, std::FILE* out, std::FILE* err);

} // namespace tarvimo::ledger
