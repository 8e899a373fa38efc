// The recent traffic of one record, kept in memory for the History page's graph: the last ten minutes
// at one point a second and the last 24 hours at one point a minute.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace tarvimo {

class TTraffic;

// A rate of octets per second in 16 bits, on a logarithmic scale: code 0 is zero, Gap marks a second
// or minute without data, and every other code c stands for round(2^((c - 1) / 1024)).
//
// Precision: values below 1,024 come back exactly; above, a value comes back within 0.034 % of itself
// (half a step of 2^(1/1024)), up to about 1.8 * 10^19 octets per second, beyond which codes saturate.
// That is finer than the two decimals of FormatBitRate's three-digit quotients in nearly every case.
struct RateCode {
    static constexpr std::uint16_t kZero = 0;
    static constexpr std::uint16_t kGap = 0xFFFF;
    static constexpr std::uint16_t kLargest = 0xFFFE;
    static constexpr int kStepsPerDoubling = 1024;

    static std::uint16_t Encode(std::uint64_t octetsPerSecond);
    // The value of a code; Gap decodes as 0.
    static std::uint64_t Decode(std::uint16_t code);
};

enum class HistoryRange {
    TenMinutes, // 600 points, one a second
    Day,        // 1,440 points, one a minute
};

// One point of a range. Times are whole seconds since the Unix epoch: the second itself, or the first
// second of the minute. Rates are in bits per second (octets times 8), the unit of FormatBitRate.
struct HistoryPoint {
    std::int64_t time = 0;
    bool gap = true;
    std::uint64_t rxBps = 0; // the second's rate, or the minute's average over its seconds with data
    std::uint64_t txBps = 0;
    std::uint64_t rxBusiestBps = 0; // the minute's busiest second; the same as rxBps for a second
    std::uint64_t txBusiestBps = 0;
};

// The highest rate of one direction within a range. For the 24-hour range it is the busiest second
// and Time is the start of its minute.
struct HistoryPeak {
    bool valid = false; // false while the range holds no data
    std::int64_t time = 0;
    std::uint64_t bps = 0;
};

struct HistoryPeaks {
    HistoryPeak rx;
    HistoryPeak tx;
};

// The history of one record. It costs what it holds: under 1 KB in itself, and heap only for the
// 60-point blocks of seconds or minutes with traffic in them: a list of six points for a block with up to
// six (24 bytes for seconds, 48 for minutes), the whole block for more (240 bytes, 480; about 14 KB when
// every block is busy). Seconds and minutes that are idle or gaps cost two bits each, so an idle
// interface, or one gone for a day, holds no heap at all.
//
// Feed it once per sampling cycle, after the cycle has sampled its records: Follow(record, now) does the
// right thing for a TTraffic; Record and RecordGap are the plain calls underneath. Each feed is the
// next second. The wall clock only places the points: a cycle late or early by a fraction of a
// second still counts as the next second, seconds skipped entirely (suspend, a clock stepped forward,
// a stalled loop) become gaps, and a clock stepped back relabels the kept points so that the newest
// is "now" instead of rewriting or reordering anything.
class TrafficHistory {
public:
    static constexpr int kSecondPoints = 600;
    static constexpr int kMinutePoints = 1440;

    TrafficHistory();

    // The octets received and sent in the second that ended at `now`.
    void Record(std::chrono::system_clock::time_point now, std::uint64_t rxOctets, std::uint64_t txOctets);
    // A second without data: the record was frozen, or its interface absent.
    void RecordGap(std::chrono::system_clock::time_point now);
    // Feeds this cycle of `record`: its last interval when the cycle sampled it while running, else a
    // gap. An interval that spans more than the last cycle is a gap too: the first after a freeze, and
    // the first after a cycle that could not read the interface table. The cycle that created the
    // record measured nothing and is a gap. Clear counters changes nothing here.
    void Follow(const TTraffic& record, std::chrono::system_clock::time_point now);

    // True until the first feed.
    bool Empty() const { return slots_ == 0; }
    // The newest second, in seconds since the epoch (0 while empty).
    std::int64_t Newest() const { return newest_; }

    // Every point of `range`, oldest first, into `out` (cleared first): 600 seconds ending with the
    // newest, or 1,440 minutes ending with the current one (its average so far). Points from before
    // the first feed are gaps. Empty while nothing was fed.
    void Points(HistoryRange range, std::vector<HistoryPoint>& out) const;
    std::vector<HistoryPoint> Points(HistoryRange range) const;

    // The point of `range` that covers `time` (seconds since the epoch), if the range reaches it.
    std::optional<HistoryPoint> PointAt(HistoryRange range, std::int64_t time) const;

