// The recorder against the real kernel: a driver program counts a veth pair in network namespaces of
// the test's own, is killed with SIGKILL at random moments and started again while traffic flows and
// while it is down, and is finally stopped with SIGTERM. The ledger must then hold exactly what the
// kernel counted on that interface since the first start. A table of rows renames the interface away
// and back and deletes and makes the pair again, with the driver running (between two of its cycles
// too), stopped and killed; each ends with the ledger holding, over all names and name by name, what
// the kernel counted while the history was on, as iproute2 reads it. The program itself, `tarvimo
// --record`, is held to the same sum across SIGKILL and SIGTERM.
#include "tests/support/LedgerTestSupport.h"

#include "settings/Settings.h"
#include "tests/support/CaseNames.h"
#include "tests/support/NetNamespace.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace tarvimo::usage {
namespace {

using namespace std::chrono_literals;
using tarvimo::testing::CommandResult;
using tarvimo::testing::OpenUdpEnds;
using tarvimo::testing::QuietVethPair;
using tarvimo::testing::Shell;
using tarvimo::testing::UdpAddress;
using tarvimo::testing::UniqueFd;
using testing::TempDir;

constexpr std::uint16_t kPort = 47731;
constexpr char kVeth[] = "tvl"; // the near end's name, with the process id after it

// A link of a network namespace with the octets the kernel counted on it.
struct KernelLink {
    std::string name;
    Amount counters;
    bool operator==(const KernelLink&) const = default;
};
using KernelLinks = std::map<std::uint32_t, KernelLink>; // by index

void PrintTo(const KernelLink& link, std::ostream* out) {
    *out << link.name << " ";
    PrintTo(link.counters, out);
}

// The links of namespace `space` as iproute2 shows them (`ip -s -j link`): its JSON, the 64-bit counters.
KernelLinks ReadKernelLinks(const std::string& space) {
    const CommandResult listed = Shell("ip -n " + space + " -s -j link show");
    KernelLinks links;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(listed.output), &error);
    if (listed.status != 0 || !document.isArray()) {
        ADD_FAILURE() << "ip -s -j link: " << listed.output << error.errorString().toStdString();
        return links;
    }
    const auto bytes = [](const QJsonObject& stats, const QString& way) {
        return static_cast<std::uint64_t>(
            stats.value(way).toObject().value(QStringLiteral("bytes")).toInteger());
    };
    for (const QJsonValue& value : document.array()) {
        const QJsonObject link = value.toObject();
        const QJsonObject stats = link.value(QStringLiteral("stats64")).toObject();
        links[static_cast<std::uint32_t>(link.value(QStringLiteral("ifindex")).toInteger())] = {
            link.value(QStringLiteral("ifname")).toString().toStdString(),
            {bytes(stats, QStringLiteral("rx")), bytes(stats, QStringLiteral("tx"))}};
    }
    return links;
}

