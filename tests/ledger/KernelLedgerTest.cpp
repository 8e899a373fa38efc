// The recorder against the real kernel: a driver program counts a veth pair in network namespaces of
// the test's own, is killed with SIGKILL at random moments and started again while traffic flows and
// while it is down, and is finally stopped with SIGTERM. The ledger must then hold exactly what the
// kernel counted on that interface since the first start, as iproute2 reads it.
#include "LedgerTestSupport.h"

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
#include <chrono>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tarvimo::ledger {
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

// A link of a network namespace with the octets the kernel counted on it.
struct KernelLink {
    std::string name;
    Amount counters;
};
using KernelLinks = std::map<std::uint32_t, KernelLink>; // by index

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
            OpenUdpEnds(pair_, UdpAddress("10.78.0.7", kPort), sender_, receiver_);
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
        const sockaddr_in to = UdpAddress("10.78.0.7", kPort);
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

    void StartDriver() {
        const std::string driver = TARVIMO_LEDGER_DRIVER;
        std::vector<std::string> args{"ip", "netns", "exec", near_, driver, path_, "100", "500"};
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
            if (view.Store != nullptr) {
                try {
                    if (view.Store->Baselines().count(veth_) != 0)
                        return true;
                } catch (const sqlite::Error&) {
                }
            }
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    QuietVethPair pair_{{"tvlnear", "tvl", "02:78:00:00:00:0a", {"10.78.0.9/24"}},
                        {"tvlfar", "ptvl", "02:78:00:00:00:0b", {"10.78.0.7/24"}}};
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
    ASSERT_GT(end.Rx, start.Rx);
    ASSERT_GT(end.Tx, start.Tx);
    EXPECT_EQ(testing::StoredTotal(path_, veth_), (Amount{end.Rx - start.Rx, end.Tx - start.Tx}));
}

} // namespace
} // namespace tarvimo::ledger