    // The highest rate of each direction in `range`; the newest of equal ones. For the 10-minute range
    // the value is exact while its second is the largest still in the range since it was fed;
    // otherwise, and for the 24-hour range, it is the decoded value (see RateCode).
    HistoryPeaks Peaks(HistoryRange range) const;

    // The bytes this history takes: itself and the blocks it keeps on the heap.
    std::size_t MemoryBytes() const;

private:
    struct SecondCodes {
        std::uint16_t rx = RateCode::kGap;
        std::uint16_t tx = RateCode::kGap;

        static SecondCodes Filled(std::uint16_t code) { return {code, code}; }
        bool Is(std::uint16_t code) const { return rx == code && tx == code; }
    };
    struct MinuteCodes {
        std::uint16_t rxAverage = RateCode::kGap;
        std::uint16_t txAverage = RateCode::kGap;
        std::uint16_t rxBusiest = RateCode::kGap;
        std::uint16_t txBusiest = RateCode::kGap;

        static MinuteCodes Filled(std::uint16_t code) { return {code, code, code, code}; }
        bool Is(std::uint16_t code) const {
            return rxAverage == code && txAverage == code && rxBusiest == code && txBusiest == code;
        }
    };

    // A ring of `Size` points in blocks of 60. In a block, gaps and zeros are bits; the few other points
    // of a block that holds little traffic (an idle link's rare packets) are a short list in the order
    // of their places, and a block with more keeps all 60 on the heap.
    template <typename Codes, int Size> class BlockRing {
    public:
        static constexpr int kBlockPoints = 60;
        static constexpr int kListedPoints = 6;
        static_assert(Size % kBlockPoints == 0);

        Codes Get(int index) const {
            return Read(blocks_[static_cast<std::size_t>(index / kBlockPoints)], index % kBlockPoints);
        }
        void Set(int index, Codes codes);
        std::size_t HeapBytes() const;

    private:
        struct Block {
            // The points with data other than zero: listed in points while there are at most
            // kListedPoints of them, else points holds the whole block (and only their places are read).
            std::unique_ptr<Codes[]> points;
            // Bit i set where point i is one of them; kWhole set with the whole block.
            std::uint64_t others = 0;
            // Bit i set where point i is zero; clear where a gap (or other).
            std::uint64_t zeros = 0;

            Block() = default;
            Block(const Block& other);
            Block(Block&& other) noexcept;
            Block& operator=(const Block& other);
            Block& operator=(Block&& other) noexcept;
            ~Block() = default;
        };
        static constexpr std::uint64_t kWhole = std::uint64_t{1} << 63;
        static std::size_t Capacity(std::uint64_t others);
        static Codes Read(const Block& block, int i);

        static constexpr int kBlocks = Size / kBlockPoints;
        std::array<Block, kBlocks> blocks_;
    };
    // The minute being filled, in exact octets.
    struct OpenMinute {
        std::uint64_t rxSum = 0;
        std::uint64_t txSum = 0;
        std::uint64_t rxBusiest = 0;
        std::uint64_t txBusiest = 0;
        std::uint32_t seconds = 0; // seconds with data
    };
    // The exact octets of the largest second fed, and when (by slot count, which never relabels).
    struct ExactPeak {
        std::uint64_t slot = 0;
        std::uint64_t octets = 0;
        bool valid = false;
    };

    void Advance(std::chrono::system_clock::time_point now);
    void PushSecond(std::uint16_t rx, std::uint16_t tx);
    void CloseMinute();
    static void Track(ExactPeak& peak, std::uint64_t slot, std::uint64_t octets);
    SecondCodes SecondAt(int age) const;
    MinuteCodes MinuteAt(int age) const;
    HistoryPoint SecondPoint(int age) const;
    HistoryPoint MinutePoint(int age) const;

    BlockRing<SecondCodes, kSecondPoints> seconds_;
    BlockRing<MinuteCodes, kMinutePoints> minutes_; // closed minutes; the open one is open_
    OpenMinute open_;
    ExactPeak rxPeak_;
    ExactPeak txPeak_;
    std::chrono::system_clock::time_point lastFeed_{};
    std::uint64_t slots_ = 0;      // seconds advanced since construction, gaps included
    std::int64_t newest_ = 0;      // label of the newest second
    std::int64_t openMinute_ = 0;  // label of the open minute, in minutes since the epoch
    std::uint16_t secondHead_ = 0; // index of the newest second
    std::uint16_t minuteHead_ = 0; // index of the newest closed minute
    // The record as the last Follow saw it: its sample count and reset time tell whether a cycle
    // sampled it, and its baselines were fresh when it was running and sampled (or just made).
    std::chrono::system_clock::time_point followedReset_{};
    std::uint32_t followedTicks_ = 0;
    bool followedFresh_ = false;
};

} // namespace tarvimo
