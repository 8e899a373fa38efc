// `tarvimo --metrics` as a function, on a real ledger file: the text read back line by line and by
// promtool, the names a scraper would be handed, and the file replaced in one step or not at all.
#include "tests/commands/CommandSeams.h"
#include "tests/support/CaseNames.h"
#include "tests/support/LedgerTestSupport.h"

#include "commands/MetricsCommand.h"
#include "plans/Plans.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace tarvimo::usage {
namespace {

using namespace tarvimo::plans;

using namespace tarvimo::commands;

using testing::ManualClock;
using testing::Row;
using testing::TempDir;
using testing::Utc;

using tarvimo::testing::Lines;

class MetricsCommand : public ::testing::Test {
protected:
    void SetUp() override { clock_.now = Utc(2026, 12, 16, 9, 0); }

    void RecordUsage() {
        UsageRecorder recorder(ledgerPath_, "boot", clock_.Function());
        const TimePoint now = clock_.now;
        clock_.now = Utc(2026, 11, 20, 12);
        recorder.Cycle({Row("eth0", 2, 0, 0), Row(hostile_, 3, 0, 0)});
        clock_.now = now;
        recorder.Cycle({Row("eth0", 2, kBig, 7), Row(hostile_, 3, 5, 6)});
        ASSERT_TRUE(recorder.Flush()) << recorder.Status().text;
    }

    MetricsOptions Options() const { return {ledgerPath_, settingsPath_, "1.2.3\"", clock_.now}; }

    // What promtool finds wrong with `text`, its lint included: "" when nothing.
    std::string PromtoolFinds(const std::string& text) {
        const std::string file = dir_ / "check.prom";
        std::ofstream(file) << text;
        const std::string said = dir_ / "promtool.out";
        const int status =
            std::system(("promtool check metrics < '" + file + "' > '" + said + "' 2>&1").c_str());
        const std::string found = testing::FileBytes(said);
        return status == 0 ? found : "status " + std::to_string(status) + ": " + found;
    }

