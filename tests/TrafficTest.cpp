#include "tests/support/ScriptedInterfaceSource.h"
#include "traffic/TrafficUnit.h"

#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace tarvimo {
namespace {

using namespace std::chrono_literals;
using testing::Ipv4;
using testing::MakeIfRow;
using testing::RowSpec;
using testing::ScriptedInterfaceSource;

constexpr std::uint64_t k2p32 = 1ull << 32;

TEST(CounterDelta, DistinguishesWrapsFromRestarts) {
    constexpr auto kB32 = CounterWidth::Bits32;
    constexpr auto kB64 = CounterWidth::Bits64;
    const struct {
        std::uint64_t previous, current, speed;
        CounterWidth width;
        std::uint64_t delta;
        const char* why;
    } cases[] = {
        {1000, 1500, 0, kB32, 500, "plain increase"},
        {1000, 1500, 0, kB64, 500, "plain increase, 64 bits"},
        {4'294'967'000u, 704, 0, kB32, 1000, "32-bit wrap, speed unknown"},
        {4'294'967'000u, 704, 100'000'000, kB32, 1000, "32-bit wrap well within the link"},
        {4'294'967'295u, 0, 0, kB32, 1, "wrap by one"},
        {3'000'000'000u, 5, 100'000'000, kB32, 5, "a 'wrap' of 1.3 GB on a 100 Mb/s link is a restart"},
        {3'000'000'000u, 5, 0, kB32, k2p32 - 3'000'000'000u + 5, "speed unknown: taken as a wrap"},
        {100, 50, 0, kB32, k2p32 - 50, "32 bits, speed unknown: even a small step down is a wrap"},
        {k2p32 + 10, 7, 0, kB32, 7, "a value past 32 bits went down: restart"},
        {4'000'000'000u, 4'000'000'000u, 0, kB32, 0, "no traffic"},
        // The bound is inclusive: exactly twice a second's worth at 8 Mb/s (2 MB) is still a wrap.
        {k2p32 - 1'000'000, 1'000'000, 8'000'000, kB32, 2'000'000, "exactly twice a second"},
        {k2p32 - 1'000'000, 1'000'001, 8'000'000, kB32, 1'000'001, "just over twice a second"},
        // 64-bit counters never wrap: every decrease is a restart, whatever the link's speed.
        {100, 50, 0, kB64, 50, "loopback or veth restarted: no phantom burst"},
        {4'294'967'000u, 704, 0, kB64, 704, "what would be a 32-bit wrap"},
        {4'294'967'000u, 704, 100'000'000, kB64, 704, "what would be a wrap within the link"},
        {k2p32 + 10, 7, 0, kB64, 7, "64-bit counter went down: restart"},
        {~0ull, 3, 400'000'000'000, kB64, 3, "never a burst near 2^64"},
        {~0ull - 5, ~0ull, 0, kB64, 5, "near the top, going up"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CounterDelta(c.previous, c.current, c.speed, c.width), c.delta) << c.why;
}

// A record built from one row, with the clock pinned so tests can see every stamp.
class TrafficTest : public ::testing::Test {
protected:
    TimePoint now_ = TimePoint{} + 1'700'000'000s;
    ScriptedInterfaceSource source_;

    std::unique_ptr<TTraffic> Make(const RowSpec& wanted, const TTrafficNotify& onCreated = {}) {
        return std::make_unique<TTraffic>(MakeIfRow(wanted), onCreated, source_, [this] { return now_; });
    }
};

TEST_F(TrafficTest, ConstructionTakesTheRowAndCallsTheHandlerLast) {
    source_.addrTable = TMibIPAddrArray{{Ipv4(198, 18, 0, 5), 4}, {Ipv4(198, 19, 1, 10), 4}};
    int calls = 0;
    auto record = Make({.index = 4,
                        .in = 111,
                        .out = 222,
                        .speed = 10'000'000'000,
                        .descr = "  \teth0 - Intel  \x01",
                        .mac = {0x02, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}},
                       [&](TTraffic& t) {
                           ++calls;
                           EXPECT_EQ(t.AddrCaption(), "198. 18.  0.  5");
                           EXPECT_EQ(t.HwAddrText(), "02-1A-2B-3C-4D-5E");
                           EXPECT_EQ(t.AdapterDescr(), "eth0 - Intel");
                           EXPECT_EQ(t.IfIndex(), 4u);
                           EXPECT_EQ(t.RxPrevOctets(), 111u);
                           EXPECT_EQ(t.TxPrevOctets(), 222u);
                           EXPECT_EQ(t.LinkSpeed(), 10'000'000'000u);
                           EXPECT_EQ(t.ResetStamp(), now_);
                           EXPECT_TRUE(t.IsRunning());
                           EXPECT_TRUE(t.IsConnected());
                           EXPECT_FALSE(t.SeenThisCycle);
                           EXPECT_FALSE(t.OnFrozen);
                           EXPECT_EQ(t.RxLast() + t.RxSum() + t.RxMax() + t.RxMean() + t.TxLast() +
                                         t.TxSum() + t.TxMax() + t.TxMean(),
                                     0u);
                           EXPECT_EQ(t.SampleTicks(), 0u);
                       });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(source_.addrReads, 1);
}

TEST_F(TrafficTest, DescriptionKeepsInnerBytesAndHonoursItsLength) {
    MIB_IFROW row = MakeIfRow({.index = 1});
    const char bytes[] = "\0 a\0b \0";
    std::memcpy(row.bDescr, bytes, sizeof bytes);
    const struct {
        std::uint32_t descrLen;
        std::string text;
    } cases[] = {
        {0, ""},
        {1, ""},
        {3, ""},
        {4, "a"},
        {5, "a"},
        {6, std::string("a\0b", 3)},
        {8, std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        row.dwDescrLen = c.descrLen;
        TTraffic record(row, {}, source_);
        EXPECT_EQ(record.AdapterDescr(), c.text) << "dwDescrLen " << c.descrLen;
    }
    // A length beyond the field reads no further than its 256 bytes.
    std::memset(row.bDescr, 'x', sizeof row.bDescr);
    row.dwDescrLen = 100000;
    EXPECT_EQ(TTraffic(row, {}, source_).AdapterDescr(), std::string(256, 'x'));
}

TEST_F(TrafficTest, NoAddressRowGivesAnEmptyCaption) {
    source_.addrTable = TMibIPAddrArray{{Ipv4(198, 18, 0, 5), 8}};
    EXPECT_EQ(Make({.index = 4})->AddrCaption(), "");
}

TEST_F(TrafficTest, SamplesAccumulateAndAverageOverBusySamples) {
    auto r = Make({.index = 1, .in = 0, .out = 0});
    r->Sample(1000, 0, 1);
    r->Sample(1000, 500, 2);
    r->Sample(4000, 500, 3);
    EXPECT_EQ(r->RxLast(), 3000u);
    EXPECT_EQ(r->RxSum(), 4000u);
    EXPECT_EQ(r->RxMax(), 3000u);
    EXPECT_EQ(r->RxBusyTicks(), 2u);
    EXPECT_EQ(r->RxMean(), 2000u);
    EXPECT_EQ(r->TxLast(), 0u);
    EXPECT_EQ(r->TxSum(), 500u);
    EXPECT_EQ(r->TxBusyTicks(), 1u);
    EXPECT_EQ(r->TxMean(), 500u);
    EXPECT_EQ(r->SampleTicks(), 3u);
    EXPECT_EQ(r->LinkSpeed(), 3u);

    auto rounding = Make({.index = 2});
    rounding->Sample(1000, 0, 0);
    rounding->Sample(2001, 0, 0);
    EXPECT_EQ(rounding->RxMean(), 1000u) << "rounded down";

    auto quiet = Make({.index = 3, .in = 50});
    quiet->Sample(50, 0, 0);
    EXPECT_EQ(quiet->RxLast(), 0u);
    EXPECT_EQ(quiet->RxBusyTicks(), 0u);
    EXPECT_EQ(quiet->RxMean(), 0u);
}

TEST_F(TrafficTest, TotalsAndPeaksAre64Bit) {
    auto r = Make({.index = 1, .in = 0, .speed = 100'000'000'000});
    const std::uint64_t fiveGiB = 5ull << 30;
    r->Sample(fiveGiB, 0, 100'000'000'000);
    r->Sample(2 * fiveGiB, 0, 100'000'000'000);
    EXPECT_EQ(r->RxLast(), fiveGiB);
    EXPECT_EQ(r->RxMax(), fiveGiB);
    EXPECT_EQ(r->RxSum(), 2 * fiveGiB);
    EXPECT_EQ(r->RxMean(), fiveGiB);
    EXPECT_EQ(r->LinkSpeed(), 100'000'000'000u);
}

TEST_F(TrafficTest, WrapCountsTheIntervalAndRestartNeverPoisonsThePeak) {
    source_.countersWidth = CounterWidth::Bits32;
    auto r = Make({.index = 1, .in = 4'294'967'000u, .out = 10'000'000'000});
    EXPECT_EQ(r->CountersWidth(), CounterWidth::Bits32);
    r->Sample(704, 600, 0);
    EXPECT_EQ(r->RxLast(), 1000u);
    EXPECT_EQ(r->TxLast(), 600u) << "a counter past 32 bits that went down restarted";
    EXPECT_EQ(r->TxMax(), 600u);
    EXPECT_EQ(r->TxSum(), 600u);
    r->Sample(704 + 10, 600 + 20, 0);
    EXPECT_EQ(r->RxLast(), 10u);
    EXPECT_EQ(r->TxLast(), 20u) << "the baseline follows the restarted counter";
}

// Loopback, veth and links that are down report no speed. With 64-bit counters a step down there is a
// restart, never a 4 GiB burst that would stay in the peak and the total.
TEST_F(TrafficTest, SixtyFourBitCountersThatGoDownRestartEvenWithoutASpeed) {
    auto r = Make({.index = 1, .in = 100, .out = 100});
    EXPECT_EQ(r->CountersWidth(), CounterWidth::Bits64);
    r->Sample(50, 40, 0);
    EXPECT_EQ(r->RxLast(), 50u);
    EXPECT_EQ(r->TxLast(), 40u);
    EXPECT_EQ(r->RxMax(), 50u);
    EXPECT_EQ(r->RxSum(), 50u);
    r->Sample(60, 40, 0);
    EXPECT_EQ(r->RxLast(), 10u);
    EXPECT_EQ(r->RxSum(), 60u);
}

TEST_F(TrafficTest, FrozenRecordCountsOnlyTicksAndCatchesUpAfterUnfreeze) {
    auto r = Make({.index = 1, .in = 9000, .speed = 100});
    r->Sample(10'000, 0, 100);
    const auto sumBefore = r->RxSum();
    r->Freeze();
    for (std::uint64_t counter : {11'000, 12'000, 13'000})
        r->Sample(counter, 0, 999);
    EXPECT_EQ(r->SampleTicks(), 4u);
    EXPECT_EQ(r->RxSum(), sumBefore);
    EXPECT_EQ(r->RxLast(), 1000u);
    EXPECT_EQ(r->RxPrevOctets(), 10'000u);
    EXPECT_EQ(r->LinkSpeed(), 100u) << "speed is taken only by running samples";
    r->Unfreeze();
    r->Sample(14'000, 0, 100);
    EXPECT_EQ(r->RxLast(), 4000u);
    EXPECT_EQ(r->RxSum(), sumBefore + 4000);
    EXPECT_EQ(r->RxBusyTicks(), 2u);
    EXPECT_EQ(r->RxMax(), 4000u);
    EXPECT_EQ(r->SampleTicks(), 5u);
}

TEST_F(TrafficTest, ResetClearsFiguresAndAveragesButKeepsBaselinesAndState) {
    auto r = Make({.index = 1, .in = 0, .out = 0});
    r->Sample(5000, 7000, 10);
    now_ += 1h;
    r->ResetCounters();
    EXPECT_EQ(r->ResetStamp(), now_);
    EXPECT_EQ(r->RxSum() + r->RxMax() + r->RxLast() + r->TxSum() + r->TxMax() + r->TxLast(), 0u);
    EXPECT_EQ(r->RxBusyTicks() + r->TxBusyTicks() + r->SampleTicks(), 0u);
    EXPECT_EQ(r->RxMean(), 0u) << "a cleared record never shows an old average";
    EXPECT_EQ(r->TxMean(), 0u);
    EXPECT_EQ(r->RxPrevOctets(), 5000u);
    EXPECT_TRUE(r->IsRunning());
    EXPECT_EQ(r->LinkSpeed(), 10u);

    r->Sample(5800, 7000, 10);
    EXPECT_EQ(r->RxLast(), 800u);
    EXPECT_EQ(r->RxSum(), 800u);
    EXPECT_EQ(r->RxMax(), 800u);
    EXPECT_EQ(r->RxBusyTicks(), 1u);
    EXPECT_EQ(r->RxMean(), 800u);
    EXPECT_EQ(r->SampleTicks(), 1u);

    r->Freeze();
    r->ResetCounters();
    EXPECT_FALSE(r->IsRunning()) << "reset keeps a frozen record frozen";
}

TEST_F(TrafficTest, EventsFollowTheStateChange) {
    auto r = Make({.index = 1});
    std::vector<std::string> log;
    r->OnFrozen = [&](TTraffic& t) {
        log.push_back(t.IsRunning() ? "frozen?running" : "frozen");
    };
    r->OnUnfrozen = [&](TTraffic& t) {
        log.push_back(t.IsRunning() ? "unfrozen" : "unfrozen?stopped");
    };
    r->Freeze();
    r->Freeze();
    r->Unfreeze();
    r->Unfreeze();
    EXPECT_EQ(log, (std::vector<std::string>{"frozen", "frozen", "unfrozen", "unfrozen"}));

    log.clear();
    r->SetDisconnected();
    EXPECT_TRUE(log.empty()) << "disconnecting raises nothing";
    EXPECT_FALSE(r->IsConnected());
    EXPECT_FALSE(r->IsRunning());
    r->Sample(1'000'000, 1'000'000, 5);
    EXPECT_EQ(r->SampleTicks(), 1u);
    EXPECT_EQ(r->RxLast(), 0u);
    r->SetDisconnected();
    EXPECT_FALSE(r->IsConnected());

    auto unbound = Make({.index = 2});
    unbound->Freeze();
    EXPECT_FALSE(unbound->IsRunning());
}

TEST_F(TrafficTest, ElapsedTextAndDescribeState) {
    const struct {
        std::uint32_t ticks;
        const char* text;
    } cases[] = {{0, "00:00:00"},      {59, "00:00:59"},      {61, "00:01:01"},      {3661, "01:01:01"},
                 {86'400, "24:00:00"}, {359'999, "99:59:59"}, {360'000, "100:00:00"}};
    for (const auto& c : cases) {
        auto r = Make({.index = 1});
        r->Freeze(); // ticks without arithmetic
        for (std::uint32_t i = 0; i < c.ticks; ++i)
            r->Sample(0, 0, 0);
        EXPECT_EQ(r->ElapsedText(), c.text);
    }

    auto r = Make({.index = 1});
    EXPECT_EQ(r->DescribeState(), "Connected, Running");
    r->Freeze();
    EXPECT_EQ(r->DescribeState(), "Connected, NOT running");
    r->SetDisconnected();
    EXPECT_EQ(r->DescribeState(), "NOT connected, NOT running");
}

} // namespace
} // namespace tarvimo
