// TrafficHistory keeps its points in blocks that cost memory only while they hold traffic. Whatever the
// storage, the graph must read what the plain ring of fixed arrays below reads: every point, peak and
// label, for the same feeds. ReferenceHistory is that ring, kept here as the model to compare against.
#include "traffic/TrafficHistory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace tarvimo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

constexpr std::uint64_t kMaxOctets = std::numeric_limits<std::uint64_t>::max();

std::int64_t FloorDiv(std::int64_t value, std::int64_t divisor) {
    std::int64_t quotient = value / divisor;
    if (value % divisor != 0 && (value < 0) != (divisor < 0))
        --quotient;
    return quotient;
}

std::uint64_t SaturatingAdd(std::uint64_t a, std::uint64_t b) {
    return a > kMaxOctets - b ? kMaxOctets : a + b;
}

std::uint64_t ToBps(std::uint64_t octets) {
    return octets > kMaxOctets / 8 ? kMaxOctets : octets * 8;
}

std::uint64_t DecodeBps(std::uint16_t code) {
    return ToBps(RateCode::Decode(code));
}

// Two arrays of second codes, an array of minute codes, the open minute in exact octets.
class ReferenceHistory {
public:
    static constexpr int kSecondPoints = TrafficHistory::kSecondPoints;
    static constexpr int kMinutePoints = TrafficHistory::kMinutePoints;

    ReferenceHistory() {
        rxSeconds_.fill(RateCode::kGap);
        txSeconds_.fill(RateCode::kGap);
        minutes_.fill(MinuteCodes{});
    }

    void Record(Clock::time_point now, std::uint64_t rxOctets, std::uint64_t txOctets) {
        Advance(now);
        PushSecond(RateCode::Encode(rxOctets), RateCode::Encode(txOctets));
        Track(rxPeak_, slots_, rxOctets);
        Track(txPeak_, slots_, txOctets);
        open_.rxSum = SaturatingAdd(open_.rxSum, rxOctets);
        open_.txSum = SaturatingAdd(open_.txSum, txOctets);
        open_.rxBusiest = std::max(open_.rxBusiest, rxOctets);
        open_.txBusiest = std::max(open_.txBusiest, txOctets);
        ++open_.seconds;
    }

    void RecordGap(Clock::time_point now) {
        Advance(now);
        PushSecond(RateCode::kGap, RateCode::kGap);
    }

    bool Empty() const { return slots_ == 0; }
    std::int64_t Newest() const { return newest_; }

    std::vector<HistoryPoint> Points(HistoryRange range) const {
        std::vector<HistoryPoint> out;
        if (Empty())
            return out;
        const int count = range == HistoryRange::TenMinutes ? kSecondPoints : kMinutePoints;
        for (int age = count - 1; age >= 0; --age)
            out.push_back(range == HistoryRange::TenMinutes ? SecondPoint(age) : MinutePoint(age));
        return out;
    }

    std::optional<HistoryPoint> PointAt(HistoryRange range, std::int64_t time) const {
        if (Empty())
            return std::nullopt;
        if (range == HistoryRange::TenMinutes) {
            const std::int64_t age = newest_ - time;
            if (age < 0 || age >= kSecondPoints)
                return std::nullopt;
            return SecondPoint(static_cast<int>(age));
        }
        const std::int64_t age = openMinute_ - FloorDiv(time, 60);
        if (age < 0 || age >= kMinutePoints)
            return std::nullopt;
        return MinutePoint(static_cast<int>(age));
    }

