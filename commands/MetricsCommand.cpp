#include "MetricsCommand.h"

#include "base/Files.h"
#include "base/TextOut.h"
#include "base/UniqueFd.h"
#include "plans/PlanStatus.h"
#include "plans/Plans.h"
#include "settings/Settings.h"
#include "usage/LedgerPath.h"
#include "usage/UsageRecorder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <random>
#include <vector>

namespace tarvimo::commands {

using namespace usage;
using namespace plans;

namespace {

struct Family {
    std::string help;
    std::string type;
    std::map<std::string, std::string> samples; // labels ("" or {...}) to value, sorted by labels
};

// Families by name, so that the text comes out sorted whatever order they are filled in.
class Exposition {
public:
    void Add(const std::string& name, const std::string& help, const std::string& type,
             const std::string& labels, const std::string& value) {
        Family& family = families_[name];
        family.help = help;
        family.type = type;
        family.samples[labels] = value;
    }

    std::string Text() const {
        std::string out;
        for (const auto& [name, family] : families_) {
            out += "# HELP " + name + " " + family.help + "\n# TYPE " + name + " " + family.type + "\n";
            for (const auto& [labels, value] : family.samples)
                out += name + labels + " " + value + "\n";
        }
        return out;
    }

private:
    std::map<std::string, Family> families_;
};

std::string Labels(std::initializer_list<std::pair<const char*, std::string>> labels) {
    std::string out;
    for (const auto& [name, value] : labels) {
        out += out.empty() ? '{' : ',';
        out += name;
        out += '=';
        out += MetricLabelQuoted(value);
    }
    return out.empty() ? out : out + "}";
}

void AddPlan(Exposition& metrics, const PlanStatus& status) {
    const std::string plan = Labels({{"plan", status.plan.name}});
    const PlanFigures& figures = status.figures;
    const auto number = [](auto value) {
        return std::to_string(value);
    };
    metrics.Add("tarvimo_plan_used_bytes", "Octets a data plan counted in its billing cycle so far.", "gauge",
                plan, number(figures.used));
    metrics.Add("tarvimo_plan_cap_bytes", "A data plan's cap in octets.", "gauge", plan, number(figures.cap));
    metrics.Add("tarvimo_plan_remaining_bytes", "Octets left before a data plan's cap, 0 once over it.",
                "gauge", plan, number(figures.remaining));
    metrics.Add(
        "tarvimo_plan_daily_allowance_bytes",
        "Octets a data plan allows each day left in its cycle, today included, to stay under its cap.",
        "gauge", plan, number(figures.dailyAllowance));
    const auto projected = [&](const char* rate, const std::optional<std::uint64_t>& value) {
        if (value)
            metrics.Add(
                "tarvimo_plan_projected_bytes",
                "Octets a data plan reaches by the end of its cycle at the cycle's or the last 7 days' "
                "rate; absent while not known.",
                "gauge", Labels({{"plan", status.plan.name}, {"rate", rate}}), number(*value));
    };
    projected("cycle", figures.atCycleRate);
    projected("week", figures.atWeekRate);
    metrics.Add("tarvimo_plan_cycle_start_seconds", "When a data plan's billing cycle began, as a Unix time.",
                "gauge", plan, number(status.cycle.start));
    metrics.Add("tarvimo_plan_cycle_end_seconds", "When a data plan's billing cycle ends, as a Unix time.",
                "gauge", plan, number(status.cycle.end));
    metrics.Add(
        "tarvimo_plan_gaps",
        "1 when the usage history was not kept for part of the cycle, so that the figures say too little.",
        "gauge", plan, status.usage.gaps ? "1" : "0");
}

} // namespace

std::string MetricsText(const MetricsOptions& options) {
    Exposition metrics;
    metrics.Add("tarvimo_build_info", "The version of Tarvimo that wrote these metrics.", "gauge",
                Labels({{"version", options.version}}), "1");
    LedgerView view = OpenLedgerView(options.ledgerPath);
    bool readable = view.store != nullptr;
    if (readable) {
        // Figures are only written whole: a ledger that fails halfway is said to be unreadable.
        Exposition figures = metrics;
        try {
            for (const InterfaceTotal& total : view.store->Totals()) {
                const std::string device = Labels({{"device", total.name}});
                figures.Add("tarvimo_receive_bytes_total",
                            "Octets received, as far as the usage history holds.", "counter", device,
                            std::to_string(total.rx));
                figures.Add("tarvimo_transmit_bytes_total", "Octets sent, as far as the usage history holds.",
                            "counter", device, std::to_string(total.tx));
            }
            if (!options.settingsPath.empty()) {
                for (const plans::Plan& plan : plans::ReadPlans(options.settingsPath).plans)
                    AddPlan(figures, ReadPlanStatus(*view.store, plan, options.now));
            }
            metrics = figures;
        } catch (const sqlite::Error&) {
            readable = false;
        }
    }
    metrics.Add("tarvimo_ledger_readable",
                "1 when the usage history could be read, 0 when there is none or it "
                "cannot be read.",
                "gauge", "", readable ? "1" : "0");
    return metrics.Text();
}

namespace {

// Links followed on the way to the folder, at most: as many as the kernel itself follows.
constexpr int kMostLinks = 40;

std::string Because(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

// Whether a folder on the way is one that only the caller or root can change. The folder that holds the
// file must not be writable by anyone else at all; one above it may be, with the sticky bit, which keeps
// others from renaming or removing what they do not own (as /tmp is).
std::optional<std::string> UntrustedFolder(const struct stat& folder, bool holdsTheFile,
                                           const std::string& path) {
    const uid_t caller = geteuid();
    if (folder.st_uid != 0 && folder.st_uid != caller)
        return "the folder " + path + " belongs to another user (uid " + std::to_string(folder.st_uid) +
               "), who could put anything in the place of what is written there";
    const bool othersWrite = (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    if (othersWrite && (holdsTheFile || (folder.st_mode & S_ISVTX) == 0)) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(folder.st_mode & 07777));
        return "the folder " + path + " can be changed by other users (mode " + mode + ")";
    }
    return std::nullopt;
}

// Opens the folder `folder` (absolute) one name at a time from /, never following a link that another
// user could have put there, and refuses it when a folder on the way could be changed by anyone but the
// caller and root. What is written is then written relative to the descriptor: nothing on the way can be
// swapped between the check and the write.
UniqueFd OpenTrustedFolder(const std::string& folder, std::string& error) {
    std::deque<std::string> names;
    const auto push = [&names](const std::string& path) {
        std::deque<std::string> parts;
        for (std::size_t at = 0; at <= path.size();) {
            const std::size_t end = std::min(path.find('/', at), path.size());
            if (end > at)
                parts.push_back(path.substr(at, end - at));
            at = end + 1;
        }
        names.insert(names.begin(), parts.begin(), parts.end());
    };
    push(folder);
    UniqueFd at(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    std::string where = "/";
    struct stat status {};
    if (!at || fstat(at.get(), &status) != 0) {
        error = Because("cannot open", where);
        return {};
    }
    if (const std::optional<std::string> untrusted = UntrustedFolder(status, names.empty(), where)) {
        error = *untrusted;
        return {};
    }
    int links = 0;
    while (!names.empty()) {
        const std::string name = names.front();
        names.pop_front();
        if (name == ".")
            continue;
        const std::string path = where == "/" ? "/" + name : where + "/" + name;
        UniqueFd next(openat(at.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) {
            const int why = errno;
            struct stat link {};
            if ((why != ELOOP && why != ENOTDIR) ||
                fstatat(at.get(), name.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(link.st_mode)) {
                errno = why;
                error = Because("cannot open the folder", path);
                return {};
            }
            // A link in a folder that passed is the folder owner's doing, or, in a sticky folder, its own
            // owner's: followed only when that is the caller or root.
            if (link.st_uid != 0 && link.st_uid != geteuid()) {
                error = "the link " + path + " belongs to another user (uid " + std::to_string(link.st_uid) +
                        "), who could point it anywhere";
                return {};
            }
            std::string target(4096, '\0');
            const ssize_t length = readlinkat(at.get(), name.c_str(), target.data(), target.size());
            if (length <= 0 || static_cast<std::size_t>(length) >= target.size() || ++links > kMostLinks) {
                errno = length < 0 ? errno : ELOOP;
                error = Because("cannot follow", path);
                return {};
            }
            target.resize(static_cast<std::size_t>(length));
            push(target);
            if (target.front() == '/') {
                at.reset(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
                where = "/";
            }
            continue;
        }
        if (fstat(next.get(), &status) != 0) {
            error = Because("cannot open the folder", path);
            return {};
        }
        if (const std::optional<std::string> untrusted = UntrustedFolder(status, names.empty(), path)) {
            error = *untrusted;
            return {};
        }
        at = std::move(next);
        // ".." leaves `where` naming the way taken, which is what a message should show.
        where = path;
    }
    return at;
}

bool WriteAllOf(int fd, const std::string& text) {
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t written = write(fd, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return false;
        done += static_cast<std::size_t>(written);
    }
    return true;
}

} // namespace

bool WriteMetricsFile(const std::string& path, const std::string& text, std::string& error) {
    std::string absolute = path;
    if (!absolute.starts_with('/')) {
        std::string here(4096, '\0');
        if (getcwd(here.data(), here.size()) == nullptr) {
            error = Because("cannot tell the working folder of", path);
            return false;
        }
        here.resize(std::strlen(here.c_str()));
        absolute = here + "/" + path;
    }
    const std::size_t slash = absolute.rfind('/');
    const std::string name = absolute.substr(slash + 1);
    const std::string folderPath = slash == 0 ? "/" : absolute.substr(0, slash);
    if (name.empty() || name == "." || name == "..") {
        error = path + " names no file";
        return false;
    }
    const UniqueFd folder = OpenTrustedFolder(folderPath, error);
    if (!folder)
        return false;

    std::random_device random;
    std::string temporary;
    UniqueFd fd;
    for (int attempt = 0; attempt < 100 && !fd; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".%08x", static_cast<unsigned>(random()));
        temporary = name + suffix;
        fd.reset(openat(folder.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        0600));
        if (!fd && errno != EEXIST)
            break;
    }
    if (!fd) {
        error = Because("cannot write in", folderPath);
        return false;
    }
    const std::string temporaryPath = folderPath + "/" + temporary;
    bool done = fchmod(fd.get(), 0644) == 0 && WriteAllOf(fd.get(), text) && fsync(fd.get()) == 0;
    if (!done)
        error = Because("cannot write", temporaryPath);
    if (!fd.Close() && done) {
        error = Because("cannot write", temporaryPath);
        done = false;
    }
    if (done && renameat(folder.get(), temporary.c_str(), folder.get(), name.c_str()) != 0) {
        error = Because("cannot replace", path);
        done = false;
    }
    if (!done) {
        unlinkat(folder.get(), temporary.c_str(), 0);
        return false;
    }
    // The rename itself must reach the disk too.
    if (const UniqueFd synced(openat(folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)); synced)
        fsync(synced.get());
    return true;
}

int RunMetrics(const MetricsOptions& options, CommandEnvironment& env) {
    const std::string text = MetricsText(options);
    if (options.file) {
        std::string error;
        if (WriteMetricsFile(*options.file, text, error))
            return ExitDone;
        env.error("tarvimo: the metrics were not written: " + TerminalSafe(error) + "\n");
        return ExitNotWritten;
    }
    return env.WriteAll(text, ExitDone);
}

int MetricsMain(const Arguments& arguments, CommandEnvironment& environment) {
    const MetricsOptions options{UsageLedgerPath(), settings::SettingsPath(), TARVIMO_VERSION,
                                 std::chrono::system_clock::now(), arguments.metricsFile};
    return RunMetrics(options, environment);
}

} // namespace tarvimo::commands
