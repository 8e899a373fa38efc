// The benchmark's namespace fixture and its yardsticks, against the real kernel where it lets us
// create namespaces, and the /proc/net/dev parser on texts of our own.
#include "VethNamespace.h"
#include "Yardsticks.h"
#include "base/UniqueFd.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <map>
#include <set>
#include <string>
#include <thread>

namespace tarvimo::bench {
namespace {

std::string UniqueName(const std::string& what) {
    return "tarvimo-bt-" + std::to_string(::getpid()) + "-" + what;
}

bool NamespaceExists(const std::string& name) {
    struct stat info;
    return ::stat(("/run/netns/" + name).c_str(), &info) == 0;
}

ino_t NetNamespaceOf(const char* path) {
    struct stat info;
    return ::stat(path, &info) == 0 ? info.st_ino : 0;
}

class KernelFixture : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "creating network namespaces needs root";
        try {
            NamedNamespace probe(UniqueName("probe"));
        } catch (const std::exception& e) {
            GTEST_SKIP() << "cannot create a network namespace: " << e.what();
        }
    }
};

// Sends `count` datagrams of `size` bytes over the namespace's loopback to a socket that takes them
// (to a closed port, every datagram would bring an ICMP error back over lo as well).
void SendOverLoopback(int count, std::size_t size) {
    UniqueFd receiver(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    UniqueFd sender(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(receiver && sender);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(target);
    ASSERT_EQ(::bind(receiver.get(), reinterpret_cast<const sockaddr*>(&target), sizeof(target)), 0);
    ASSERT_EQ(::getsockname(receiver.get(), reinterpret_cast<sockaddr*>(&target), &length), 0);
    const std::string payload(size, 'x');
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(::sendto(sender.get(), payload.data(), payload.size(), 0,
                           reinterpret_cast<const sockaddr*>(&target), sizeof(target)),
                  static_cast<ssize_t>(size));
}

TEST_F(KernelFixture, HoldsExactlyItsVethEndsAndLoopbackAndRemovesThemAfterwards) {
    const std::string name = UniqueName("count");
    const ino_t home = NetNamespaceOf("/proc/thread-self/ns/net");
    {
        VethNamespace fixture(name, 25);
        EXPECT_TRUE(NamespaceExists(name));
        EXPECT_TRUE(NamespaceExists(name + "-peers"));
        fixture.Enter();
        EXPECT_NE(NetNamespaceOf("/proc/thread-self/ns/net"), home);

        LinkDumpReader links;
        std::vector<CounterRow> rows;
        ASSERT_TRUE(links.Read(rows));
        std::set<std::string> names;
        for (const CounterRow& row : rows)
            names.insert(row.name);
        std::set<std::string> expected{"lo"};
        for (int i = 0; i < 25; ++i)
            expected.insert(VethNamespace::EndName(i));
        EXPECT_EQ(names, expected);
        EXPECT_EQ(rows.size(), expected.size());

        fixture.Leave();
        EXPECT_EQ(NetNamespaceOf("/proc/thread-self/ns/net"), home);
        fixture.Enter(); // the destructor must bring the thread home as well
    }
    EXPECT_EQ(NetNamespaceOf("/proc/thread-self/ns/net"), home);
    EXPECT_FALSE(NamespaceExists(name));
    EXPECT_FALSE(NamespaceExists(name + "-peers"));
}

TEST_F(KernelFixture, FailedConstructionRemovesWhatItHadCreatedAndLeavesOthersAlone) {
    // The measured namespace's name is taken, so construction fails after the peers' one exists.
    const std::string name = UniqueName("taken");
    NamedNamespace taken(name);
    EXPECT_THROW(VethNamespace(name, 3), std::runtime_error);
    EXPECT_FALSE(NamespaceExists(name + "-peers"));
    EXPECT_TRUE(NamespaceExists(name));
}

// Rows of the three readers, keyed by name (the statistics dump has indexes only, /proc names only).
struct Readings {
    std::vector<CounterRow> stats, links, proc;
};

bool ReadAll(Readings& r) {
    StatsDumpReader stats;
    LinkDumpReader links;
    ProcNetDevReader proc;
    std::vector<CounterRow> statsAgain;
    return stats.Read(r.stats) && links.Read(r.links) && proc.Read(r.proc) && stats.Read(statsAgain) &&
           statsAgain == r.stats; // nothing moved while the three read
}

TEST_F(KernelFixture, YardsticksAgreeRowByRowOverDumpsOfManyParts) {
    // 300 links fill several 32 KiB buffers for both dumps; the loopback traffic gives lo counters
    // that tell the receive and transmit columns apart from each other and from zero.
    VethNamespace fixture(UniqueName("agree"), 300);
    fixture.Enter();
    SendOverLoopback(7, 1000);

    Readings r;
    bool quiet = false;
    // Links that just came up send a few IPv6 packets of their own; wait for a still moment.
    for (int attempt = 0; attempt < 100 && !quiet; ++attempt) {
        quiet = ReadAll(r);
        if (!quiet)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(quiet);

    ASSERT_EQ(r.links.size(), 301u);
    std::map<std::uint32_t, const CounterRow*> byIndex;
    std::map<std::string, const CounterRow*> byName;
    for (const CounterRow& row : r.links) {
        byIndex[row.index] = &row;
        byName[row.name] = &row;
    }
    ASSERT_EQ(byIndex.size(), 301u);
    ASSERT_EQ(r.stats.size(), 301u);
    for (const CounterRow& row : r.stats) {
        ASSERT_TRUE(byIndex.count(row.index)) << row.index;
        EXPECT_EQ(row.inOctets, byIndex[row.index]->inOctets) << row.index;
        EXPECT_EQ(row.outOctets, byIndex[row.index]->outOctets) << row.index;
    }
    ASSERT_EQ(r.proc.size(), 301u);
    for (const CounterRow& row : r.proc) {
        ASSERT_TRUE(byName.count(row.name)) << row.name;
        EXPECT_EQ(row.inOctets, byName[row.name]->inOctets) << row.name;
        EXPECT_EQ(row.outOctets, byName[row.name]->outOctets) << row.name;
    }
    // 7 datagrams of 1000 bytes plus 28 bytes of IPv4 and UDP header each, both ways on lo.
    EXPECT_EQ(byName["lo"]->inOctets, 7u * 1028u);
    EXPECT_EQ(byName["lo"]->outOctets, 7u * 1028u);

    CounterTotals totals;
    ProcNetDevReader proc;
    ASSERT_TRUE(proc.Read(totals));
    EXPECT_EQ(totals.interfaces, 301u);
}

TEST_F(KernelFixture, ProcThreadSelfFollowsTheReadingThreadNotTheProcess) {
    // The benchmark may read from a thread other than the main one; /proc/net/dev would then show the
    // main thread's namespace.
    VethNamespace fixture(UniqueName("thread"), 4);
    auto counts = std::async(std::launch::async, [&] {
        fixture.Enter();
        CounterTotals own, process;
        ProcNetDevReader ownReader;
        ProcNetDevReader processReader("/proc/net/dev");
        const bool ok = ownReader.Read(own) && processReader.Read(process);
        fixture.Leave();
        return std::make_tuple(ok, own.interfaces, process.interfaces);
    });
    const auto [ok, own, process] = counts.get();
    ASSERT_TRUE(ok);
    EXPECT_EQ(own, 5u);
    CounterTotals home;
    ASSERT_TRUE(ProcNetDevReader("/proc/net/dev").Read(home));
    EXPECT_EQ(process, home.interfaces);
}

constexpr char kHeader[] =
    "Inter-|   Receive                                                |  Transmit\n"
    " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets "
    "errs drop fifo colls carrier compressed\n";

TEST(ProcNetDevParse, ReadsNameAndByteColumnsOrRejectsTheWholeText) {
    struct Case {
        const char* what;
        std::string body;
        bool ok;
        std::vector<CounterRow> rows;
    };
    const std::vector<Case> cases = {
        {"header only", "", true, {}},
        {"two rows",
         "    lo:    1028       1    0    0    0     0          0         0     2056       2    0    0    0  "
         "   0 "
         "      0          0\n"
         "  eth0: 18446744073709551615 9 0 0 0 0 0 0 42 1 0 0 0 0 0 0\n",
         true,
         {{0, "lo", 1028, 2056}, {0, "eth0", 18446744073709551615u, 42}}},
        {"a long name runs into the first number",
         "verylongname123:12345678901 1 0 0 0 0 0 0 5 1 0 0 0 0 0 0\n",
         true,
         {{0, "verylongname123", 12345678901u, 5}}},
        {"last line cut", "  eth0: 1 1 0 0 0 0 0 0 2 1 0 0 0 0 0 0", false, {}},
        {"a field missing", "  eth0: 1 1 0 0 0 0 0 0 2 1 0 0 0 0 0\n", false, {}},
        {"a field too many", "  eth0: 1 1 0 0 0 0 0 0 2 1 0 0 0 0 0 0 7\n", false, {}},
        {"no colon", "  eth0 1 1 0 0 0 0 0 0 2 1 0 0 0 0 0 0\n", false, {}},
        {"a negative field", "  eth0: -1 1 0 0 0 0 0 0 2 1 0 0 0 0 0 0\n", false, {}},
        {"a counter past 64 bits", "  eth0: 18446744073709551616 1 0 0 0 0 0 0 2 1 0 0 0 0 0 0\n", false, {}},
        {"no name", "  : 1 1 0 0 0 0 0 0 2 1 0 0 0 0 0 0\n", false, {}},
    };
    for (const Case& c : cases) {
        std::vector<CounterRow> rows;
        EXPECT_EQ(ParseProcNetDev(kHeader + c.body, rows), c.ok) << c.what;
        if (c.ok) {
            EXPECT_EQ(rows, c.rows) << c.what;
        }
    }
    std::vector<CounterRow> rows;
    EXPECT_FALSE(ParseProcNetDev("Inter-|   Receive\n", rows)) << "header cut";
}

} // namespace
} // namespace tarvimo::bench
