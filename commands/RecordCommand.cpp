#include "RecordCommand.h"

#include "MetricsCommand.h"
#include "Pacing.h"
#include "iphelper/linux/LinuxInterfaceSource.h"
#include "plans/DesktopNotifier.h"
#include "plans/Notices.h"

#include "base/ExitStatus.h"
#include "base/Files.h"
#include "base/TextOut.h"
#include "plans/Plans.h"
#include "settings/Settings.h"
#include "usage/LedgerPath.h"

#include <chrono>
#include <csignal>
#include <optional>
#include <utility>
#include <vector>

namespace tarvimo::commands {

using namespace usage;

namespace {

// Whether the file at `path` was replaced or changed since `seen`, which then describes it as it is now.
bool Moved(const std::string& path, FileMark& seen) {
    const FileMark now = MarkOf(path);
    const bool moved = now != seen;
    seen = now;
    return moved;
}

// The settings file as last read: read again only when it was replaced or changed, so that a recorder
// that runs for months costs one stat a second for it.
class SettingsWatch {
public:
    explicit SettingsWatch(std::string path) : path_(std::move(path)) {}

    bool KeepUsage() {
        if (path_.empty())
            return false;
        if (Moved(path_, seen_) || !keepUsage_)
            keepUsage_ = seen_.exists && settings::Settings::Read(path_).keepUsage;
        return *keepUsage_;
    }

private:
    std::string path_;
    FileMark seen_;
    std::optional<bool> keepUsage_;
};

// The plans' notices: claimed from the recorder at the cadence every face keeps, on the recorder's
// monotonic clock, with the plans read again when their file changed. Each is marked sent before it is
// handed out, so a notice goes once per plan and billing cycle whoever claims it, and only when the
// notifier has somewhere to put it: one that could go nowhere comes again, and is said here each time.
class PlanNotices {
public:
    PlanNotices(const RecordOptions& options, const RecordEnvironment& env)
        : path_(options.settingsPath), notifier_(env.notifier), separators_(options.separators),
          error_(env.error), cadence_(options.recorder.monotonic) {}

    void Cycle(UsageRecorder& recorder) {
        if (notifier_ == nullptr || path_.empty() || !cadence_.Due())
            return;
        if (Moved(path_, seen_) || !read_)
            plans_ = seen_.exists ? plans::ReadPlans(path_).plans : std::vector<plans::Plan>();
        read_ = true;
        if (plans_.empty())
            return;
        // What went nowhere is not marked sent when nothing could take it, and comes again.
        for (const plans::DueNotice& notice : plans::SendNotices(recorder, plans_, separators_, *notifier_)) {
            error_("tarvimo: a notice of plan " + TerminalQuoted(notice.plan) +
                   " could be shown neither on the desktop nor in the journal: " +
                   TerminalSafe(notice.summary) + "\n");
        }
    }

private:
    std::string path_;
    plans::Notifier* notifier_;
    NumberSeparators separators_;
    std::function<void(std::string_view)> error_;
    plans::NoticeCadence cadence_;
    FileMark seen_;
    bool read_ = false;
    std::vector<plans::Plan> plans_;
};

// What the recorder's state means for a program without a page: one line whenever it changes.
std::string StateLine(const UsageRecorder& recorder) {
    const LedgerStatus& status = recorder.Status();
    switch (status.state) {
    case LedgerState::Recording:
        return "tarvimo: recording the usage history in " + recorder.Path() + "\n";
    case LedgerState::OtherWriter:
        return "tarvimo: another running Tarvimo keeps the usage history in " + recorder.Path() +
               "; waiting to take over when it ends\n";
    default:
        return "tarvimo: " + status.text + "\n";
    }
}

} // namespace

// Why nothing is to be recorded, said on standard error, with the exit status; nothing when recording
// starts. Without a place for the history nothing could be kept, whatever a setting says: that is said
// first, as the reason, never as the history being off.
std::optional<int> WhyNotRecording(const RecordOptions& options, SettingsWatch& settings,
                                   const RecordEnvironment& env) {
    if (options.ledgerPath.empty()) {
        env.error("tarvimo: there is nowhere to keep the usage history: neither XDG_STATE_HOME nor HOME is "
                  "set, so there is nothing to record\n");
        return ExitNothingToRead;
    }
    if (settings.KeepUsage())
        return std::nullopt;
    // A settings file that is there but cannot be read (a folder, a device, too large) reads as the
    // defaults; say so, not that the user switched the history off.
    if (const std::string problem = options.settingsPath.empty()
                                        ? std::string()
                                        : settings::Settings::Read(options.settingsPath).problem;
        !problem.empty()) {
        env.error("tarvimo: " + TerminalSafe(problem) +
                  "; the usage history is taken as switched off, so there is nothing to record\n");
        return ExitHistoryOff;
    }
    env.error("tarvimo: the usage history is switched off, so there is nothing to record; switch it on "
              "in the window's History page" +
              (options.settingsPath.empty()
                   ? std::string()
                   : " (or set KeepUsage=true under [History] in " + options.settingsPath + ")") +
              "\n");
    return ExitHistoryOff;
}

// The metrics file, rewritten when it is due and at the end; a failure said once, and its end said too.
class MetricsWriter {
public:
    MetricsWriter(const RecordOptions& options, const RecordEnvironment& env)
        : options_(options), env_(env) {}

