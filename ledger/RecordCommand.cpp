#include "RecordCommand.h"

#include "MetricsCommand.h"

#include "settings/Settings.h"
#include "traffic/ExitStatus.h"

#include <sys/stat.h>

#include <optional>

namespace tarvimo::ledger {

namespace {

// The settings file as last read: read again only when it was replaced or changed, so that a recorder
// that runs for months costs one stat a second for it.
class SettingsWatch {
public:
    explicit SettingsWatch(std::string path) : path_(std::move(path)) {}

    bool KeepUsage() {
        if (path_.empty())
            return false;
        struct stat now {};
        const bool there = ::stat(path_.c_str(), &now) == 0;
        if (!there)
            now = {};
        if (!keepUsage_ || now.st_ino != seen_.st_ino || now.st_dev != seen_.st_dev ||
            now.st_size != seen_.st_size || now.st_mtim.tv_sec != seen_.st_mtim.tv_sec ||
            now.st_mtim.tv_nsec != seen_.st_mtim.tv_nsec) {
            seen_ = now;
            keepUsage_ = there && settings::Settings::Read(path_).KeepUsage;
        }
        return *keepUsage_;
    }

private:
    std::string path_;
    struct stat seen_ {};
    std::optional<bool> keepUsage_;
};

// What the recorder's state means for a program without a page: one line whenever it changes.
std::string StateLine(const UsageRecorder& recorder) {
    const LedgerStatus& status = recorder.Status();
    switch (status.State) {
    case LedgerState::Recording:
        return "tarvimo: recording the usage history in " + recorder.Path() + "\n";
    case LedgerState::OtherWriter:
        return "tarvimo: another running Tarvimo keeps the usage history in " + recorder.Path() +
               "; waiting to take over when it ends\n";
    default:
        return "tarvimo: " + status.Text + "\n";
    }
}

} // namespace

int RunRecord(RecordEnvironment& env) {
    SettingsWatch settings(env.settingsPath);
    if (!settings.KeepUsage()) {
        env.error("tarvimo: the usage history is switched off, so there is nothing to record; switch it on "
                  "in the window's History page" +
                  (env.settingsPath.empty()
                       ? std::string()
                       : " (or set KeepUsage=true under [History] in " + env.settingsPath + ")") +
                  "\n");
        return kExitHistoryOff;
    }
    if (env.ledgerPath.empty()) {
        env.error(
            "tarvimo: there is no place for the usage history: neither XDG_STATE_HOME nor HOME is set\n");
        return kExitNothingToRead;
    }
    std::uint64_t sinceMetrics = 0;
    bool metricsFailed = false;
    const auto writeMetrics = [&] {
        if (env.metricsPath.empty())
            return;
        sinceMetrics = 0;
        const MetricsOptions options{env.ledgerPath, env.settingsPath, env.version,
                                     env.clock ? env.clock() : std::chrono::system_clock::now()};
        std::string error;
        if (WriteMetricsFile(env.metricsPath, MetricsText(options), error)) {
            if (metricsFailed)
                env.error("tarvimo: the metrics are written again to " + env.metricsPath + "\n");
            metricsFailed = false;
        } else if (!metricsFailed) {
            metricsFailed = true;
            env.error("tarvimo: the metrics were not written (" + error + "); recording goes on\n");
        }
    };
    TMIBIfArray rows;
    if (!env.source.ReadIfTable(rows)) {
        env.error("tarvimo: cannot read the kernel's interface table\n");
        return kExitNothingToRead;
    }

    UsageRecorder recorder(env.ledgerPath, env.bootId, env.clock, env.options);
    std::optional<LedgerState> told;
    const auto cycle = [&] {
        recorder.Cycle(rows, env.source.CountersWidth());
        if (told != recorder.Status().State) {
            told = recorder.Status().State;
            env.error(StateLine(recorder));
        }
    };
    cycle();
    writeMetrics();
    bool unreadable = false;
    while (const std::uint64_t seconds = env.waitForNextSecond()) {
        sinceMetrics += seconds;
        if (!settings.KeepUsage()) {
            // Switched off in the window: what was counted until now is written, and no baseline is left
            // for a later start to count the time it is off from.
            recorder.EndCounting();
            writeMetrics();
            env.error("tarvimo: the usage history was switched off; recording ends\n");
            return kExitHistoryOff;
        }
        // A second whose table could not be read is skipped, as the window skips it: the counters are
        // cumulative, so the next reading accounts for it.
        if (!env.source.ReadIfTable(rows)) {
            if (!unreadable)
                env.error("tarvimo: cannot read the kernel's interface table; trying again each second\n");
            unreadable = true;
            continue;
        }
        unreadable = false;
        cycle();
        // Written after the recorder's own write of the minute, at the latest a minute later.
        if (sinceMetrics >= env.metricsEverySeconds)
            writeMetrics();
    }
    // A last reading: what passed since the last second is in the ledger when the program has gone.
    if (env.source.ReadIfTable(rows))
        cycle();
    const bool flushed = !recorder.Status().Writing || recorder.Flush();
    writeMetrics();
    if (!flushed) {
        env.error("tarvimo: the last counts could not be written: " + recorder.Status().Text + "\n");
        return kExitNotWritten;
    }
    return kExitDone;
}

} // namespace tarvimo::ledger
