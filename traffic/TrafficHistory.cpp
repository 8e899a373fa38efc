#include "TrafficHistory.h"

#include "TrafficUnit.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <utility>

namespace tarvimo {

namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kMaxOctets = std::numeric_limits<std::uint64_t>::max();

// 2^(f / 1024) for every step within one doubling; a code's value is one of these times a power of two.
const std::array<double, RateCode::kStepsPerDoubling>& StepFactors() {
    static const std::array<double, RateCode::kStepsPerDoubling> factors = [] {
        std::array<double, RateCode::kStepsPerDoubling> table{};
        for (int f = 0; f < RateCode::kStepsPerDoubling; ++f)
            table[static_cast<std::size_t>(f)] =
                std::exp2(static_cast<double>(f) / RateCode::kStepsPerDoubling);
        return table;
    }();
    return factors;
}

// C++ division truncates toward zero, which would put the minute before the epoch into minute 0.
// Rounding down keeps minutes 60 seconds long on both sides: -61 / 60 truncates to -1 and becomes
// -2 here.
std::int64_t FloorDiv(std::int64_t value, std::int64_t divisor) {
    std::int64_t quotient = value / divisor;
    if (value % divisor != 0 && (value < 0) != (divisor < 0))
        --quotient;
    return quotient;
}

std::int64_t FloorSeconds(std::chrono::system_clock::time_point when) {
    return std::chrono::floor<std::chrono::seconds>(when.time_since_epoch()).count();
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

} // namespace

std::uint16_t RateCode::Encode(std::uint64_t octetsPerSecond) {
    if (octetsPerSecond == 0)
        return kZero;
    const double steps = std::round(std::log2(static_cast<double>(octetsPerSecond)) * kStepsPerDoubling);
    return static_cast<std::uint16_t>(std::min(steps + 1.0, static_cast<double>(kLargest)));
}

std::uint64_t RateCode::Decode(std::uint16_t code) {
    if (code == kZero || code == kGap)
        return 0;
    const int steps = code - 1;
    const double value = std::ldexp(StepFactors()[static_cast<std::size_t>(steps % kStepsPerDoubling)],
                                    steps / kStepsPerDoubling);
    // The largest code decodes to about 2^63.997, so the rounded value always fits.
    return static_cast<std::uint64_t>(value + 0.5);
}

template <typename Codes, int Size>
std::size_t TrafficHistory::BlockRing<Codes, Size>::Capacity(std::uint64_t others) {
    if ((others & kWhole) != 0)
        return kBlockPoints;
    return others == 0 ? 0 : kListedPoints;
}

template <typename Codes, int Size>
Codes TrafficHistory::BlockRing<Codes, Size>::Read(const Block& block, int i) {
    const std::uint64_t bit = std::uint64_t{1} << i;
    if ((block.others & bit) == 0)
        return Codes::Filled((block.zeros & bit) != 0 ? RateCode::kZero : RateCode::kGap);
    if ((block.others & kWhole) != 0)
        return block.points[static_cast<std::size_t>(i)];
    return block.points[static_cast<std::size_t>(std::popcount(block.others & (bit - 1)))];
}

template <typename Codes, int Size>
TrafficHistory::BlockRing<Codes, Size>::Block::Block(const Block& other)
    : others(other.others), zeros(other.zeros) {
    if (const std::size_t capacity = Capacity(other.others); capacity != 0) {
        points = std::make_unique<Codes[]>(capacity);
        std::copy_n(other.points.get(), capacity, points.get());
    }
}

template <typename Codes, int Size>
TrafficHistory::BlockRing<Codes, Size>::Block::Block(Block&& other) noexcept
    : points(std::move(other.points)), others(std::exchange(other.others, 0)),
      zeros(std::exchange(other.zeros, 0)) {}

template <typename Codes, int Size>
auto TrafficHistory::BlockRing<Codes, Size>::Block::operator=(const Block& other) -> Block& {
    // Copies into a temporary first and then moves it in, so a failed allocation leaves this block
    // as it was.
    if (this != &other)
        *this = Block(other);
    return *this;
}

template <typename Codes, int Size>
auto TrafficHistory::BlockRing<Codes, Size>::Block::operator=(Block&& other) noexcept -> Block& {
    points = std::move(other.points);
    others = std::exchange(other.others, 0);
    zeros = std::exchange(other.zeros, 0);
    return *this;
}

template <typename Codes, int Size> void TrafficHistory::BlockRing<Codes, Size>::Set(int index, Codes codes) {
    Block& block = blocks_[static_cast<std::size_t>(index / kBlockPoints)];
    const int i = index % kBlockPoints;
    const std::uint64_t bit = std::uint64_t{1} << i;
    const bool zero = codes.Is(RateCode::kZero);
    const bool other = !zero && !codes.Is(RateCode::kGap);
    block.zeros = zero ? block.zeros | bit : block.zeros & ~bit;

    const bool wasOther = (block.others & bit) != 0;
    if (!wasOther && !other)
        return;
    const std::uint64_t others = other ? block.others | bit : block.others & ~bit;
    if ((block.others & kWhole) != 0) {
        // Busy blocks take this path every time but when a point with traffic gives way to an idle one.
        if (other) {
            block.others = others;
            block.points[static_cast<std::size_t>(i)] = codes;
            return;
        }
        if (std::popcount(others & ~kWhole) > kListedPoints) {
            block.others = others;
            return;
        }
    } else if (wasOther && other) {
        block.points[static_cast<std::size_t>(std::popcount(block.others & (bit - 1)))] = codes;
        return;
    }
    // The set of other points changes within the list, or crosses between the list and the whole block.
    const int count = std::popcount(others & ~kWhole);
    const std::uint64_t kept = count == 0 ? 0 : count <= kListedPoints ? others & ~kWhole : others | kWhole;
    const std::size_t capacity = Capacity(kept);
    std::unique_ptr<Codes[]> points = capacity != 0 ? std::make_unique<Codes[]>(capacity) : nullptr;
    std::size_t listed = 0;
    for (std::uint64_t rest = kept & ~kWhole; rest != 0; rest &= rest - 1) {
        const int place = std::countr_zero(rest);
        const Codes value = place == i ? codes : Read(block, place);
        points[capacity == kBlockPoints ? static_cast<std::size_t>(place) : listed++] = value;
    }
    block.points = std::move(points);
    block.others = kept;
}

template <typename Codes, int Size> std::size_t TrafficHistory::BlockRing<Codes, Size>::HeapBytes() const {
    std::size_t points = 0;
    for (const Block& block : blocks_)
        points += Capacity(block.others);
    return points * sizeof(Codes);
}

template class TrafficHistory::BlockRing<TrafficHistory::SecondCodes, TrafficHistory::kSecondPoints>;
template class TrafficHistory::BlockRing<TrafficHistory::MinuteCodes, TrafficHistory::kMinutePoints>;

TrafficHistory::TrafficHistory() = default;

std::size_t TrafficHistory::MemoryBytes() const {
    return sizeof(*this) + seconds_.HeapBytes() + minutes_.HeapBytes();
}

void TrafficHistory::Record(std::chrono::system_clock::time_point now, std::uint64_t rxOctets,
                            std::uint64_t txOctets) {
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

void TrafficHistory::RecordGap(std::chrono::system_clock::time_point now) {
    Advance(now);
    PushSecond(RateCode::kGap, RateCode::kGap);
}

void TrafficHistory::Follow(const TTraffic& record, std::chrono::system_clock::time_point now) {
    const bool first = Empty();
    // A reset starts the count again from 0, so after one the count alone says whether it moved.
    const bool reset = !first && record.ResetStamp() != followedReset_;
    const bool sampled =
        !first && (reset ? record.SampleTicks() != 0 : record.SampleTicks() != followedTicks_);
    if (sampled && record.IsRunning() && followedFresh_)
        Record(now, record.RxLast(), record.TxLast());
    else
        RecordGap(now);
    followedReset_ = record.ResetStamp();
    followedTicks_ = record.SampleTicks();
    followedFresh_ = record.IsRunning() && (sampled || (first && record.SampleTicks() == 0));
}

// Moves the clock on to the second of `now`: one second per feed, more when whole seconds were
// skipped (pushed as gaps). The caller then pushes the newest second.
void TrafficHistory::Advance(std::chrono::system_clock::time_point now) {
    const std::int64_t wall = FloorSeconds(now);
    if (slots_ == 0) {
        lastFeed_ = now;
        newest_ = wall - 1;
        openMinute_ = FloorDiv(wall, 60);
    }
    const auto elapsed = now - lastFeed_;
    lastFeed_ = now;
    // The timer runs a little late or early; a cycle counts as one second unless it plainly took more.
    std::int64_t steps = 1;
    if (elapsed >= 1500ms)
        steps = std::chrono::duration_cast<std::chrono::seconds>(elapsed + 500ms).count();

    std::int64_t label = newest_ + steps;
    if (wall > label || wall < label - 2)
        label = wall; // catch up with a late timer, or follow a clock set back: relabel, keep the points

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
            minuteHead_ = static_cast<std::uint16_t>((minuteHead_ + 1) % kMinutePoints);
            minutes_.Set(minuteHead_, MinuteCodes{});
        }
    }
    openMinute_ = minute;
}