class KernelLedger : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto failure = pair_.Create()) {
            if (failure->unsupported)
                GTEST_SKIP() << failure->message;
            FAIL() << failure->message;
        }
        const std::optional<std::string> notOpen =
            OpenUdpEnds(pair_, UdpAddress("198.18.78.7", kPort), sender_, receiver_);
        ASSERT_FALSE(notOpen) << *notOpen;
    }

    void TearDown() override {
        if (driver_ > 0) {
            ::kill(driver_, SIGKILL);
            ::waitpid(driver_, nullptr, 0);
        }
    }

    // Sends `count` datagrams of random sizes, each way, and waits until each has arrived.
    void Traffic(int count) {
        const sockaddr_in to = UdpAddress("198.18.78.7", kPort);
        for (int i = 0; i < count; ++i) {
            const std::vector<char> payload(std::uniform_int_distribution<std::size_t>(1, 1400)(random_),
                                            'L');
            ASSERT_EQ(sendto(sender_.get(), payload.data(), payload.size(), 0,
                             reinterpret_cast<const sockaddr*>(&to), sizeof to),
                      static_cast<ssize_t>(payload.size()));
            char buffer[1500];
            sockaddr_in from{};
            socklen_t fromSize = sizeof from;
            ASSERT_EQ(recvfrom(receiver_.get(), buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from),
                               &fromSize),
                      static_cast<ssize_t>(payload.size()));
            // And back, so that both counters move.
            ASSERT_EQ(sendto(receiver_.get(), buffer, payload.size() / 2 + 1, 0,
                             reinterpret_cast<const sockaddr*>(&from), fromSize),
                      static_cast<ssize_t>(payload.size() / 2 + 1));
        }
    }

    Amount KernelCounters() {
        for (const auto& [index, link] : ReadKernelLinks(near_))
            if (link.name == veth_)
                return link.counters;
        ADD_FAILURE() << veth_ << " is not in " << near_;
        return {};
    }

    // Starts the driver with a cycle every `cycleMs` and a write every `writeMs`.
    void StartDriver(const char* cycleMs = "100", const char* writeMs = "500") {
        const std::string driver = TARVIMO_LEDGER_DRIVER;
        std::vector<std::string> args{"ip", "netns", "exec", near_, driver, path_, cycleMs, writeMs};
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        ASSERT_EQ(posix_spawnp(&driver_, "ip", nullptr, nullptr, argv.data(), environ), 0);
    }

    void KillDriver(int signal, int expectedStatus) {
        ASSERT_EQ(::kill(driver_, signal), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(driver_, &status, 0), driver_);
        driver_ = 0;
        if (signal == SIGKILL)
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        else
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == expectedStatus) << status;
    }

    // Waits until the ledger holds a baseline for the veth: the driver has written once.
    bool WaitForBaseline() {
        for (int tries = 0; tries < 100; ++tries) {
            LedgerView view = OpenLedgerView(path_);
            if (view.store != nullptr) {
                try {
                    if (view.store->Baselines().count(veth_) != 0)
                        return true;
                } catch (const sqlite::Error&) {
                }
            }
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    QuietVethPair pair_{{"tvlnear", kVeth, "02:78:00:00:00:0a", {"198.18.78.9/24"}},
                        {"tvlfar", "ptvl", "02:78:00:00:00:0b", {"198.18.78.7/24"}}};
    const std::string& near_ = pair_.Near().space;
    const std::string& far_ = pair_.Far().space;
    const std::string& veth_ = pair_.Near().link;
    UniqueFd sender_, receiver_;
    TempDir dir_;
    std::string path_ = dir_ / "usage.sqlite3";
    pid_t driver_ = 0;
    std::mt19937 random_{std::random_device{}()};
};

TEST_F(KernelLedger, KillsRestartsAndTrafficWhileClosedAddUpToWhatTheKernelCounted) {
    const Amount start = KernelCounters();
    StartDriver();
    ASSERT_TRUE(WaitForBaseline());

    for (int round = 0; round < 6; ++round) {
        Traffic(std::uniform_int_distribution<int>(5, 40)(random_));
        std::this_thread::sleep_for(
            std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 700)(random_)));
        Traffic(std::uniform_int_distribution<int>(0, 20)(random_));
        KillDriver(SIGKILL, 0);
        Traffic(std::uniform_int_distribution<int>(1, 30)(random_)); // while nobody counts
        StartDriver();
        // Sometimes killed again before it has even looked at the interfaces.
        if (round % 3 == 2) {
            std::this_thread::sleep_for(
                std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 60)(random_)));
            KillDriver(SIGKILL, 0);
            StartDriver();
        }
    }
    Traffic(10);
    std::this_thread::sleep_for(200ms);
    Traffic(10);
    KillDriver(SIGTERM, 0);

    const Amount end = KernelCounters();
    ASSERT_GT(end.rx, start.rx);
    ASSERT_GT(end.tx, start.tx);
    EXPECT_EQ(testing::StoredTotal(path_, veth_), (Amount{end.rx - start.rx, end.tx - start.tx}));
}

// `tarvimo --record` with a home of the test's own where the history is switched on: the ledger is
// $XDG_STATE_HOME/tarvimo/usage.sqlite3.
class RecordProgram : public KernelLedger {
protected:
    RecordProgram() { path_ = dir_ / "tarvimo/usage.sqlite3"; }

