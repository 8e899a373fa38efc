/*
 * Packs traffic rates into two rings of 16-bit codes, one place per second and one per closed
 * minute, and turns them back into points and peaks on request. A feed first runs Advance, which
 * moves the labels on, fills skipped places with gaps and closes finished minutes; PushSecond then
 * stores the newest second, and Record also adds the exact octets to Open_ and the two exact
 * peaks. Points carry no time of their own: readers go by age, counted back from the ring heads,
 * and derive times from Newest_ and OpenMinute_. Advance therefore has to come before the push in
 * each feed.
 */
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

constexpr std::uint64_t MaxOctets = std::numeric_limits<std::uint64_t>::max();

// 2^(f / 1024) for every step within one doubling; a code's value is one of these times a power of two.
const std::array<double, RateCode::StepsPerDoubling>& StepFactors() {
    // Built on the first call and shared by all histories; C++ initialises a local static once
    // even when threads arrive together.
    static const std::array<double, RateCode::StepsPerDoubling> factors = [] {
        std::array<double, RateCode::StepsPerDoubling> table{};
        for (int f = 0; f < RateCode::StepsPerDoubling; ++f)
            table[static_cast<std::size_t>(f)] =
                std::exp2(static_cast<double>(f) / RateCode::StepsPerDoubling);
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

// Tests before adding, because an unsigned sum that overflows wraps round to a small number.
std::uint64_t SaturatingAdd(std::uint64_t a, std::uint64_t b) {
    return a > MaxOctets - b ? MaxOctets : a + b;
}

// Stops at the largest value when eight times the octets would not fit in 64 bits.
std::uint64_t ToBps(std::uint64_t octets) {
    return octets > MaxOctets / 8 ? MaxOctets : octets * 8;
}

std::uint64_t DecodeBps(std::uint16_t code) {
    return ToBps(RateCode::Decode(code));
}

} // namespace

// Zero is handled apart because its logarithm is minus infinity. The + 1 keeps code 0 free: 1
// octet gives step 0 and code 1, 1,024 octets give step 10,240 and code 10,241. The largest inputs
// round to step 65,536, so the result is capped while still a double, which keeps the cast in
// range and never yields the Gap code.
std::uint16_t RateCode::Encode(std::uint64_t octetsPerSecond) {
    if (octetsPerSecond == 0)
        return Zero;
    const double steps = std::round(std::log2(static_cast<double>(octetsPerSecond)) * StepsPerDoubling);
    return static_cast<std::uint16_t>(std::min(steps + 1.0, static_cast<double>(Largest)));
}

std::uint64_t RateCode::Decode(std::uint16_t code) {
    if (code == Zero || code == Gap)
        return 0;
    // The quotient is the power of two and the remainder picks the factor within it. Code 10,206
    // is step 10,205, or 9 doublings and 989 steps: 512 times about 1.9532 rounds to 1,000.
    const int steps = code - 1;
    const double value = std::ldexp(StepFactors()[static_cast<std::size_t>(steps % StepsPerDoubling)],
                                    steps / StepsPerDoubling);
    // The largest code decodes to about 2^63.997, so the rounded value always fits.
    return static_cast<std::uint64_t>(value + 0.5);
}

template <typename Codes, int Size>
std::size_t TrafficHistory::BlockRing<Codes, Size>::Capacity(std::uint64_t others) {
    // The mask alone tells how long the array is, so no size is stored. A list takes its full six
    // places even for one point, and whatever changes Others must keep the array in step with it.
    if ((others & Whole) != 0)
        return BlockPoints;
    return others == 0 ? 0 : ListedPoints;
}

template <typename Codes, int Size>
Codes TrafficHistory::BlockRing<Codes, Size>::Read(const Block& block, int i) {
    const std::uint64_t bit = std::uint64_t{1} << i;
    // Others is looked at before Zeros, so the Zeros bit counts just for points without a stored
    // value.
    if ((block.Others & bit) == 0)
        return Codes::Filled((block.Zeros & bit) != 0 ? RateCode::Zero : RateCode::Gap);
    if ((block.Others & Whole) != 0)
        return block.Points[static_cast<std::size_t>(i)];
    // A listed point's place is the number of listed points before it. With bits 3, 10 and 40 set,
    // point 10 has one set bit below it and is read from Points[1].
    return block.Points[static_cast<std::size_t>(std::popcount(block.Others & (bit - 1)))];
}

template <typename Codes, int Size>
TrafficHistory::BlockRing<Codes, Size>::Block::Block(const Block& other)
    : Others(other.Others), Zeros(other.Zeros) {
    // The array is owned by one block, so a copy gets its own. A block without other points has no
    // array, and its copy allocates none.
    if (const std::size_t capacity = Capacity(other.Others); capacity != 0) {
        Points = std::make_unique<Codes[]>(capacity);
        std::copy_n(other.Points.get(), capacity, Points.get());
    }
}

template <typename Codes, int Size>
TrafficHistory::BlockRing<Codes, Size>::Block::Block(Block&& other) noexcept
    : Points(std::move(other.Points)), Others(std::exchange(other.Others, 0)),
      Zeros(std::exchange(other.Zeros, 0)) {}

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
    Points = std::move(other.Points);
    Others = std::exchange(other.Others, 0);
    Zeros = std::exchange(other.Zeros, 0);
    return *this;
}