void TrafficHistory::PushSecond(std::uint16_t rx, std::uint16_t tx) {
    secondHead_ = static_cast<std::uint16_t>((secondHead_ + 1) % kSecondPoints);
    seconds_.Set(secondHead_, {rx, tx});
    ++slots_;
}

void TrafficHistory::CloseMinute() {
    MinuteCodes closed;
    if (open_.seconds != 0) {
        const std::uint64_t half = open_.seconds / 2;
        closed.rxAverage = RateCode::Encode(SaturatingAdd(open_.rxSum, half) / open_.seconds);
        closed.txAverage = RateCode::Encode(SaturatingAdd(open_.txSum, half) / open_.seconds);
        closed.rxBusiest = RateCode::Encode(open_.rxBusiest);
        closed.txBusiest = RateCode::Encode(open_.txBusiest);
    }
    minuteHead_ = static_cast<std::uint16_t>((minuteHead_ + 1) % kMinutePoints);
    minutes_.Set(minuteHead_, closed);
    open_ = OpenMinute{};
}

void TrafficHistory::Track(ExactPeak& peak, std::uint64_t slot, std::uint64_t octets) {
    if (!peak.valid || slot - peak.slot >= kSecondPoints || octets >= peak.octets)
        peak = {slot, octets, true};
}

