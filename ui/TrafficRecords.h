// The window's traffic records in the order of their tabs: the one owner of every record, and the index
// by interface index that the sampling cycle looks records up in.
#pragma once

#include "iphelper/IPHLPAPI.h"
#include "iphelper/InterfaceSource.h"
#include "traffic/TrafficHistory.h"
#include "traffic/TrafficUnit.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace tarvimo::ui {

// One record with what the window keeps beside it.
struct TrafficEntry {
    TrafficEntry(const MIB_IFROW& row, const TTrafficNotify& onCreated, InterfaceSource& source,
                 const TrafficClock& clock);

    // Made before the record, so that they are there when the record announces itself.
    std::string Name; // the interface's kernel name when the record was made
    TrafficHistory History;
    TTraffic Record;
};

class TrafficRecords {
public:
    TrafficRecords() = default;
    TrafficRecords(const TrafficRecords&) = delete;
    TrafficRecords& operator=(const TrafficRecords&) = delete;

    // Makes a record of `row` and keeps it last. The record's constructor announces it through
    // `onCreated` before this returns; the record can already be found by its index then. When anything
    // fails, including `onCreated`, nothing is kept and the failure passes on.
    TTraffic& Create(const MIB_IFROW& row, const TTrafficNotify& onCreated, InterfaceSource& source,
                     const TrafficClock& clock);

    int Count() const { return static_cast<int>(records_.size()); }
    // The record at `position`, or nullptr when there is none.
    TTraffic* At(int position) const;
    // The entry at `position`, or nullptr when there is none (as while its record announces itself).
    TrafficEntry* EntryAt(int position) const;

    // The first record, in list order, made for interface `ifIndex`; nullptr when there is none.
    TTraffic* FindByIfIndex(std::uint32_t ifIndex) const;

    // Frees the record at `position`. Where it was the one found for its interface index, the next
    // record with that index takes its place.
    void Remove(int position);
    // Frees every record.
    void Clear() noexcept;

    auto begin() const { return records_.begin(); }
    auto end() const { return records_.end(); }

private:
    std::vector<std::unique_ptr<TrafficEntry>> records_;
    std::unordered_map<std::uint32_t, TTraffic*> byIfIndex_;
};

} // namespace tarvimo::ui