// A point counts as zero or gap only when all its codes agree. A second with nothing received but
// something sent is an other point and needs a stored value.
template <typename Codes, int Size> void TrafficHistory::BlockRing<Codes, Size>::Set(int index, Codes codes) {
    Block& block = blocks_[static_cast<std::size_t>(index / BlockPoints)];
    const int i = index % BlockPoints;
    const std::uint64_t bit = std::uint64_t{1} << i;
    const bool zero = codes.Is(RateCode::Zero);
    const bool other = !zero && !codes.Is(RateCode::Gap);
    block.Zeros = zero ? block.Zeros | bit : block.Zeros & ~bit;

    // An idle point replacing an idle point is fully described by the Zeros bit, so nothing on the
    // heap is touched.
    const bool wasOther = (block.Others & bit) != 0;
    if (!wasOther && !other)
        return;
    // Whole is carried over from the old mask here; the rebuild below decides afresh whether it
    // stays.
    const std::uint64_t others = other ? block.Others | bit : block.Others & ~bit;
    if ((block.Others & Whole) != 0) {
        // Busy blocks take this path every time but when a point with traffic gives way to an idle one.
        if (other) {
            // A whole block has a place for each point, so a new value needs no rearranging.
            block.Others = others;
            block.Points[static_cast<std::size_t>(i)] = codes;
            return;
        }
        // With more than six other points left the array stays whole. The old value remains in its
        // place but is no longer read, as its bit is now clear. Going from seven to six falls
        // through and shrinks the block to a list.
        if (std::popcount(others & ~Whole) > ListedPoints) {
            block.Others = others;
            return;
        }
    } else if (wasOther && other) {
        // The set of listed points is unchanged, so the value keeps its rank and is overwritten in
        // place.
        block.Points[static_cast<std::size_t>(std::popcount(block.Others & (bit - 1)))] = codes;
        return;
    }
    // The set of other points changes within the list, or crosses between the list and the whole block.
    const int count = std::popcount(others & ~Whole);
    // No other points drop the array, one to six make a list, and more make a whole block. A
    // seventh point added to a full list sets Whole and moves the six old values to their own
    // places.
    const std::uint64_t kept = count == 0 ? 0 : count <= ListedPoints ? others & ~Whole : others | Whole;
    const std::size_t capacity = Capacity(kept);
    // Built beside the old array, because Read still takes the kept values from the block with its
    // old mask. Pointer and mask are replaced together once the new array is complete.
    std::unique_ptr<Codes[]> points = capacity != 0 ? std::make_unique<Codes[]>(capacity) : nullptr;
    std::size_t listed = 0;
    // Walks the set bits from the lowest up, clearing one per round. Read depends on this
    // ascending order when it finds a listed value by counting bits.
    for (std::uint64_t rest = kept & ~Whole; rest != 0; rest &= rest - 1) {
        const int place = std::countr_zero(rest);
        // The new point comes from the argument, since the block does not hold it yet.
        const Codes value = place == i ? codes : Read(block, place);
        points[capacity == BlockPoints ? static_cast<std::size_t>(place) : listed++] = value;
    }
    block.Points = std::move(points);
    block.Others = kept;
}