    HistoryPeaks Peaks(HistoryRange range) const {
        HistoryPeaks peaks;
        if (Empty())
            return peaks;
        if (range == HistoryRange::TenMinutes) {
            const auto find = [&](const std::array<std::uint16_t, kSecondPoints>& ring,
                                  const ExactPeak& exact) {
                HistoryPeak peak;
                int bestAge = -1;
                std::uint16_t best = 0;
                for (int age = 0; age < kSecondPoints; ++age) {
                    const std::uint16_t code = SecondCode(ring, age);
                    if (code != RateCode::kGap && (bestAge < 0 || code > best)) {
                        best = code;
                        bestAge = age;
                    }
                }
                if (bestAge < 0)
                    return peak;
                peak.valid = true;
                const std::uint64_t exactAge = slots_ - exact.slot;
                if (exact.valid && exactAge < kSecondPoints && RateCode::Encode(exact.octets) == best) {
                    peak.time = newest_ - static_cast<std::int64_t>(exactAge);
                    peak.bps = ToBps(exact.octets);
                } else {
                    peak.time = newest_ - bestAge;
                    peak.bps = DecodeBps(best);
                }
                return peak;
            };
            peaks.rx = find(rxSeconds_, rxPeak_);
            peaks.tx = find(txSeconds_, txPeak_);
            return peaks;
        }
        for (int age = 0; age < kMinutePoints; ++age) {
            const HistoryPoint point = MinutePoint(age);
            if (point.gap)
                continue;
            if (!peaks.rx.valid || point.rxBusiestBps > peaks.rx.bps)
                peaks.rx = {true, point.time, point.rxBusiestBps};
            if (!peaks.tx.valid || point.txBusiestBps > peaks.tx.bps)
                peaks.tx = {true, point.time, point.txBusiestBps};
        }
        return peaks;
    }

private:
    struct MinuteCodes {
        std::uint16_t rxAverage = RateCode::kGap;
        std::uint16_t txAverage = RateCode::kGap;
        std::uint16_t rxBusiest = RateCode::kGap;
        std::uint16_t txBusiest = RateCode::kGap;
    };
    struct OpenMinute {
        std::uint64_t rxSum = 0;
        std::uint64_t txSum = 0;
        std::uint64_t rxBusiest = 0;
        std::uint64_t txBusiest = 0;
        std::uint32_t seconds = 0;
    };
    struct ExactPeak {
        std::uint64_t slot = 0;
        std::uint64_t octets = 0;
        bool valid = false;
    };

    void Advance(Clock::time_point now) {
        const std::int64_t wall = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
        if (slots_ == 0) {
            lastFeed_ = now;
            newest_ = wall - 1;
            openMinute_ = FloorDiv(wall, 60);
        }
        const auto elapsed = now - lastFeed_;
        lastFeed_ = now;
        std::int64_t steps = 1;
        if (elapsed >= 1500ms)
            steps = std::chrono::duration_cast<std::chrono::seconds>(elapsed + 500ms).count();
        std::int64_t label = newest_ + steps;
        if (wall > label || wall < label - 2)
            label = wall;
        const std::int64_t skipped = std::min<std::int64_t>(steps - 1, kSecondPoints);
        for (std::int64_t i = 0; i < skipped; ++i)
            PushSecond(RateCode::kGap, RateCode::kGap);
        slots_ += static_cast<std::uint64_t>(steps - 1 - skipped);
        newest_ = label;
        const std::int64_t minute = FloorDiv(label, 60);
        if (minute > openMinute_) {
            CloseMinute();
            const std::int64_t empty = std::min<std::int64_t>(minute - openMinute_ - 1, kMinutePoints);
            for (std::int64_t i = 0; i < empty; ++i) {
                minuteHead_ = (minuteHead_ + 1) % kMinutePoints;
                minutes_[static_cast<std::size_t>(minuteHead_)] = MinuteCodes{};
            }
        }
        openMinute_ = minute;
    }

    void PushSecond(std::uint16_t rx, std::uint16_t tx) {
        secondHead_ = (secondHead_ + 1) % kSecondPoints;
        rxSeconds_[static_cast<std::size_t>(secondHead_)] = rx;
        txSeconds_[static_cast<std::size_t>(secondHead_)] = tx;
        ++slots_;
    }

    void CloseMinute() {
        MinuteCodes closed;
        if (open_.seconds != 0) {
            const std::uint64_t half = open_.seconds / 2;
            closed.rxAverage = RateCode::Encode(SaturatingAdd(open_.rxSum, half) / open_.seconds);
            closed.txAverage = RateCode::Encode(SaturatingAdd(open_.txSum, half) / open_.seconds);
            closed.rxBusiest = RateCode::Encode(open_.rxBusiest);
            closed.txBusiest = RateCode::Encode(open_.txBusiest);
        }
        minuteHead_ = (minuteHead_ + 1) % kMinutePoints;
        minutes_[static_cast<std::size_t>(minuteHead_)] = closed;
        open_ = OpenMinute{};
    }

    static void Track(ExactPeak& peak, std::uint64_t slot, std::uint64_t octets) {
        if (!peak.valid || slot - peak.slot >= kSecondPoints || octets >= peak.octets)
            peak = {slot, octets, true};
    }

    std::uint16_t SecondCode(const std::array<std::uint16_t, kSecondPoints>& ring, int age) const {
        return ring[static_cast<std::size_t>((secondHead_ + kSecondPoints - age) % kSecondPoints)];
    }

