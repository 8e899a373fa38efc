// The records of every interface seen since the start, in the order they were made, and the cycle that
// keeps them: read the table, sample each row's record or make one, mark the ones gone, feed the usage
// ledger and every record's history. No window: the faces show what a cycle changed.
#pragma once

#include "iphelper/AddressSnapshotSource.h"
#include "iphelper/IPHLPAPI.h"
#include "iphelper/InterfaceSource.h"
#include "traffic/TrafficHistory.h"
#include "traffic/TrafficUnit.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace tarvimo {

// One record with what the session keeps beside it.
struct TrafficEntry {
    TrafficEntry(const MIB_IFROW& row, InterfaceSource& source, const TrafficClock& clock);

    std::string name; // the interface's kernel name when the record was made
    bool loopback = false;
    TrafficHistory history;
    TTraffic record;
};

// Takes the rows of every table a cycle read, before any record is sampled; the usage ledger is one.
class UsageSink {
public:
    virtual void Cycle(const TMIBIfArray& rows, CounterWidth width) = 0;

protected:
    ~UsageSink() = default;
};

// What one cycle changed, for the faces to show.
struct CycleChanges {
    bool failed = false;           // the table could not be read, so no record changed
    int created = 0;               // records made: the last Created of the list
    std::vector<int> disconnected; // the positions of the records this cycle found gone
};

class TrafficSession {
public:
    // Records take `clock` (empty: the system clock) for their stamps, and their addresses and counter
    // width from `source`, which must outlive the session. `usage`, when set, is fed every table read.
    explicit TrafficSession(InterfaceSource& source, TrafficClock clock = {}, UsageSink* usage = nullptr);

    TrafficSession(const TrafficSession&) = delete;
    TrafficSession& operator=(const TrafficSession&) = delete;

    // Reads the interface table and runs the cycle on it.
    CycleChanges Cycle();
    // The cycle on `rows`, read when `read` (a table that could not be read says nothing about which
    // interfaces are gone). When a step fails the failure passes on; what the cycle made before it is kept.
    CycleChanges Cycle(const TMIBIfArray& rows, bool read);

    // Reads the table for the usage sink alone, the records left as they are: a last reading at the end, so
    // that what passed since the last cycle is accounted. False when there is no sink or no table.
    bool LastReadingForUsage();

    // Makes a record of `row` and keeps it last; when that fails nothing is kept.
    TTraffic& Create(const MIB_IFROW& row);

    // The interface table the last Cycle() read; empty when that read failed.
    const TMIBIfArray& Table() const { return rows_; }

    int Count() const { return static_cast<int>(entries_.size()); }
    // The record, or entry, at `position`; nullptr when there is none.
    TTraffic* At(int position) const;
    TrafficEntry* EntryAt(int position) const;

    // The first record, in list order, of interface `ifIndex`, marked seen in this cycle; nullptr when
    // there is none.
    TTraffic* FindByIfIndex(std::uint32_t ifIndex);

    // Frees the record at `position`. Where it was the one found for its interface index, the next
    // record with that index takes its place.
    void Remove(int position);
    // Frees every record.
    void Clear() noexcept;

    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }

private:
    AddressSnapshotSource source_;
    TrafficClock clock_;
    UsageSink* usage_;
    TMIBIfArray rows_; // the cycle's interface table, kept for its capacity
    std::vector<std::unique_ptr<TrafficEntry>> entries_;
    std::unordered_map<std::uint32_t, TTraffic*> byIfIndex_;
};

} // namespace tarvimo