template <typename Codes, int Size> std::size_t TrafficHistory::BlockRing<Codes, Size>::HeapBytes() const {
    // Counts allocated places, used or not, and leaves out the allocator's own overhead.
    std::size_t points = 0;
    for (const Block& block : blocks_)
        points += Capacity(block.Others);
    return points * sizeof(Codes);
}

// The ring's member templates are defined in this source file, so both sizes are instantiated here
// for users elsewhere, such as an implicit copy of a history. Explicit instantiation may name the
// private types.
template class TrafficHistory::BlockRing<TrafficHistory::SecondCodes, TrafficHistory::SecondPoints>;
template class TrafficHistory::BlockRing<TrafficHistory::MinuteCodes, TrafficHistory::MinutePoints>;

TrafficHistory::TrafficHistory() = default;

std::size_t TrafficHistory::MemoryBytes() const {
    return sizeof(*this) + Seconds_.HeapBytes() + Minutes_.HeapBytes();
}

void TrafficHistory::Record(std::chrono::system_clock::time_point now, std::uint64_t rxOctets,
                            std::uint64_t txOctets) {
    // May close the open minute, so it runs before the octets are added; they belong to the minute
    // of the new second.
    Advance(now);
    PushSecond(RateCode::Encode(rxOctets), RateCode::Encode(txOctets));
    // PushSecond has just raised Slots_, which is now this second's own number. Peaks relies on
    // that when it takes Slots_ minus Slot as the age.
    Track(RxPeak_, Slots_, rxOctets);
    Track(TxPeak_, Slots_, txOctets);
    // Sums the exact octets instead of the codes, so coding errors do not build up in the average.
    Open_.RxSum = SaturatingAdd(Open_.RxSum, rxOctets);
    Open_.TxSum = SaturatingAdd(Open_.TxSum, txOctets);
    Open_.RxBusiest = std::max(Open_.RxBusiest, rxOctets);
    Open_.TxBusiest = std::max(Open_.TxBusiest, txOctets);
    ++Open_.Seconds;
}

void TrafficHistory::RecordGap(std::chrono::system_clock::time_point now) {
    // Open_ is left alone: a gap does not pull the minute's average down, and a minute made up of
    // gaps closes as a gap.
    Advance(now);
    PushSecond(RateCode::Gap, RateCode::Gap);
}

void TrafficHistory::Follow(const TTraffic& record, std::chrono::system_clock::time_point now) {
    // Taken before the feed below, which makes Empty() false.
    const bool first = Empty();
    // A reset starts the count again from 0, so after one the count alone says whether it moved.
    const bool reset = !first && record.ResetStamp() != FollowedReset_;
    const bool sampled =
        !first && (reset ? record.SampleTicks() != 0 : record.SampleTicks() != FollowedTicks_);
    // FollowedFresh_ says that the measured interval began at the previous cycle. After a freeze
    // the first sample covers the whole pause, so it is fed as a gap, and the sample after it is
    // recorded.
    if (sampled && record.IsRunning() && FollowedFresh_)
        Record(now, record.RxLast(), record.TxLast());
    else
        RecordGap(now);
    FollowedReset_ = record.ResetStamp();
    FollowedTicks_ = record.SampleTicks();
    // A record just made has a baseline but no sample yet, so the next sample spans one cycle and
    // counts.
    FollowedFresh_ = record.IsRunning() && (sampled || (first && record.SampleTicks() == 0));
}