    // More than a double holds exactly: the text must not round it.
    static constexpr std::uint64_t kBig = (std::uint64_t{1} << 53) + 1;
    // A quote, a backslash, a new line, an escape sequence and a byte that is no UTF-8.
    const std::string hostile_ = "a\"b\\c\nd\x1b[0m\xff";
    TempDir dir_;
    std::string ledgerPath_ = dir_ / "usage.sqlite3";
    std::string settingsPath_ = dir_ / "tarvimo.conf";
    testing::ZoneGuard zone_{"UTC"};
    ManualClock clock_;
};

TEST_F(MetricsCommand, WithoutALedgerSaySoAndNothingElse) {
    const std::string text = MetricsText(Options());
    EXPECT_EQ(text, "# HELP tarvimo_build_info The version of Tarvimo that wrote these metrics.\n"
                    "# TYPE tarvimo_build_info gauge\n"
                    "tarvimo_build_info{version=\"1.2.3\\\"\"} 1\n"
                    "# HELP tarvimo_ledger_readable 1 when the usage history could be read, 0 when there is "
                    "none or it cannot be read.\n"
                    "# TYPE tarvimo_ledger_readable gauge\n"
                    "tarvimo_ledger_readable 0\n");
    EXPECT_EQ(PromtoolFinds(text), "");
    EXPECT_FALSE(std::filesystem::exists(ledgerPath_)) << "made a ledger";
}

TEST_F(MetricsCommand, EveryDeviceExactlyWithItsNameEscapedInSortedFamilies) {
    RecordUsage();
    plans::Plan plan;
    plan.name = hostile_;
    plan.cap = 10000000000;
    plan.interfaces = {"eth0"};
    std::string error;
    ASSERT_TRUE(plans::WritePlans(settingsPath_, {plan}, error)) << error;

    const std::string text = MetricsText(Options());
    EXPECT_EQ(text, MetricsText(Options())) << "not stable";
    EXPECT_EQ(PromtoolFinds(text), "") << text;

    const std::string device = "{device=\"a\\\"b\\\\c\\nd\x1b[0m\xEF\xBF\xBD\"}";
    std::vector<std::string> families;
    std::vector<std::string> samples;
    for (const std::string& line : Lines(text)) {
        if (line.starts_with("# TYPE "))
            families.push_back(line.substr(7, line.find(' ', 7) - 7));
        else if (!line.starts_with("# "))
            samples.push_back(line);
    }
    EXPECT_EQ(families,
              (std::vector<std::string>{
                  "tarvimo_build_info", "tarvimo_ledger_readable", "tarvimo_plan_cap_bytes",
                  "tarvimo_plan_cycle_end_seconds", "tarvimo_plan_cycle_start_seconds",
                  "tarvimo_plan_daily_allowance_bytes", "tarvimo_plan_gaps", "tarvimo_plan_projected_bytes",
                  "tarvimo_plan_remaining_bytes", "tarvimo_plan_used_bytes", "tarvimo_receive_bytes_total",
                  "tarvimo_transmit_bytes_total"}));
    const std::string planLabel = "{plan=\"a\\\"b\\\\c\\nd\x1b[0m\xEF\xBF\xBD\"}";
    const std::vector<std::string> expected = {
        "tarvimo_ledger_readable 1",
        "tarvimo_receive_bytes_total" + device + " 5",
        "tarvimo_receive_bytes_total{device=\"eth0\"} 9007199254740993",
        "tarvimo_transmit_bytes_total" + device + " 6",
        "tarvimo_transmit_bytes_total{device=\"eth0\"} 7",
        "tarvimo_plan_cap_bytes" + planLabel + " 10000000000",
        "tarvimo_plan_used_bytes" + planLabel + " 9007199254741000",
        "tarvimo_plan_remaining_bytes" + planLabel + " 0",
        "tarvimo_plan_daily_allowance_bytes" + planLabel + " 0",
        "tarvimo_plan_cycle_start_seconds" + planLabel + " " +
            std::to_string(std::chrono::system_clock::to_time_t(Utc(2026, 12, 1, 0))),
        "tarvimo_plan_gaps" + planLabel + " 0"};
    for (const std::string& sample : expected)
        EXPECT_NE(std::find(samples.begin(), samples.end(), sample), samples.end()) << sample << " in\n"
                                                                                    << text;
    // The projections come with their rate; the ledger began before the cycle, so both are known.
    for (const char* rate : {"cycle", "week"}) {
        const std::string prefix = "tarvimo_plan_projected_bytes" +
                                   planLabel.substr(0, planLabel.size() - 1) + ",rate=\"" + rate + "\"} ";
        EXPECT_EQ(std::count_if(samples.begin(), samples.end(),
                                [&](const std::string& sample) { return sample.starts_with(prefix); }),
                  1)
            << prefix << " in\n"
            << text;
    }
}

TEST_F(MetricsCommand, TheFileIsReplacedWholeForEveryoneOrLeftAsItWas) {
    const std::string path = dir_ / "tarvimo.prom";
    std::string error;
    const mode_t umask = ::umask(077);
    EXPECT_TRUE(WriteMetricsFile(path, "old\n", error)) << error;
    ::umask(umask);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u) << "the collector runs as another user";

    // A write cut short (here by a file size limit, which holds for root too) leaves the old text and
    // nothing beside it.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
    const rlimit small{16, limit.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool written = WriteMetricsFile(path, std::string(4096, '#'), error);
    setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(written);
    EXPECT_NE(error.find("File too large"), std::string::npos) << error;
    EXPECT_EQ(testing::FileBytes(path), "old\n");
    EXPECT_EQ(dir_.Files(), (std::set<std::string>{"tarvimo.prom"}));
}

// Where the metrics file may go when root writes it: only through folders that no other user can change,
// or the other user could swap the folder for a link to wherever root may write. Each case lays out its
// folders under the test's own and names the file; a refused one leaves nothing anywhere, the folder the
// links would lead to included.
constexpr uid_t kOtherUser = 65534; // nobody

struct FolderCase : tarvimo::testing::NamedCase {
    std::vector<std::string> layout; // shell lines run in the test's folder, $V being the victim's folder
    const char* file;                // the path of the file, in the test's folder
    const char* refusal;             // what the error says; nullptr when the file is written
};

class MetricsFolders : public ::testing::TestWithParam<FolderCase> {};

TEST_P(MetricsFolders, OnlyFoldersNoOtherUserCanChangeAreWrittenIn) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to give folders to another user";
    const FolderCase& c = GetParam();
    const TempDir base;
    const TempDir victim;
    std::string script =
        "set -e; cd '" + base.Path() + "'; V='" + victim.Path() + "'; O=" + std::to_string(kOtherUser) + "; ";
    for (const std::string& line : c.layout)
        script += line + "; ";
    ASSERT_EQ(std::system(script.c_str()), 0) << script;