TrafficHistory::SecondCodes TrafficHistory::SecondAt(int age) const {
    return seconds_.Get((secondHead_ + kSecondPoints - age) % kSecondPoints);
}

TrafficHistory::MinuteCodes TrafficHistory::MinuteAt(int age) const {
    return minutes_.Get((minuteHead_ + kMinutePoints - age) % kMinutePoints);
}

HistoryPoint TrafficHistory::SecondPoint(int age) const {
    HistoryPoint point;
    point.time = newest_ - age;
    const SecondCodes codes = SecondAt(age);
    point.gap = codes.rx == RateCode::kGap;
    if (!point.gap) {
        point.rxBps = point.rxBusiestBps = DecodeBps(codes.rx);
        point.txBps = point.txBusiestBps = DecodeBps(codes.tx);
    }
    return point;
}

// Age 0 is the open minute, in exact figures; older ones come from the ring.
HistoryPoint TrafficHistory::MinutePoint(int age) const {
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
    const MinuteCodes codes = MinuteAt(age - 1);
    point.gap = codes.rxAverage == RateCode::kGap;
    if (!point.gap) {
        point.rxBps = DecodeBps(codes.rxAverage);
        point.txBps = DecodeBps(codes.txAverage);
        point.rxBusiestBps = DecodeBps(codes.rxBusiest);
        point.txBusiestBps = DecodeBps(codes.txBusiest);
    }
    return point;
}

void TrafficHistory::Points(HistoryRange range, std::vector<HistoryPoint>& out) const {
    out.clear();
    if (Empty())
        return;
    const int count = range == HistoryRange::TenMinutes ? kSecondPoints : kMinutePoints;
    out.reserve(static_cast<std::size_t>(count));
    for (int age = count - 1; age >= 0; --age)
        out.push_back(range == HistoryRange::TenMinutes ? SecondPoint(age) : MinutePoint(age));
}

std::vector<HistoryPoint> TrafficHistory::Points(HistoryRange range) const {
    std::vector<HistoryPoint> points;
    Points(range, points);
    return points;
}

std::optional<HistoryPoint> TrafficHistory::PointAt(HistoryRange range, std::int64_t time) const {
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

HistoryPeaks TrafficHistory::Peaks(HistoryRange range) const {
    HistoryPeaks peaks;
    if (Empty())
        return peaks;
    if (range == HistoryRange::TenMinutes) {
        // Compared by code; the exactly known second wins among equal codes.
        const auto find = [&](std::uint16_t SecondCodes::*direction, const ExactPeak& exact) {
            HistoryPeak peak;
            int bestAge = -1;
            std::uint16_t best = 0;
            for (int age = 0; age < kSecondPoints; ++age) {
                const std::uint16_t code = SecondAt(age).*direction;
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
        peaks.rx = find(&SecondCodes::rx, rxPeak_);
        peaks.tx = find(&SecondCodes::tx, txPeak_);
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

} // namespace tarvimo