    // Counts `seconds` towards the next write.
    void Pass(std::uint64_t seconds) { sinceWrite_ += seconds; }
    bool Due() const { return sinceWrite_ >= options_.metricsEverySeconds; }

    void Write() {
        if (options_.metricsPath.empty())
            return;
        sinceWrite_ = 0;
        const MetricsOptions metrics{options_.ledgerPath, options_.settingsPath, options_.version,
                                     env_.clock ? env_.clock() : std::chrono::system_clock::now()};
        std::string error;
        if (WriteMetricsFile(options_.metricsPath, MetricsText(metrics), error)) {
            if (failed_)
                env_.error("tarvimo: the metrics are written again to " + options_.metricsPath + "\n");
            failed_ = false;
        } else if (!failed_) {
            failed_ = true;
            env_.error("tarvimo: the metrics were not written (" + error + "); recording goes on\n");
        }
    }

private:
    const RecordOptions& options_;
    const RecordEnvironment& env_;
    std::uint64_t sinceWrite_ = 0;
    bool failed_ = false;
};

int RunRecord(const RecordOptions& options, RecordEnvironment& env) {
    SettingsWatch settings(options.settingsPath);
    if (const std::optional<int> status = WhyNotRecording(options, settings, env))
        return *status;
    MetricsWriter metrics(options, env);
    TMIBIfArray rows;
    if (!env.source.ReadIfTable(rows)) {
        env.error("tarvimo: cannot read the kernel's interface table\n");
        return ExitNothingToRead;
    }

    UsageRecorder recorder(options.ledgerPath, options.bootId, env.clock, options.recorder);
    // Told again when the state or its words change: a log removed twice is said twice.
    std::optional<std::pair<LedgerState, std::string>> told;
    PlanNotices notices(options, env);
    const auto cycle = [&] {
        recorder.Cycle(rows, env.source.CountersWidth());
        notices.Cycle(recorder);
        if (!told || told->first != recorder.Status().state || told->second != recorder.Status().text) {
            told = {recorder.Status().state, recorder.Status().text};
            env.error(StateLine(recorder));
        }
    };
    cycle();
    metrics.Write();
    bool unreadable = false;
    while (const std::uint64_t seconds = env.waitForNextSecond()) {
        metrics.Pass(seconds);
        if (!settings.KeepUsage()) {
            // Switched off in the window: what was counted until now is written, and no baseline is left
            // for a later start to count the time it is off from.
            recorder.EndCounting();
            metrics.Write();
            env.error("tarvimo: the usage history was switched off; recording ends\n");
            return ExitHistoryOff;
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
        if (metrics.Due())
            metrics.Write();
    }
    // A last reading: what passed since the last second is in the ledger when the program has gone.
    if (env.source.ReadIfTable(rows))
        cycle();
    const bool flushed = !recorder.Status().writing || recorder.Flush();
    metrics.Write();
    if (!flushed) {
        env.error("tarvimo: the last counts could not be written: " + recorder.Status().text + "\n");
        return ExitNotWritten;
    }
    return ExitDone;
}

int RecordMain(const Arguments& arguments, CommandEnvironment& output) {
    StopOnSignals({SIGTERM, SIGINT, SIGHUP});
    LinuxInterfaceSource source;
    MonotonicPacer pacer;
    pacer.Start();
    plans::DesktopNotifier notifier;
    RecordOptions options;
    options.settingsPath = settings::SettingsPath();
    options.ledgerPath = UsageLedgerPath();
    options.bootId = settings::ReadBootId();
    options.metricsPath = arguments.metricsFile.value_or("");
    options.version = TARVIMO_VERSION;
    options.separators = SeparatorsFromCLocale();
    RecordEnvironment environment{
        .source = source,
        .error = output.error,
        .waitForNextSecond = [&pacer] { return pacer.WaitForNextSecond(); },
        .notifier = &notifier,
    };
    return RunRecord(options, environment);
}

} // namespace tarvimo::commands
