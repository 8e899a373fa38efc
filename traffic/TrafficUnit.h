// The traffic record of one interface.
#pragma once

#include "iphelper/IPHLPAPI.h"
#include "iphelper/InterfaceSource.h"
#include "traffic/DisplayTexts.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace tarvimo {

class TTraffic;

using TTrafficNotify = std::function<void(TTraffic&)>;
using TimePoint = std::chrono::system_clock::time_point;
using TrafficClock = std::function<TimePoint()>;

// Octets moved between two readings of a cumulative counter. A 64-bit counter that went down was
// restarted, and the interval is the new value. A 32-bit counter that went down either wrapped (the
// previous value fits in 32 bits and the difference modulo 2^32 is within twice what the link carries
// in a second, when its speed is known) or restarted. A restart must never show up as a burst of
// nearly 2^32 or 2^64 octets.
std::uint64_t CounterDelta(std::uint64_t previous, std::uint64_t current, std::uint64_t linkSpeedBps,
                           CounterWidth width);

class TTraffic {
public:
    // Builds the record from `row` (read here, not kept), looks the interface's IPv4 address up
    // through `source`, takes the width of its counters from it, and finally calls `onCreated`, when set,
    // with the new record.
    TTraffic(const MIB_IFROW& row, const TTrafficNotify& onCreated, InterfaceSource& source,
             TrafficClock clock = {});

    TTraffic(const TTraffic&) = delete;
    TTraffic& operator=(const TTraffic&) = delete;

    void Sample(std::uint64_t inOctets, std::uint64_t outOctets, std::uint64_t speed);
    void ResetCounters();
    void Freeze();
    void Unfreeze();
    void SetDisconnected();

    // The text of the first address row (in ascending address order) of interface `ifIndex`, or "".
    static std::string LookupIfAddress(InterfaceSource& source, std::uint32_t ifIndex);

    std::string DescribeState() const;
    std::string ElapsedText() const;

    const std::string& AddrCaption() const { return AddrCaption_; }
    const std::string& HwAddrText() const { return HwAddrText_; }
    const std::string& AdapterDescr() const { return AdapterDescr_; }
    std::uint32_t IfIndex() const { return IfIndex_; }

    std::uint64_t RxLast() const { return rx_.last; }
    std::uint64_t RxSum() const { return rx_.sum; }
    std::uint64_t RxMax() const { return rx_.max; }
    std::uint64_t RxMean() const { return rx_.mean; }
    std::uint32_t RxBusyTicks() const { return rx_.busyTicks; }
    std::uint64_t RxPrevOctets() const { return rx_.prevOctets; }

    std::uint64_t TxLast() const { return tx_.last; }
    std::uint64_t TxSum() const { return tx_.sum; }
    std::uint64_t TxMax() const { return tx_.max; }
    std::uint64_t TxMean() const { return tx_.mean; }
    std::uint32_t TxBusyTicks() const { return tx_.busyTicks; }
    std::uint64_t TxPrevOctets() const { return tx_.prevOctets; }

    std::uint32_t SampleTicks() const { return SampleTicks_; }
    TimePoint ResetStamp() const { return ResetStamp_; }
    std::uint64_t LinkSpeed() const { return LinkSpeed_; }
    bool IsRunning() const { return IsRunning_; }
    bool IsConnected() const { return IsConnected_; }
    CounterWidth CountersWidth() const { return width_; }

    // Set by the owner after construction; called after the state has changed.
    TTrafficNotify OnFrozen;
    TTrafficNotify OnUnfrozen;

    // The sampling cycle's mark: this record's index was matched in the current snapshot.
    bool SeenThisCycle = false;

private:
    struct Direction {
        std::uint64_t last = 0;
        std::uint64_t sum = 0;
        std::uint64_t max = 0;
        std::uint64_t mean = 0;
        std::uint32_t busyTicks = 0;
        std::uint64_t prevOctets = 0;
        void Sample(std::uint64_t counter, std::uint64_t linkSpeed, CounterWidth width);
        void Reset();
    };

    TrafficClock clock_;
    std::string AddrCaption_;
    std::string HwAddrText_;
    std::string AdapterDescr_;
    std::uint32_t IfIndex_ = 0;
    Direction rx_;
    Direction tx_;
    std::uint32_t SampleTicks_ = 0;
    TimePoint ResetStamp_{};
    std::uint64_t LinkSpeed_ = 0;
    CounterWidth width_ = CounterWidth::Bits64;
    bool IsRunning_ = true;
    bool IsConnected_ = true;
};

} // namespace tarvimo
