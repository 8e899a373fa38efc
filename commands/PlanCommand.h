// `tarvimo --plan`: each data plan's figures for its billing cycle, from the ledger and without a display,
// as a table or one JSON document, with an exit status a script can act on.
#pragma once

#include "base/ExitStatus.h"
#include "commands/Arguments.h"
#include "commands/Output.h"
#include "traffic/TrafficUnit.h"

#include <optional>
#include <string>

namespace tarvimo::commands {

struct PlanOptions {
    std::string ledgerPath;
    std::string settingsPath;        // where the plans are; "" when no place is known: no plans
    std::optional<std::string> name; // only this plan; every plan otherwise
    bool json = false;
    TimePoint now{};
    NumberSeparators separators;
};

// Its exit statuses, by what they mean here. An over plan outweighs one projected over.
inline constexpr int kPlansUnder = ExitDone;            // every plan under its cap and not projected over
inline constexpr int kPlanNone = ExitNothingToRead;     // no plan is set, or no ledger to figure one from
inline constexpr int kPlanNotFound = ExitNotUnderstood; // --name names no plan, as an unknown interface
inline constexpr int kPlanWriteFailed = ExitNotWritten;
inline constexpr int kPlanOver = ExitPlanOver;
inline constexpr int kPlanProjectedOver = ExitPlanProjectedOver;

// Reads the plans and the ledger (read-only: no file is made or changed) and prints each plan's figures
// to the environment's output; complaints go to its error.
int RunPlan(const PlanOptions& options, CommandEnvironment& environment);

// The whole command with the ledger, the settings, the clock and the locale.
int PlanMain(const Arguments& arguments, CommandEnvironment& environment);

} // namespace tarvimo::commands
