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

constexpr std::uint64_t MaxOctets = std::numeric_limits<std::uint64_t>::max();

std::int64_t FloorDiv(std::int64_t value, std::int64_t divisor) {
    std::int64_t quotient = value / divisor;
    if (value % divisor != 0 && (value < 0) != (divisor < 0))
        --quotient;
    return quotient;
}

std::uint64_t SaturatingAdd(std::uint64_t a, std::uint64_t b) {
    return a > MaxOctets - b ? MaxOctets : a + b;
}

std::uint64_t ToBps(std::uint64_t octets) {
    return octets > MaxOctets / 8 ? MaxOctets : octets * 8;
}

std::uint64_t DecodeBps(std::uint16_t code) {
    return ToBps(RateCode::Decode(code));
}

// Two arrays of second codes, an array of minute codes, the open minute in exact octets.
class ReferenceHistory {
public:
    static constexpr int SecondPoints = TrafficHistory::SecondPoints;
    static constexpr int MinutePoints = TrafficHistory::MinutePoints;

    ReferenceHistory() {
        RxSeconds_.fill(RateCode::Gap);
        TxSeconds_.fill(RateCode::Gap);
        Minutes_.fill(MinuteCodes{});
    }

    void Record(Clock::time_point now, std::uint64_t rxOctets, std::uint64_t txOctets) {
        Advance(now);
        PushSecond(RateCode::Encode(rxOctets), RateCode::Encode(txOctets));
        Track(RxPeak_, Slots_, rxOctets);
        Track(TxPeak_, Slots_, txOctets);
        Open_.RxSum = SaturatingAdd(Open_.RxSum, rxOctets);
        Open_.TxSum = SaturatingAdd(Open_.TxSum, txOctets);
        Open_.RxBusiest = std::max(Open_.RxBusiest, rxOctets);
        Open_.TxBusiest = std::max(Open_.TxBusiest, txOctets);
        ++Open_.Seconds;
    }

    void RecordGap(Clock::time_point now) {
        Advance(now);
        PushSecond(RateCode::Gap, RateCode::Gap);
    }

    bool Empty() const { return Slots_ == 0; }
    std::int64_t Newest() const { return Newest_; }

    std::vector<HistoryPoint> Points(HistoryRange range) const {
        std::vector<HistoryPoint> out;
        if (Empty())
            return out;
        const int count = range == HistoryRange::TenMinutes ? SecondPoints : MinutePoints;
        for (int age = count - 1; age >= 0; --age)
            out.push_back(range == HistoryRange::TenMinutes ? SecondPoint(age) : MinutePoint(age));
        return out;
    }

    std::optional<HistoryPoint> PointAt(HistoryRange range, std::int64_t time) const {
        if (Empty())
            return std::nullopt;
        if (range == HistoryRange::TenMinutes) {
            const std::int64_t age = Newest_ - time;
            if (age < 0 || age >= SecondPoints)
                return std::nullopt;
            return SecondPoint(static_cast<int>(age));
        }
        const std::int64_t age = OpenMinute_ - FloorDiv(time, 60);
        if (age < 0 || age >= MinutePoints)
            return std::nullopt;
        return MinutePoint(static_cast<int>(age));
    }