// Moves the clock on to the second of `now`: one second per feed, more when whole seconds were
// skipped (pushed as gaps). The caller then pushes the newest second.
void TrafficHistory::Advance(std::chrono::system_clock::time_point now) {
    const std::int64_t wall = FloorSeconds(now);
    // The first feed starts one second back, so that the single step below lands on the current
    // second with no gap pushed and no minute closed.
    if (Slots_ == 0) {
        LastFeed_ = now;
        Newest_ = wall - 1;
        OpenMinute_ = FloorDiv(wall, 60);
    }
    const auto elapsed = now - LastFeed_;
    LastFeed_ = now;
    // The timer runs a little late or early; a cycle counts as one second unless it plainly took more.
    std::int64_t steps = 1;
    // Rounds to the nearest second: 1.4 s is one step, 1.5 s two and 2.6 s three. A clock set back
    // gives a negative interval and still one step.
    if (elapsed >= 1500ms)
        steps = std::chrono::duration_cast<std::chrono::seconds>(elapsed + 500ms).count();

    // The label may run up to two seconds ahead of the wall clock, so a timer that fires slightly
    // early does not bend the time axis. With Newest_ at 100, a feed at 100.98 is labelled 101.
    std::int64_t label = Newest_ + steps;
    if (wall > label || wall < label - 2)
        label = wall; // catch up with a late timer, or follow a clock set back: relabel, keep the points

    // More gaps than the ring has places would only overwrite gaps. For 1,001 steps, 600 gaps are
    // pushed and the other 400 are added to Slots_ alone, so the ages of the exact peaks stay
    // right.
    const std::int64_t skipped = std::min<std::int64_t>(steps - 1, SecondPoints);
    for (std::int64_t i = 0; i < skipped; ++i)
        PushSecond(RateCode::Gap, RateCode::Gap);
    Slots_ += static_cast<std::uint64_t>(steps - 1 - skipped);
    Newest_ = label;

    const std::int64_t minute = FloorDiv(label, 60);
    // Going from minute 100 to 103 closes 100 and stores gaps for 101 and 102. The count is capped
    // at one turn of the ring, which bounds the loop after a large jump of the clock.
    if (minute > OpenMinute_) {
        CloseMinute();
        const std::int64_t empty = std::min<std::int64_t>(minute - OpenMinute_ - 1, MinutePoints);
        for (std::int64_t i = 0; i < empty; ++i) {
            MinuteHead_ = static_cast<std::uint16_t>((MinuteHead_ + 1) % MinutePoints);
            Minutes_.Set(MinuteHead_, MinuteCodes{});
        }
    }
    // A clock set back to an earlier minute only renames the open one, which goes on filling and
    // can then hold more than 60 seconds.
    OpenMinute_ = minute;
}

void TrafficHistory::PushSecond(std::uint16_t rx, std::uint16_t tx) {
    // The head moves first, so it names the newest second and the oldest is overwritten.
    SecondHead_ = static_cast<std::uint16_t>((SecondHead_ + 1) % SecondPoints);
    Seconds_.Set(SecondHead_, {rx, tx});
    ++Slots_;
}

void TrafficHistory::CloseMinute() {
    MinuteCodes closed;
    if (Open_.Seconds != 0) {
        // Adding half the divisor rounds to nearest: 215 octets over 60 seconds give 245 / 60 = 4
        // rather than 3. A minute without data skips this division and keeps its default Gap
        // codes.
        const std::uint64_t half = Open_.Seconds / 2;
        closed.RxAverage = RateCode::Encode(SaturatingAdd(Open_.RxSum, half) / Open_.Seconds);
        closed.TxAverage = RateCode::Encode(SaturatingAdd(Open_.TxSum, half) / Open_.Seconds);
        closed.RxBusiest = RateCode::Encode(Open_.RxBusiest);
        closed.TxBusiest = RateCode::Encode(Open_.TxBusiest);
    }
    MinuteHead_ = static_cast<std::uint16_t>((MinuteHead_ + 1) % MinutePoints);
    Minutes_.Set(MinuteHead_, closed);
    Open_ = OpenMinute{};
}

void TrafficHistory::Track(ExactPeak& peak, std::uint64_t slot, std::uint64_t octets) {
    // Slots only grow, so the subtraction cannot wrap. A peak that has left the ten minutes gives
    // way to whatever comes next, however small; Peaks checks for that. On a tie the newer second
    // wins.
    if (!peak.Valid || slot - peak.Slot >= SecondPoints || octets >= peak.Octets)
        peak = {slot, octets, true};
}