    HistoryPoint SecondPoint(int age) const {
        HistoryPoint point;
        point.time = newest_ - age;
        const std::uint16_t rx = SecondCode(rxSeconds_, age);
        const std::uint16_t tx = SecondCode(txSeconds_, age);
        point.gap = rx == RateCode::kGap;
        if (!point.gap) {
            point.rxBps = point.rxBusiestBps = DecodeBps(rx);
            point.txBps = point.txBusiestBps = DecodeBps(tx);
        }
        return point;
    }

    HistoryPoint MinutePoint(int age) const {
        HistoryPoint point;
        point.time = (openMinute_ - age) * 60;
        if (age == 0) {
            point.gap = open_.seconds == 0;
            if (!point.gap) {
                const std::uint64_t half = open_.seconds / 2;
                point.rxBps = ToBps(SaturatingAdd(open_.rxSum, half) / open_.seconds);
                point.txBps = ToBps(SaturatingAdd(open_.txSum, half) / open_.seconds);
                point.rxBusiestBps = ToBps(open_.rxBusiest);
                point.txBusiestBps = ToBps(open_.txBusiest);
            }
            return point;
        }
        const MinuteCodes codes =
            minutes_[static_cast<std::size_t>((minuteHead_ + kMinutePoints - (age - 1)) % kMinutePoints)];
        point.gap = codes.rxAverage == RateCode::kGap;
        if (!point.gap) {
            point.rxBps = DecodeBps(codes.rxAverage);
            point.txBps = DecodeBps(codes.txAverage);
            point.rxBusiestBps = DecodeBps(codes.rxBusiest);
            point.txBusiestBps = DecodeBps(codes.txBusiest);
        }
        return point;
    }

    std::array<std::uint16_t, kSecondPoints> rxSeconds_;
    std::array<std::uint16_t, kSecondPoints> txSeconds_;
    std::array<MinuteCodes, kMinutePoints> minutes_;
    OpenMinute open_;
    ExactPeak rxPeak_;
    ExactPeak txPeak_;
    Clock::time_point lastFeed_{};
    std::uint64_t slots_ = 0;
    std::int64_t newest_ = 0;
    std::int64_t openMinute_ = 0;
    int secondHead_ = 0;
    int minuteHead_ = 0;
};

std::string Describe(const HistoryPoint& p) {
    std::ostringstream text;
    text << "{time " << p.time << (p.gap ? " gap" : "") << " rx " << p.rxBps << " tx " << p.txBps
         << " busiest " << p.rxBusiestBps << "/" << p.txBusiestBps << "}";
    return text.str();
}

bool Same(const HistoryPoint& a, const HistoryPoint& b) {
    return a.time == b.time && a.gap == b.gap && a.rxBps == b.rxBps && a.txBps == b.txBps &&
           a.rxBusiestBps == b.rxBusiestBps && a.txBusiestBps == b.txBusiestBps;
}

bool Same(const HistoryPeak& a, const HistoryPeak& b) {
    return a.valid == b.valid && a.time == b.time && a.bps == b.bps;
}

// Feeds the same seconds to both and compares what the graph reads; stops at the first difference.
class Twins {
public:
    explicit Twins(std::uint32_t seed) : random_(seed) {}

    TrafficHistory subject;
    ReferenceHistory model;
    Clock::time_point now = Clock::time_point{} + 1'699'999'990s;
    std::uint64_t feeds = 0;

    void Feed(std::uint64_t rx, std::uint64_t tx, bool gap) {
        if (gap) {
            subject.RecordGap(now);
            model.RecordGap(now);
        } else {
            subject.Record(now, rx, tx);
            model.Record(now, rx, tx);
        }
        ++feeds;
    }

    // The cheap readings after every feed, every point now and then.
    void Compare(bool everyPoint) {
        ASSERT_EQ(subject.Empty(), model.Empty()) << Where();
        ASSERT_EQ(subject.Newest(), model.Newest()) << Where();
        for (const HistoryRange range : {HistoryRange::TenMinutes, HistoryRange::Day}) {
            const HistoryPeaks a = subject.Peaks(range);
            const HistoryPeaks b = model.Peaks(range);
            ASSERT_TRUE(Same(a.rx, b.rx)) << Where() << " rx peak at " << a.rx.time << " " << a.rx.bps
                                          << ", expected " << b.rx.time << " " << b.rx.bps;
            ASSERT_TRUE(Same(a.tx, b.tx)) << Where() << " tx peak at " << a.tx.time << " " << a.tx.bps
                                          << ", expected " << b.tx.time << " " << b.tx.bps;
            const std::int64_t span = range == HistoryRange::TenMinutes ? 700 : 90'000;
            const std::int64_t time = model.Newest() - static_cast<std::int64_t>(random_() % span) + 30;
            const auto p = subject.PointAt(range, time);
            const auto q = model.PointAt(range, time);
            ASSERT_EQ(p.has_value(), q.has_value()) << Where() << " at " << time;
            if (p) {
                ASSERT_TRUE(Same(*p, *q)) << Where() << " " << Describe(*p) << " expected " << Describe(*q);
            }
            if (!everyPoint)
                continue;
            subject.Points(range, points_);
            const auto expected = model.Points(range);
            ASSERT_EQ(points_.size(), expected.size()) << Where();
            for (std::size_t i = 0; i < expected.size(); ++i) {
                ASSERT_TRUE(Same(points_[i], expected[i]))
                    << Where() << " point " << i << " " << Describe(points_[i]) << " expected "
                    << Describe(expected[i]);
            }
        }
    }