    HistoryPeaks Peaks(HistoryRange range) const {
        HistoryPeaks peaks;
        if (Empty())
            return peaks;
        if (range == HistoryRange::TenMinutes) {
            const auto find = [&](const std::array<std::uint16_t, SecondPoints>& ring,
                                  const ExactPeak& exact) {
                HistoryPeak peak;
                int bestAge = -1;
                std::uint16_t best = 0;
                for (int age = 0; age < SecondPoints; ++age) {
                    const std::uint16_t code = SecondCode(ring, age);
                    if (code != RateCode::Gap && (bestAge < 0 || code > best)) {
                        best = code;
                        bestAge = age;
                    }
                }
                if (bestAge < 0)
                    return peak;
                peak.Valid = true;
                const std::uint64_t exactAge = Slots_ - exact.Slot;
                if (exact.Valid && exactAge < SecondPoints && RateCode::Encode(exact.Octets) == best) {
                    peak.Time = Newest_ - static_cast<std::int64_t>(exactAge);
                    peak.Bps = ToBps(exact.Octets);
                } else {
                    peak.Time = Newest_ - bestAge;
                    peak.Bps = DecodeBps(best);
                }
                return peak;
            };
            peaks.Rx = find(RxSeconds_, RxPeak_);
            peaks.Tx = find(TxSeconds_, TxPeak_);
            return peaks;
        }
        for (int age = 0; age < MinutePoints; ++age) {
            const HistoryPoint point = MinutePoint(age);
            if (point.Gap)
                continue;
            if (!peaks.Rx.Valid || point.RxBusiestBps > peaks.Rx.Bps)
                peaks.Rx = {true, point.Time, point.RxBusiestBps};
            if (!peaks.Tx.Valid || point.TxBusiestBps > peaks.Tx.Bps)
                peaks.Tx = {true, point.Time, point.TxBusiestBps};
        }
        return peaks;
    }

private:
    struct MinuteCodes {
        std::uint16_t RxAverage = RateCode::Gap;
        std::uint16_t TxAverage = RateCode::Gap;
        std::uint16_t RxBusiest = RateCode::Gap;
        std::uint16_t TxBusiest = RateCode::Gap;
    };
    struct OpenMinute {
        std::uint64_t RxSum = 0;
        std::uint64_t TxSum = 0;
        std::uint64_t RxBusiest = 0;
        std::uint64_t TxBusiest = 0;
        std::uint32_t Seconds = 0;
    };
    struct ExactPeak {
        std::uint64_t Slot = 0;
        std::uint64_t Octets = 0;
        bool Valid = false;
    };

    void Advance(Clock::time_point now) {
        const std::int64_t wall = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
        if (Slots_ == 0) {
            LastFeed_ = now;
            Newest_ = wall - 1;
            OpenMinute_ = FloorDiv(wall, 60);
        }
        const auto elapsed = now - LastFeed_;
        LastFeed_ = now;
        std::int64_t steps = 1;
        if (elapsed >= 1500ms)
            steps = std::chrono::duration_cast<std::chrono::seconds>(elapsed + 500ms).count();
        std::int64_t label = Newest_ + steps;
        if (wall > label || wall < label - 2)
            label = wall;
        const std::int64_t skipped = std::min<std::int64_t>(steps - 1, SecondPoints);
        for (std::int64_t i = 0; i < skipped; ++i)
            PushSecond(RateCode::Gap, RateCode::Gap);
        Slots_ += static_cast<std::uint64_t>(steps - 1 - skipped);
        Newest_ = label;
        const std::int64_t minute = FloorDiv(label, 60);
        if (minute > OpenMinute_) {
            CloseMinute();
            const std::int64_t empty = std::min<std::int64_t>(minute - OpenMinute_ - 1, MinutePoints);
            for (std::int64_t i = 0; i < empty; ++i) {
                MinuteHead_ = (MinuteHead_ + 1) % MinutePoints;
                Minutes_[static_cast<std::size_t>(MinuteHead_)] = MinuteCodes{};
            }
        }
        OpenMinute_ = minute;
    }

    void PushSecond(std::uint16_t rx, std::uint16_t tx) {
        SecondHead_ = (SecondHead_ + 1) % SecondPoints;
        RxSeconds_[static_cast<std::size_t>(SecondHead_)] = rx;
        TxSeconds_[static_cast<std::size_t>(SecondHead_)] = tx;
        ++Slots_;
    }

    void CloseMinute() {
        MinuteCodes closed;
        if (Open_.Seconds != 0) {
            const std::uint64_t half = Open_.Seconds / 2;
            closed.RxAverage = RateCode::Encode(SaturatingAdd(Open_.RxSum, half) / Open_.Seconds);
            closed.TxAverage = RateCode::Encode(SaturatingAdd(Open_.TxSum, half) / Open_.Seconds);
            closed.RxBusiest = RateCode::Encode(Open_.RxBusiest);
            closed.TxBusiest = RateCode::Encode(Open_.TxBusiest);
        }
        MinuteHead_ = (MinuteHead_ + 1) % MinutePoints;
        Minutes_[static_cast<std::size_t>(MinuteHead_)] = closed;
        Open_ = OpenMinute{};
    }