    const std::string path = base / c.file;
    std::string error;
    const bool written = WriteMetricsFile(path, "tarvimo_build_info 1\n", error);
    EXPECT_EQ(written, c.refusal == nullptr) << error;
    EXPECT_TRUE(victim.Files().empty()) << "written through to the victim's folder";
    if (c.refusal == nullptr) {
        EXPECT_EQ(testing::FileBytes(path), "tarvimo_build_info 1\n");
    } else {
        EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
        struct stat none {};
        EXPECT_NE(lstat(path.c_str(), &none), 0) << "a file was left at " << path;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Root, MetricsFolders,
    ::testing::Values(
        FolderCase{{"OwnFolder"}, {"mkdir -m 0755 own"}, "own/tarvimo.prom", nullptr},
        FolderCase{{"OtherUsersFolder"},
                   {"mkdir -m 0755 theirs", "chown $O theirs"},
                   "theirs/tarvimo.prom",
                   "belongs to another user (uid 65534)"},
        // What the other user does in a folder of theirs: the folder root meant is now a link.
        FolderCase{{"SwappedForALink"},
                   {"mkdir -m 0755 theirs", "ln -s \"$V\" theirs/metrics", "chown -R -h $O theirs"},
                   "theirs/metrics/tarvimo.prom",
                   "belongs to another user (uid 65534)"},
        FolderCase{{"RootsFolderInAnotherUsers"},
                   {"mkdir -m 0755 theirs theirs/metrics", "chown $O theirs"},
                   "theirs/metrics/tarvimo.prom",
                   "belongs to another user (uid 65534)"},
        FolderCase{{"WritableByEveryone"},
                   {"mkdir -m 0777 open"},
                   "open/tarvimo.prom",
                   "can be changed by other users (mode 0777)"},
        FolderCase{{"WritableByTheGroup"},
                   {"mkdir -m 0775 shared"},
                   "shared/tarvimo.prom",
                   "can be changed by other users (mode 0775)"},
        FolderCase{{"StickyFolderHoldingTheFile"},
                   {"mkdir -m 1777 sticky"},
                   "sticky/tarvimo.prom",
                   "can be changed by other users (mode 1777)"},
        FolderCase{{"OwnFolderInAStickyOne"},
                   {"mkdir -m 1777 sticky", "mkdir -m 0755 sticky/own"},
                   "sticky/own/tarvimo.prom",
                   nullptr},
        FolderCase{
            {"OwnRelativeLink"}, {"mkdir -m 0755 real", "ln -s real link"}, "link/tarvimo.prom", nullptr},
        FolderCase{{"OwnAbsoluteLink"},
                   {"mkdir -m 0755 real", "ln -s \"$PWD/real\" link"},
                   "link/tarvimo.prom",
                   nullptr},
        FolderCase{{"AnotherUsersLinkInAStickyFolder"},
                   {"mkdir -m 1777 sticky", "ln -s \"$V\" sticky/metrics", "chown -h $O sticky/metrics"},
                   "sticky/metrics/tarvimo.prom",
                   "the link "},
        FolderCase{{"OwnLinkToAnotherUsersFolder"},
                   {"mkdir -m 0755 theirs", "chown $O theirs", "ln -s theirs link"},
                   "link/tarvimo.prom",
                   "belongs to another user (uid 65534)"}),
    tarvimo::testing::CaseName());

} // namespace
} // namespace tarvimo::usage
