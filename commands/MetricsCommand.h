// `tarvimo --metrics`: the ledger in the Prometheus text format, as node exporter's textfile collector
// reads it: every interface's octets as counters, each data plan's figures as gauges, and whether the
// ledger could be read at all, so that a scrape tells "no ledger" from "no traffic".
#pragma once

#include "base/ExitStatus.h"
#include "commands/Arguments.h"
#include "commands/Output.h"
#include "traffic/TrafficUnit.h"

#include <optional>
#include <string>

namespace tarvimo::commands {

struct MetricsOptions {
    std::string ledgerPath;
    std::string settingsPath; // where the plans are; "" for none
    std::string version;
    TimePoint now{};
    std::optional<std::string> file = {}; // written there; to the output when none
};

// The metrics as they are now, families sorted by name and samples by their labels. Never fails: a
// ledger that cannot be read is tarvimo_ledger_readable 0 with no figures.
std::string MetricsText(const MetricsOptions& options);

// Writes `text` to the file at `path` in one step: to a new file beside it (mode 0644, synced), then
// renamed over it, so that a collector reads the old text or the new, never a part. On a failure the old
// file is left as it was and `error` says why. A path that another user could redirect is refused: every
// folder on the way must belong to the caller or root, the file's own folder writable by no one else and
// the ones above it only with the sticky bit, and a link on the way must belong to the caller or root.
// The folder is opened once, name by name, and the file written and renamed relative to it.
bool WriteMetricsFile(const std::string& path, const std::string& text, std::string& error);

// Prints the metrics to the environment's output, or writes them to the options' file; complaints go to its
// error. Done, or not written.
int RunMetrics(const MetricsOptions& options, CommandEnvironment& environment);

// The whole command with the ledger, the settings and the clock. The text format has no locale.
int MetricsMain(const Arguments& arguments, CommandEnvironment& environment);

} // namespace tarvimo::commands
