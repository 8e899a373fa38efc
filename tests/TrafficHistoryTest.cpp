#include "traffic/TrafficHistory.h"
#include "tests/support/ScriptedInterfaceSource.h"
#include "traffic/TrafficUnit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace tarvimo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

// 2023-11-14 22:13:00 UTC: the start of a minute.
constexpr std::int64_t kStart = 1'699'999'980;

Clock::time_point At(std::int64_t second, std::chrono::milliseconds fraction = 0ms) {
    return Clock::time_point{} + std::chrono::seconds(second) + fraction;
}

TEST(RateCode, RoundTripsWithinItsStatedPrecision) {
    EXPECT_EQ(RateCode::Encode(0), RateCode::kZero);
    EXPECT_EQ(RateCode::Decode(RateCode::kZero), 0u);
    EXPECT_EQ(RateCode::Decode(RateCode::kGap), 0u);

    // Below 1,024 every value comes back exactly, and no value ever encodes as the gap.
    for (std::uint64_t v = 0; v < 1024; ++v)
        ASSERT_EQ(RateCode::Decode(RateCode::Encode(v)), v) << v;

    const struct {
        std::uint64_t value;
        const char* what;
    } magnitudes[] = {
        {1024, "first inexact value"}, {1'477, "where a step first exceeds one"},
        {65'537, "64 KiB/s"},          {12'345'678, "a busy 100 Mb/s link"},
        {1'250'000'000, "10 Gb/s"},    {(1ull << 40) + 12'345, "2^40"},
        {(1ull << 50) - 1, "2^50"},    {(1ull << 53) + 1, "beyond a double's integers"},
        {1ull << 62, "2^62"},          {(1ull << 63) + (1ull << 62), "near the top of the scale"},
    };
    for (const auto& m : magnitudes) {
        const std::uint16_t code = RateCode::Encode(m.value);
        ASSERT_NE(code, RateCode::kGap) << m.what;
        const double back = static_cast<double>(RateCode::Decode(code));
        const double error = std::abs(back - static_cast<double>(m.value)) / static_cast<double>(m.value);
        EXPECT_LE(error, 0.00034) << m.what;
    }
    // Codes grow with values: comparing codes compares rates.
    EXPECT_LT(RateCode::Encode(999'000), RateCode::Encode(1'001'000));
    EXPECT_EQ(RateCode::Encode(std::numeric_limits<std::uint64_t>::max()), RateCode::kLargest);
}

class TrafficHistoryTest : public ::testing::Test {
protected:
    TrafficHistory history_;

    // The last `n` points of a range, oldest first.
    std::vector<HistoryPoint> Last(HistoryRange range, std::size_t n) const {
        const auto points = history_.Points(range);
        return {points.end() - static_cast<std::ptrdiff_t>(n), points.end()};
    }
};

TEST_F(TrafficHistoryTest, KeepsOnePointASecondWithGapsForSecondsWithoutData) {
    EXPECT_TRUE(history_.Points(HistoryRange::TenMinutes).empty());

    history_.Record(At(kStart), 100, 10);
    history_.RecordGap(At(kStart + 1)); // frozen or absent
    history_.Record(At(kStart + 2), 0, 0);
    history_.Record(At(kStart + 3), 1'000'000, 2'000);

    const auto points = history_.Points(HistoryRange::TenMinutes);
    ASSERT_EQ(points.size(), 600u);
    EXPECT_EQ(history_.Newest(), kStart + 3);
    EXPECT_TRUE(points[595].gap) << "before the first feed";

    const struct {
        std::int64_t time;
        bool gap;
        std::uint64_t rxBps, txBps;
    } expected[] = {
        {kStart, false, 800, 80},
        {kStart + 1, true, 0, 0},
        {kStart + 2, false, 0, 0}, // a quiet second is a zero, not a gap
        {kStart + 3, false, 8'000'000, 16'000},
    };
    for (std::size_t i = 0; i < 4; ++i) {
        const HistoryPoint& p = points[596 + i];
        const auto& e = expected[i];
        EXPECT_EQ(p.time, e.time) << i;
        EXPECT_EQ(p.gap, e.gap) << i;
        // 1,000,000 octets is beyond the exact codes: within 0.034 %.
        EXPECT_NEAR(static_cast<double>(p.rxBps), static_cast<double>(e.rxBps), e.rxBps * 0.00034) << i;
        EXPECT_EQ(p.txBps, e.txBps) << i;
        const auto at = history_.PointAt(HistoryRange::TenMinutes, e.time);
        ASSERT_TRUE(at.has_value()) << i;
        EXPECT_EQ(at->gap, e.gap) << i;
        EXPECT_EQ(at->txBps, e.txBps) << i;
    }
    EXPECT_FALSE(history_.PointAt(HistoryRange::TenMinutes, kStart + 4).has_value());
    EXPECT_FALSE(history_.PointAt(HistoryRange::TenMinutes, kStart + 3 - 600).has_value());
}

TEST_F(TrafficHistoryTest, TimerJitterNeitherDropsNorDoublesSeconds) {
    // Cycles a few milliseconds either side of the second: every feed is the next second.
    const std::chrono::milliseconds offsets[] = {999ms, 1002ms, 998ms, 1003ms, 1001ms, 1000ms};
    for (int i = 0; i < 6; ++i)
        history_.Record(At(kStart + i - 1, offsets[i]), 1, 1);
    const auto points = Last(HistoryRange::TenMinutes, 7);
    EXPECT_TRUE(points[0].gap);
    for (std::size_t i = 1; i < 7; ++i)
        EXPECT_FALSE(points[i].gap) << i;
}

TEST_F(TrafficHistoryTest, MinutesAverageTheSecondsWithDataAndKeepTheBusiest) {
    // Minute 0: 100 and 300 octets received, 40 and 20 sent, the rest frozen.
    history_.Record(At(kStart), 100, 40);
    for (int s = 1; s < 30; ++s)
        history_.RecordGap(At(kStart + s));
    history_.Record(At(kStart + 30), 300, 20);
    for (int s = 31; s < 60; ++s)
        history_.RecordGap(At(kStart + s));
    // Minute 1: all gaps. Minute 2: open, one second so far.
    for (int s = 60; s < 120; ++s)
        history_.RecordGap(At(kStart + s));
    history_.Record(At(kStart + 120), 500, 5);

    const auto minutes = Last(HistoryRange::Day, 3);
    EXPECT_EQ(minutes[0].time, kStart);
    EXPECT_FALSE(minutes[0].gap);
    EXPECT_EQ(minutes[0].rxBps, 200u * 8);
    EXPECT_EQ(minutes[0].txBps, 30u * 8);
    EXPECT_EQ(minutes[0].rxBusiestBps, 300u * 8);
    EXPECT_EQ(minutes[0].txBusiestBps, 40u * 8);
    EXPECT_TRUE(minutes[1].gap) << "a minute without data is a gap, not a zero";
    EXPECT_EQ(minutes[1].time, kStart + 60);
    EXPECT_FALSE(minutes[2].gap) << "the open minute shows what it has so far";
    EXPECT_EQ(minutes[2].rxBps, 4'000u);
    EXPECT_EQ(history_.Points(HistoryRange::Day).size(), 1440u);

    const auto found = history_.PointAt(HistoryRange::Day, kStart + 59);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->time, kStart);
    EXPECT_EQ(found->rxBusiestBps, 2'400u);
}

TEST_F(TrafficHistoryTest, SkippedTimeBecomesGaps) {
    const struct {
        std::int64_t skip; // seconds between the two feeds
        int dataSeconds;   // points with data in the 10-minute range afterwards
        int dataMinutes;   // and in the 24-hour range
    } cases[] = {
        {1, 2, 1},         // two cycles a second apart, within one minute
        {2, 2, 1},         // a second skipped
        {5, 2, 1},         // a stall of four seconds: four gaps
        {125, 2, 2},       // two minutes skipped: gap minutes between
        {3 * 3600, 1, 2},  // suspended for three hours: the seconds are all gone
        {30 * 3600, 1, 1}, // longer than the day: only the newest minute has data
        {30 * 3600 + 1800, 1, 1},
    };
    for (const auto& c : cases) {
        TrafficHistory h;
        h.Record(At(kStart + 10), 7, 7);
        h.Record(At(kStart + 10 + c.skip), 9, 9);
        EXPECT_EQ(h.Newest(), kStart + 10 + c.skip) << c.skip;
        int seconds = 0;
        int minutes = 0;
        for (const auto& p : h.Points(HistoryRange::TenMinutes))
            seconds += p.gap ? 0 : 1;
        for (const auto& p : h.Points(HistoryRange::Day))
            minutes += p.gap ? 0 : 1;
        EXPECT_EQ(seconds, c.dataSeconds) << c.skip;
        EXPECT_EQ(minutes, c.dataMinutes) << c.skip;
        const auto before = h.PointAt(HistoryRange::TenMinutes, kStart + 10 + c.skip - 1);
        ASSERT_TRUE(before.has_value());
        EXPECT_EQ(before->gap, c.skip > 1) << c.skip;
        EXPECT_EQ(h.Peaks(HistoryRange::Day).rx.bps, 72u) << c.skip;
    }
}

TEST_F(TrafficHistoryTest, PeakIsExactWithItsTimeAndLeavesWithItsSecond) {
    for (int s = 0; s < 100; ++s)
        history_.Record(At(kStart + s), s == 40 ? 123'456'789 : 100 + s, s == 70 ? 5'000 : 10);
    auto peaks = history_.Peaks(HistoryRange::TenMinutes);
    ASSERT_TRUE(peaks.rx.valid);
    EXPECT_EQ(peaks.rx.bps, 987'654'312u) << "exact, not the coded value";
    EXPECT_EQ(peaks.rx.time, kStart + 40);
    EXPECT_EQ(peaks.tx.bps, 40'000u);
    EXPECT_EQ(peaks.tx.time, kStart + 70);

    // The 24-hour range: the busiest second, at the start of its minute.
    const auto day = history_.Peaks(HistoryRange::Day);
    EXPECT_NEAR(static_cast<double>(day.rx.bps), 987'654'312.0, 987'654'312.0 * 0.00034);
    EXPECT_EQ(day.rx.time, kStart);
    EXPECT_EQ(day.tx.time, kStart + 60);

    // 600 seconds on the received burst has left the ten minutes, the sent one has not. The highest
    // received second left occurs five times: the newest counts.
    for (int s = 100; s < 641; ++s)
        history_.Record(At(kStart + s), 100 + s % 100, 10);
    peaks = history_.Peaks(HistoryRange::TenMinutes);
    EXPECT_EQ(peaks.rx.bps, 199u * 8);
    EXPECT_EQ(peaks.rx.time, kStart + 599);
    EXPECT_EQ(peaks.tx.bps, 40'000u);
    EXPECT_EQ(peaks.tx.time, kStart + 70);
    EXPECT_EQ(history_.Peaks(HistoryRange::Day).rx.time, kStart) << "still within the day";

    // Only gaps in the range: no peak.
    TrafficHistory frozen;
    frozen.RecordGap(At(kStart));
    EXPECT_FALSE(frozen.Peaks(HistoryRange::TenMinutes).rx.valid);
    EXPECT_FALSE(frozen.Peaks(HistoryRange::Day).tx.valid);
}

TEST_F(TrafficHistoryTest, ClockSetBackRelabelsWithoutLosingOrReordering) {
    for (int s = 0; s < 90; ++s)
        history_.Record(At(kStart + s), 100 + s, 1);
    // Set back an hour, then a few more seconds; and a second back, which is jitter, not a step.
    const std::int64_t back = kStart + 89 - 3600;
    for (int s = 1; s <= 5; ++s)
        history_.Record(At(back + s), 500 + s, 1);
    history_.Record(At(back + 5), 600, 1);

    EXPECT_EQ(history_.Newest(), back + 6);
    const auto seconds = history_.Points(HistoryRange::TenMinutes);
    ASSERT_EQ(seconds.size(), 600u);
    // Every point fed is still there, in feeding order, and the times still climb by one.
    std::vector<std::uint64_t> fed;
    for (std::size_t i = 0; i < seconds.size(); ++i) {
        if (i > 0) {
            EXPECT_EQ(seconds[i].time, seconds[i - 1].time + 1);
        }
        if (!seconds[i].gap)
            fed.push_back(seconds[i].rxBps / 8);
    }
    ASSERT_EQ(fed.size(), 96u);
    EXPECT_EQ(fed.front(), 100u);
    EXPECT_EQ(fed[89], 189u);
    EXPECT_EQ(fed[90], 501u);
    EXPECT_EQ(fed.back(), 600u);

    const auto minutes = history_.Points(HistoryRange::Day);
    ASSERT_EQ(minutes.size(), 1440u);
    int withData = 0;
    for (std::size_t i = 0; i < minutes.size(); ++i) {
        if (i > 0) {
            EXPECT_EQ(minutes[i].time, minutes[i - 1].time + 60);
        }
        withData += minutes[i].gap ? 0 : 1;
    }
    EXPECT_EQ(withData, 2);
    EXPECT_EQ(history_.Peaks(HistoryRange::TenMinutes).rx.bps, 600u * 8);
    EXPECT_EQ(history_.Peaks(HistoryRange::TenMinutes).rx.time, back + 6);
}

// The record as the sampling cycle leaves it: only running intervals of one cycle are data.
TEST_F(TrafficHistoryTest, FollowsARecordThroughFreezeFailedReadsAndDisconnection) {
    testing::ScriptedInterfaceSource source;
    TTraffic record(testing::MakeIfRow({.index = 3, .in = 1'000, .out = 100}), {}, source);
    std::uint64_t in = 1'000;
    std::int64_t second = kStart;
    const auto cycle = [&](std::uint64_t octets, bool sample) {
        in += octets;
        if (sample)
            record.Sample(in, 100, 0);
        history_.Follow(record, At(second++));
    };

    cycle(0, false);  // 0: the cycle that created the record measured nothing
    cycle(500, true); // 1: data
    record.ResetCounters();
    cycle(100, true); // 2: data, though the sample count is back where it was
    record.Freeze();
    cycle(700, true); // 3: frozen
    cycle(700, true); // 4: frozen
    record.Unfreeze();
    cycle(300, true);  // 5: spans the frozen seconds: 1,700 octets in "one second"
    cycle(200, true);  // 6: data
    cycle(400, false); // 7: the interface table could not be read
    cycle(400, true);  // 8: spans two seconds
    cycle(50, true);   // 9: data
    record.SetDisconnected();
    cycle(0, false); // 10: absent

    const auto points = Last(HistoryRange::TenMinutes, 11);
    const struct {
        bool gap;
        std::uint64_t rxBps;
    } expected[] = {{true, 0},      {false, 4'000}, {false, 800}, {true, 0},    {true, 0}, {true, 0},
                    {false, 1'600}, {true, 0},      {true, 0},    {false, 400}, {true, 0}};
    for (std::size_t i = 0; i < 11; ++i) {
        EXPECT_EQ(points[i].gap, expected[i].gap) << i;
        EXPECT_EQ(points[i].rxBps, expected[i].rxBps) << i;
    }
    EXPECT_EQ(history_.Peaks(HistoryRange::TenMinutes).rx.bps, 4'000u);
}

// What a history costs follows what it holds: idle and absent seconds and minutes take no heap, and
// blocks of traffic go once their last point with traffic has left the range.
TEST(TrafficHistoryMemory, FollowsWhatTheHistoryHolds) {
    // Rare: idle but for a packet now and then, as the kernel's router solicitations on an idle link
    // (backing off to one an hour).
    enum Feed { Idle, Absent, IdleOrAbsent, Rare, Busy };
    const auto packetAt = [](int second) {
        for (const int early : {0, 4, 12, 28, 60, 124, 252, 508, 1020, 2044})
            if (second == early)
                return true;
        return second % 3600 == 0;
    };
    const struct {
        const char* what;
        std::vector<std::pair<Feed, int>> script; // what is fed, for how many seconds, in turn
        std::size_t most;                         // bytes
        std::size_t least;
    } cases[] = {
        {"never fed", {}, 1024, 0},
        {"idle for a day", {{Idle, 25 * 3600}}, 1024, 0},
        {"frozen for a day", {{Absent, 25 * 3600}}, 1024, 0},
        {"idle and frozen by turns", {{IdleOrAbsent, 3 * 3600}}, 1024, 0},
        {"idle but for a packet an hour, for a day", {{Rare, 25 * 3600}}, 2560, 0},
        {"busy for a day", {{Busy, 25 * 3600}}, 15'000, 13'000},
        // The seconds' blocks are gone, the minutes with traffic stay for the day.
        {"busy 20 minutes, then idle 11", {{Busy, 1200}, {Idle, 660}}, 1024 + 2 * 480, 1024},
        {"busy 20 minutes, then gone 11", {{Busy, 1200}, {Absent, 660}}, 1024 + 2 * 480, 1024},
        {"busy an hour, then gone a day", {{Busy, 3600}, {Absent, 24 * 3600 + 180}}, 1024, 0},
    };
    for (const auto& c : cases) {
        TrafficHistory history;
        std::int64_t second = kStart;
        std::uint64_t state = 5;
        for (const auto& [feed, seconds] : c.script)
            for (int i = 0; i < seconds; ++i, ++second) {
                state = state * 6364136223846793005ull + 1442695040888963407ull;
                const bool absent = feed == Absent || (feed == IdleOrAbsent && (state >> 40) % 3 == 0);
                std::uint64_t octets = feed == Busy ? 1 + (state >> 33) % 1'000'000 : 0;
                if (feed == Rare && packetAt(i))
                    octets = 90;
                if (absent)
                    history.RecordGap(At(second));
                else
                    history.Record(At(second), octets, octets / 3);
            }
        EXPECT_LE(history.MemoryBytes(), c.most) << c.what;
        EXPECT_GE(history.MemoryBytes(), c.least) << c.what;
        EXPECT_EQ(TrafficHistory(history).MemoryBytes(), history.MemoryBytes()) << c.what << ": its copy";
    }
}

} // namespace
} // namespace tarvimo