    std::uint64_t Random(std::uint64_t below) { return random_() % below; }

    // A rate of any magnitude, with repeats and ties and now and then the very largest.
    std::uint64_t Rate() {
        switch (Random(8)) {
        case 0:
            return 0;
        case 1:
            return Random(1024);
        case 2:
            return 1'000'000; // equal codes in a row: the newest wins, the exact one among them
        case 3:
            return 1'000'000 + Random(300);
        case 4:
            return kMaxOctets - Random(3);
        case 5:
            return random_() >> Random(64);
        default:
            return Random(5'000'000);
        }
    }

private:
    std::string Where() const { return "after feed " + std::to_string(feeds); }

    std::mt19937_64 random_;
    std::vector<HistoryPoint> points_;
};

// Phases of what the window sees: traffic, idle seconds, frozen or absent seconds, and a clock that
// jitters, runs late, sleeps through a suspend, or is stepped back or forward.
TEST(TrafficHistoryStorage, ReadsWhatThePlainRingReadsForTheSameFeeds) {
    for (const std::uint32_t seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Twins twins(seed);
        twins.Compare(true);
        for (int phase = 0; phase < 260 && !testing::Test::HasFatalFailure(); ++phase) {
            const std::uint64_t kind = twins.Random(10);
            // Mostly short phases, some long enough to fill or empty a whole range.
            const std::uint64_t length =
                twins.Random(4) == 0 ? 600 + twins.Random(3000) : 1 + twins.Random(150);
            switch (kind) {
            case 0: // a suspend, a stalled loop, or a clock stepped forward
                twins.now +=
                    std::chrono::seconds(twins.Random(3) == 0 ? twins.Random(30 * 3600) : twins.Random(700));
                break;
            case 1: // a clock stepped back, by a second (jitter) or by up to two hours
                twins.now -= twins.Random(2) == 0 ? std::chrono::seconds(1 + twins.Random(2))
                                                  : std::chrono::seconds(twins.Random(7200));
                break;
            case 2: // a copy carries on exactly as the original would
            {
                TrafficHistory copy(twins.subject);
                twins.subject = TrafficHistory();
                twins.subject = copy;
                TrafficHistory moved(std::move(copy));
                twins.subject = std::move(moved);
                break;
            }
            default:
                break;
            }
            for (std::uint64_t i = 0; i < length && !testing::Test::HasFatalFailure(); ++i) {
                // Cycles jitter around the second, now and then run late by a few.
                std::chrono::milliseconds step = 1000ms + std::chrono::milliseconds(twins.Random(61)) - 30ms;
                if (twins.Random(200) == 0)
                    step = std::chrono::milliseconds(1500 + twins.Random(4000));
                twins.now += step;
                switch (kind) {
                case 3: // idle
                    twins.Feed(0, 0, false);
                    break;
                case 4: // frozen or absent
                    twins.Feed(0, 0, true);
                    break;
                case 5: // idle and absent
                    twins.Feed(0, 0, twins.Random(3) == 0);
                    break;
                case 6: // one way only
                    twins.Feed(twins.Rate(), 0, twins.Random(9) == 0);
                    break;
                case 7: // idle but for a packet now and then
                    twins.Feed(twins.Random(25) == 0 ? twins.Rate() : 0, twins.Random(40) == 0 ? 90 : 0,
                               twins.Random(50) == 0);
                    break;
                default:
                    twins.Feed(twins.Rate(), twins.Rate(), twins.Random(20) == 0);
                    break;
                }
                const bool last = i + 1 == length;
                if (last || twins.feeds < 3000 || twins.feeds % 7 == 0)
                    twins.Compare(last || twins.feeds % 97 == 0);
            }
        }
    }
}

} // namespace
} // namespace tarvimo
