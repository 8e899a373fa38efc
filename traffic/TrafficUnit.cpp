#include "TrafficUnit.h"

#include "iphelper/IPHelper.h"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace tarvimo {

std::uint64_t CounterDelta(std::uint64_t previous, std::uint64_t current, std::uint64_t linkSpeedBps,
                           CounterWidth width) {
    if (current >= previous)
        return current - previous;
    if (width == CounterWidth::Bits32 && previous <= std::numeric_limits<std::uint32_t>::max()) {
        const std::uint64_t wrapped = (current - previous) & 0xFFFF'FFFFu;
        // More than twice what the link carries in a second (speed / 4 octets) cannot be a wrap.
        // wrapped < 2^32, so the product cannot overflow.
        const bool implausible = linkSpeedBps != 0 && wrapped * 4 > linkSpeedBps;
        if (!implausible)
            return wrapped;
    }
    return current;
}

TTraffic::TTraffic(const MIB_IFROW& row, const TTrafficNotify& onCreated, InterfaceSource& source,
                   TrafficClock clock)
    : clock_(clock ? std::move(clock) : TrafficClock([] { return std::chrono::system_clock::now(); })) {
    IfIndex_ = row.dwIndex;
    width_ = source.CountersWidth();
    AddrCaption_ = LookupIfAddress(source, IfIndex_);
    HwAddrText_ = FormatMacAddress(row.bPhysAddr, row.dwPhysAddrLen);

    const std::string_view description = RowDescription(row);
    const char* begin = description.data();
    const char* end = begin + description.size();
    const auto isTrimmed = [](char c) {
        return static_cast<unsigned char>(c) <= 32;
    };
    while (begin != end && isTrimmed(*begin))
        ++begin;
    while (end != begin && isTrimmed(*(end - 1)))
        --end;
    AdapterDescr_.assign(begin, end);

    rx_.prevOctets = row.dwInOctets;
    tx_.prevOctets = row.dwOutOctets;
    ResetStamp_ = clock_();
    LinkSpeed_ = row.dwSpeed;

    if (onCreated)
        onCreated(*this);
}

void TTraffic::Direction::Sample(std::uint64_t counter, std::uint64_t linkSpeed, CounterWidth width) {
    last = CounterDelta(prevOctets, counter, linkSpeed, width);
    sum += last;
    if (last != 0)
        ++busyTicks;
    max = std::max(max, last);
    mean = busyTicks == 0 ? 0 : sum / busyTicks;
    prevOctets = counter;
}

void TTraffic::Direction::Reset() {
    last = 0;
    sum = 0;
    max = 0;
    busyTicks = 0;
    mean = 0;
}

void TTraffic::Sample(std::uint64_t inOctets, std::uint64_t outOctets, std::uint64_t speed) {
    ++SampleTicks_;
    if (!IsRunning_)
        return;
    LinkSpeed_ = speed;
    rx_.Sample(inOctets, speed, width_);
    tx_.Sample(outOctets, speed, width_);
}

void TTraffic::ResetCounters() {
    ResetStamp_ = clock_();
    SampleTicks_ = 0;
    // The averages go with the totals: a cleared record must not show an old average.
    rx_.Reset();
    tx_.Reset();
}

void TTraffic::Freeze() {
    IsRunning_ = false;
    if (OnFrozen)
        OnFrozen(*this);
}

void TTraffic::Unfreeze() {
    IsRunning_ = true;
    if (OnUnfrozen)
        OnUnfrozen(*this);
}

void TTraffic::SetDisconnected() {
    IsConnected_ = false;
    IsRunning_ = false;
}

std::string TTraffic::LookupIfAddress(InterfaceSource& source, std::uint32_t ifIndex) {
    TMibIPAddrArray rows;
    FetchIPAddrRows(source, rows);
    const auto match = std::find_if(rows.begin(), rows.end(),
                                    [&](const MIB_IPADDRROW& row) { return row.dwIndex == ifIndex; });
    return match == rows.end() ? std::string() : FormatIPv4Address(match->dwAddr);
}

std::string TTraffic::ElapsedText() const {
    const std::uint32_t hours = SampleTicks_ / 3600;
    const std::uint32_t minutes = (SampleTicks_ - hours * 3600) / 60;
    const std::uint32_t seconds = SampleTicks_ - hours * 3600 - minutes * 60;
    char text[32];
    std::snprintf(text, sizeof text, "%.2u:%.2u:%.2u", hours, minutes, seconds);
    return text;
}

std::string TTraffic::DescribeState() const {
    std::string text = IsConnected_ ? "Connected" : "NOT connected";
    text += IsRunning_ ? ", Running" : ", NOT running";
    return text;
}

} // namespace tarvimo