TrafficHistory::SecondCodes TrafficHistory::SecondAt(int age) const {
    // Adding the ring size keeps the index from going negative: with the head at 0, age 1 is place
    // 599.
    return Seconds_.Get((SecondHead_ + SecondPoints - age) % SecondPoints);
}

TrafficHistory::MinuteCodes TrafficHistory::MinuteAt(int age) const {
    return Minutes_.Get((MinuteHead_ + MinutePoints - age) % MinutePoints);
}

HistoryPoint TrafficHistory::SecondPoint(int age) const {
    HistoryPoint point;
    point.Time = Newest_ - age;
    const SecondCodes codes = SecondAt(age);
    // One direction is enough to test, since gaps are stored in both and Encode never returns Gap.
    point.Gap = codes.Rx == RateCode::Gap;
    if (!point.Gap) {
        point.RxBps = point.RxBusiestBps = DecodeBps(codes.Rx);
        point.TxBps = point.TxBusiestBps = DecodeBps(codes.Tx);
    }
    return point;
}

// Age 0 is the open minute, in exact figures; older ones come from the ring.
HistoryPoint TrafficHistory::MinutePoint(int age) const {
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
    // The ring holds closed minutes only, so the minute of age 1 is its newest entry, at ring age
    // 0.
    const MinuteCodes codes = MinuteAt(age - 1);
    point.Gap = codes.RxAverage == RateCode::Gap;
    if (!point.Gap) {
        point.RxBps = DecodeBps(codes.RxAverage);
        point.TxBps = DecodeBps(codes.TxAverage);
        point.RxBusiestBps = DecodeBps(codes.RxBusiest);
        point.TxBusiestBps = DecodeBps(codes.TxBusiest);
    }
    return point;
}

void TrafficHistory::Points(HistoryRange range, std::vector<HistoryPoint>& out) const {
    out.clear();
    if (Empty())
        return;
    const int count = range == HistoryRange::TenMinutes ? SecondPoints : MinutePoints;
    out.reserve(static_cast<std::size_t>(count));
    // Times follow from the age, so counting down yields them in ascending order. Places never fed
    // still hold gaps.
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
        const std::int64_t age = Newest_ - time;
        if (age < 0 || age >= SecondPoints)
            return std::nullopt;
        return SecondPoint(static_cast<int>(age));
    }
    // Any second within a minute finds that minute; a time after the newest point gives a negative
    // age and no result.
    const std::int64_t age = OpenMinute_ - FloorDiv(time, 60);
    if (age < 0 || age >= MinutePoints)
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
            // Runs from newest to oldest and replaces only on a higher code, so the newest of
            // equals stays. The bestAge test lets the first point with data in even at code 0, so
            // an idle range has a valid peak of 0.
            for (int age = 0; age < SecondPoints; ++age) {
                const std::uint16_t code = SecondAt(age).*direction;
                if (code != RateCode::Gap && (bestAge < 0 || code > best)) {
                    best = code;
                    bestAge = age;
                }
            }
            if (bestAge < 0)
                return peak;
            peak.Valid = true;
            const std::uint64_t exactAge = Slots_ - exact.Slot;
            // The exact peak may be a small one that replaced an expired larger one, while the
            // ring still holds something higher. If 1,000 octets expire and 10 are tracked next, a
            // remaining 900 is the best code, the codes differ and the decoded 900 is reported.
            if (exact.Valid && exactAge < SecondPoints && RateCode::Encode(exact.Octets) == best) {
                peak.Time = Newest_ - static_cast<std::int64_t>(exactAge);
                peak.Bps = ToBps(exact.Octets);
            } else {
                peak.Time = Newest_ - bestAge;
                peak.Bps = DecodeBps(best);
            }
            return peak;
        };
        peaks.Rx = find(&SecondCodes::Rx, RxPeak_);
        peaks.Tx = find(&SecondCodes::Tx, TxPeak_);
        return peaks;
    }
    // Age 0 brings in the open minute's exact figures, so a peak there can change slightly once
    // the minute is closed and coded.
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

} // namespace tarvimo