    static void Track(ExactPeak& peak, std::uint64_t slot, std::uint64_t octets) {
        if (!peak.Valid || slot - peak.Slot >= SecondPoints || octets >= peak.Octets)
            peak = {slot, octets, true};
    }

    std::uint16_t SecondCode(const std::array<std::uint16_t, SecondPoints>& ring, int age) const {
        return ring[static_cast<std::size_t>((SecondHead_ + SecondPoints - age) % SecondPoints)];
    }

    HistoryPoint SecondPoint(int age) const {
        HistoryPoint point;
        point.Time = Newest_ - age;
        const std::uint16_t rx = SecondCode(RxSeconds_, age);
        const std::uint16_t tx = SecondCode(TxSeconds_, age);
        point.Gap = rx == RateCode::Gap;
        if (!point.Gap) {
            point.RxBps = point.RxBusiestBps = DecodeBps(rx);
            point.TxBps = point.TxBusiestBps = DecodeBps(tx);
        }
        return point;
    }

    HistoryPoint MinutePoint(int age) const {
        HistoryPoint point;
        point.Time = (OpenMinute_ - age) * 60;
        if (age == 0) {
            point.Gap = Open_.Seconds == 0;
            if (!point.Gap) {
                const std::uint64_t half = Open_.Seconds / 2;
                point.RxBps = ToBps(SaturatingAdd(Open_.RxSum, half) / Open_.Seconds);
                point.TxBps = ToBps(SaturatingAdd(Open_.TxSum, half) / Open_.Seconds);
                point.RxBusiestBps = ToBps(Open_.RxBusiest);
                point.TxBusiestBps = ToBps(Open_.TxBusiest);
            }
            return point;
        }
        const MinuteCodes codes =
            Minutes_[static_cast<std::size_t>((MinuteHead_ + MinutePoints - (age - 1)) % MinutePoints)];
        point.Gap = codes.RxAverage == RateCode::Gap;
        if (!point.Gap) {
            point.RxBps = DecodeBps(codes.RxAverage);
            point.TxBps = DecodeBps(codes.TxAverage);
            point.RxBusiestBps = DecodeBps(codes.RxBusiest);
            point.TxBusiestBps = DecodeBps(codes.TxBusiest);
        }
        return point;
    }

    std::array<std::uint16_t, SecondPoints> RxSeconds_;
    std::array<std::uint16_t, SecondPoints> TxSeconds_;
    std::array<MinuteCodes, MinutePoints> Minutes_;
    OpenMinute Open_;
    ExactPeak RxPeak_;
    ExactPeak TxPeak_;
    Clock::time_point LastFeed_{};
    std::uint64_t Slots_ = 0;
    std::int64_t Newest_ = 0;
    std::int64_t OpenMinute_ = 0;
    int SecondHead_ = 0;
    int MinuteHead_ = 0;
};

std::string Describe(const HistoryPoint& p) {
    std::ostringstream text;
    text << "{time " << p.Time << (p.Gap ? " gap" : "") << " rx " << p.RxBps << " tx " << p.TxBps
         << " busiest " << p.RxBusiestBps << "/" << p.TxBusiestBps << "}";
    return text.str();
}

bool Same(const HistoryPoint& a, const HistoryPoint& b) {
    return a.Time == b.Time && a.Gap == b.Gap && a.RxBps == b.RxBps && a.TxBps == b.TxBps &&
           a.RxBusiestBps == b.RxBusiestBps && a.TxBusiestBps == b.TxBusiestBps;
}

bool Same(const HistoryPeak& a, const HistoryPeak& b) {
    return a.Valid == b.Valid && a.Time == b.Time && a.Bps == b.Bps;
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
            ASSERT_TRUE(Same(a.Rx, b.Rx)) << Where() << " rx peak at " << a.Rx.Time << " " << a.Rx.Bps
                                          << ", expected " << b.Rx.Time << " " << b.Rx.Bps;
            ASSERT_TRUE(Same(a.Tx, b.Tx)) << Where() << " tx peak at " << a.Tx.Time << " " << a.Tx.Bps
                                          << ", expected " << b.Tx.Time << " " << b.Tx.Bps;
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
            return MaxOctets - Random(3);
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