    void StartRecord() {
        std::vector<std::string> args{"ip", "netns", "exec", near_, TARVIMO_PROGRAM, "--record"};
        std::vector<std::string> variables{"HOME=" + dir_.Path(), "XDG_STATE_HOME=" + dir_.Path(),
                                           "XDG_CONFIG_HOME=" + dir_.Path() + "/config"};
        for (char** variable = environ; *variable != nullptr; ++variable) {
            const std::string_view each = *variable;
            if (each.starts_with("PATH=") || each.starts_with("ASAN_") || each.starts_with("LSAN_") ||
                each.starts_with("UBSAN_"))
                variables.emplace_back(each);
        }
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& variable : variables)
            envp.push_back(variable.data());
        envp.push_back(nullptr);
        ASSERT_EQ(posix_spawnp(&driver_, "ip", nullptr, nullptr, argv.data(), envp.data()), 0);
    }

    // Waits until the ledger's baseline for the veth is at `counters`: the program has seen them.
    bool WaitForBaselineAt(Amount counters) {
        for (int tries = 0; tries < 100; ++tries) {
            LedgerView view = OpenLedgerView(path_);
            if (view.store != nullptr) {
                try {
                    const auto baselines = view.store->Baselines();
                    const auto found = baselines.find(veth_);
                    if (found != baselines.end() && found->second.rx == counters.rx &&
                        found->second.tx == counters.tx)
                        return true;
                } catch (const sqlite::Error&) {
                }
            }
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
};

TEST_F(RecordProgram, KilledRestartedAndStoppedHoldsWhatTheKernelCounted) {
    std::filesystem::create_directories(dir_ / "config/tarvimo");
    std::ofstream(dir_ / "config/tarvimo/tarvimo.conf") << "[History]\nKeepUsage=true\n";
    const Amount start = KernelCounters();
    ASSERT_NO_FATAL_FAILURE(StartRecord());
    ASSERT_TRUE(WaitForBaselineAt(start)) << "tarvimo --record wrote no baseline";

    for (int round = 0; round < 2; ++round) {
        Traffic(std::uniform_int_distribution<int>(5, 40)(random_));
        // A second or two of cycles, none of which writes: the next write is a minute away.
        std::this_thread::sleep_for(
            std::chrono::milliseconds(std::uniform_int_distribution<int>(1000, 2000)(random_)));
        Traffic(std::uniform_int_distribution<int>(0, 20)(random_));
        KillDriver(SIGKILL, 0);
        Traffic(std::uniform_int_distribution<int>(1, 30)(random_)); // while nobody counts
        const Amount restart = KernelCounters();
        ASSERT_NO_FATAL_FAILURE(StartRecord());
        // Its first cycle credits the time it was down and writes at once.
        ASSERT_TRUE(WaitForBaselineAt(restart)) << "the restarted program wrote no baseline";
    }
    Traffic(10);
    std::this_thread::sleep_for(1500ms);
    Traffic(10);
    KillDriver(SIGTERM, 0);

    const Amount end = KernelCounters();
    ASSERT_GT(end.rx, start.rx);
    ASSERT_GT(end.tx, start.tx);
    EXPECT_EQ(testing::StoredTotal(path_, veth_), (Amount{end.rx - start.rx, end.tx - start.tx}));
}

enum class Step {
    Start,      // the driver starts: its first write holds all the links at their counters
    Stop,       // SIGTERM: a last cycle and write
    Kill,       // SIGKILL: what came after its last write is credited at the next start
    Send,       // datagrams both ways, counted or not
    Settle,     // the running driver has written the counters as they are now
    Pause,      // SIGSTOP: the driver between two cycles for as long as the next steps take
    Resume,     // SIGCONT
    RenameAway, // the near end renamed (down, new name, up)
    RenameBack,
    Recreate,  // the pair deleted and made again: the same names under new indexes, counters from zero
    DeleteLog, // the ledger's log (PATH-wal) removed under the running driver
};

struct ScenarioCase : tarvimo::testing::NamedCase {
    std::vector<Step> steps;
};

class KernelLedgerScenario : public KernelLedger, public ::testing::WithParamInterface<ScenarioCase> {
protected:
    void Run(Step step) {
        switch (step) {
        case Step::Start:
            if (!started_)
                observed_ = ReadKernelLinks(near_); // a new ledger counts from its first cycle
            started_ = true;
            ASSERT_NO_FATAL_FAILURE(StartDriver("50", "250"));
            return CatchUp();
        case Step::Stop:
            ASSERT_NO_FATAL_FAILURE(KillDriver(SIGTERM, 0));
            return CatchUp();
        case Step::Kill:
            return KillDriver(SIGKILL, 0);
        case Step::Send:
            seenBeforeCatchUp_ = seenBeforeCatchUp_ || driver_ > 0;
            return Traffic(std::uniform_int_distribution<int>(5, 30)(random_));
        case Step::Settle:
            ASSERT_GT(driver_, 0) << "nothing writes the ledger";
            ASSERT_FALSE(paused_) << "the driver is paused";
            return CatchUp();
        case Step::Pause:
        case Step::Resume:
            paused_ = step == Step::Pause;
            ASSERT_EQ(::kill(driver_, paused_ ? SIGSTOP : SIGCONT), 0);
            return;
        case Step::RenameAway:
        case Step::RenameBack: {
            // Traffic that a running driver saw before the rename is under the old name or the new one,
            // as its cycles fell.
            namesExact_ = namesExact_ && !seenBeforeCatchUp_;
            const std::optional<std::string> failed =
                pair_.RenameNear(step == Step::RenameAway ? "tvlaway" : kVeth);
            ASSERT_FALSE(failed) << *failed;
            return;
        }
        case Step::DeleteLog:
            ASSERT_EQ(::unlink((path_ + "-wal").c_str()), 0) << std::strerror(errno);
            return;
        case Step::Recreate: {
            // What a deleted device carried after the ledger last held its counters cannot be counted:
            // a row must leave it idle first.
            for (const auto& [index, link] : ReadKernelLinks(near_))
                ASSERT_EQ(link.counters, Observed(index)) << link.name << " is not idle";
            std::optional<std::string> failed = pair_.DeleteLink();
            ASSERT_FALSE(failed) << *failed;
            failed = pair_.MakeLink();
            ASSERT_FALSE(failed) << *failed;
            const KernelLinks remade = ReadKernelLinks(near_);
            const auto made = std::find_if(remade.begin(), remade.end(),
                                           [&](const auto& link) { return link.second.name == veth_; });
            ASSERT_NE(made, remade.end());
            ASSERT_EQ(observed_.count(made->first), 0U) << veth_ << " made again under its old index";
            return;
        }
        }
    }

    // Waits until the ledger holds every link of the near namespace at its counters under its present
    // name and index, then credits what each moved since the last catch-up to that name (a link made
    // since, from zero).
    void CatchUp() {
        const KernelLinks now = ReadKernelLinks(near_);
        const std::string bootId = settings::ReadBootId();
        const auto holds = [&] {
            LedgerView view = OpenLedgerView(path_);
            if (view.store == nullptr)
                return false;
            try {
                const std::map<std::string, Baseline> baselines = view.store->Baselines();
                return std::all_of(now.begin(), now.end(), [&](const auto& link) {
                    const auto found = baselines.find(link.second.name);
                    return found != baselines.end() && found->second.bootId == bootId &&
                           found->second.ifIndex == link.first &&
                           found->second.rx == link.second.counters.rx &&
                           found->second.tx == link.second.counters.tx;
                });
            } catch (const sqlite::Error&) {
                return false;
            }
        };
        int tries = 0;
        for (; !holds() && tries < 250; ++tries)
            std::this_thread::sleep_for(20ms);
        ASSERT_LT(tries, 250) << "the ledger never held the counters of " << ::testing::PrintToString(now);
        for (const auto& [index, link] : now) {
            const Amount from = Observed(index);
            counted_[link.name] += Amount{link.counters.rx - from.rx, link.counters.tx - from.tx};
        }
        observed_ = now;
        seenBeforeCatchUp_ = false;
    }

    // The counters of link `index` as the ledger last held them; zero for a link made since.
    Amount Observed(std::uint32_t index) const {
        const auto found = observed_.find(index);
        return found != observed_.end() ? found->second.counters : Amount{};
    }

    KernelLinks observed_; // the links as the ledger last held them
    // What the kernel counted while the history was on, by the name the ledger credits it to.
    std::map<std::string, Amount> counted_;
    bool started_ = false;
    bool paused_ = false;
    bool seenBeforeCatchUp_ = false; // traffic since the last catch-up that a running driver may have seen
    bool namesExact_ = true;         // the ledger's split between the names is known
};

TEST_P(KernelLedgerScenario, EndsWithTheLedgerHoldingWhatTheKernelCountedUnderEachName) {
    for (const Step step : GetParam().steps)
        ASSERT_NO_FATAL_FAILURE(Run(step));
    ASSERT_EQ(driver_, 0) << "a row ends with the driver stopped";

    std::map<std::string, Amount> expected;
    Amount expectedTotal;
    for (const auto& [name, amount] : counted_)
        if (amount.Total() != 0) {
            expected[name] = amount;
            expectedTotal += amount;
        }
    ASSERT_GT(expected.size(), 0U);
    LedgerView view = OpenLedgerView(path_);
    ASSERT_NE(view.store, nullptr) << view.status.text;
    const InterfaceTotal total = view.store->Total("");
    EXPECT_EQ((Amount{total.rx, total.tx}), expectedTotal);
    if (namesExact_) {
        std::map<std::string, Amount> stored;
        for (const InterfaceTotal& each : view.store->Totals())
            stored[each.name] = {each.rx, each.tx};
        EXPECT_EQ(stored, expected);
    }
}

using enum Step;

INSTANTIATE_TEST_SUITE_P(
    KernelRows, KernelLedgerScenario,
    ::testing::Values(
        ScenarioCase{{"RenamedAwayAndBackWhileRunning"},
                     {Start, Send, Settle, RenameAway, Send, Settle, RenameBack, Send, Stop}},
        ScenarioCase{{"RenamedAwayAndBackBetweenTwoCycles"},
                     {Start, Send, Settle, Pause, RenameAway, Send, Resume, Settle, Pause, RenameBack, Send,
                      Resume, Send, Stop}},
        ScenarioCase{
            {"RenamedAwayAndBackWhileStopped"},
            {Start, Send, Stop, RenameAway, Send, Start, Send, Stop, RenameBack, Send, Start, Send, Stop}},
        ScenarioCase{{"RenamedAwayAndBackWhileKilled"},
                     {Start, Send, Settle, Kill, RenameAway, Send, Start, Send, Settle, Kill, RenameBack,
                      Send, Start, Send, Stop}},
        ScenarioCase{{"RenamedAwayAndBackWhileKilledAmidTraffic"},
                     {Start, Send, Kill, RenameAway, Send, Start, Send, Kill, RenameBack, Send, Start, Stop}},
        ScenarioCase{{"RenamedAwayAndBackInOneClosedSpell"},
                     {Start, Send, Stop, RenameAway, Send, RenameBack, Send, Start, Send, Stop}},
        ScenarioCase{{"RecreatedWhileRunning"}, {Start, Send, Settle, Recreate, Send, Settle, Send, Stop}},
        ScenarioCase{{"RecreatedBetweenTwoCycles"},
                     {Start, Send, Settle, Pause, Recreate, Send, Resume, Settle, Send, Stop}},
        ScenarioCase{{"RecreatedWhileStopped"}, {Start, Send, Stop, Recreate, Send, Start, Send, Stop}},
        ScenarioCase{{"RecreatedWhileKilled"},
                     {Start, Send, Settle, Kill, Recreate, Send, Start, Send, Stop}},
        ScenarioCase{{"LogRemovedWhileRunningThenKilled"},
                     {Start, Send, Settle, DeleteLog, Send, Settle, Send, Kill, Send, Start, Send, Stop}},
        ScenarioCase{{"LogRemovedAmidTrafficThenKilled"},
                     {Start, Send, Settle, Send, DeleteLog, Send, Kill, Start, Send, Stop}}),
    tarvimo::testing::CaseName());

} // namespace
} // namespace tarvimo::usage
