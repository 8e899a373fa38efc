// `tarvimo --usage`: the ledger printed without a display, as a table or as one JSON document.
#pragma once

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

// Exit statuses: 0 shown, 1 no ledger or it cannot be read, 2 no such interface in it, 3 the output
// could not be written.
inline constexpr int kUsageShown = 0;
inline constexpr int kUsageNoLedger = 1;
inline constexpr int kUsageNoInterface = 2;
inline constexpr int kUsageWriteFailed = 3;

// Reads the ledger read-only (no file is made or changed) and prints it to `out`; complaints go to
// `err`. Days are the last 31 and months the last 12 (by the start day), in local time, none from before
// the history began, with every interface's total of all the ledger holds and the spans of traffic
// credited while no Tarvimo ran.
int RunUsageCommand(const UsageCommandOptions& options, std::FILE* out, std::FILE* err);

// Reads "--interface NAME" and "--json" from the arguments after "--usage" into `options`; anything
// else is an error, described in `error`.
bool ParseUsageArguments(int argc, const char* const* argv, UsageCommandOptions& options, std::string& error);

} // namespace tarvimo::ledger
