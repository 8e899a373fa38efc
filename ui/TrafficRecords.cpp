#include "TrafficRecords.h"

#include "iphelper/IPHelper.h"

#include <cstring>
#include <utility>

namespace tarvimo::ui {

TrafficEntry::TrafficEntry(const MIB_IFROW& row, const TTrafficNotify& onCreated, InterfaceSource& source,
                           const TrafficClock& clock)
    : Name(RowName(row)), Record(row, onCreated, source, clock) {}

TTraffic& TrafficRecords::Create(const MIB_IFROW& row, const TTrafficNotify& onCreated,
                                 InterfaceSource& source, const TrafficClock& clock) {
    // Everything that can fail for want of memory happens before the record exists, so a record that
    // has announced itself is never lost on the way into the list.
    records_.reserve(records_.size() + 1);
    const auto [entry, indexed] = byIfIndex_.try_emplace(row.dwIndex, nullptr);
    std::unique_ptr<TrafficEntry> made;
    try {
        made = std::make_unique<TrafficEntry>(
            row,
            [&](TTraffic& created) {
                // Found by its index from the moment it is announced; an earlier record with the same
                // index stays the one found.
                if (indexed)
                    entry->second = &created;
                if (onCreated)
                    onCreated(created);
            },
            source, clock);
    } catch (...) {
        if (indexed)
            byIfIndex_.erase(row.dwIndex);
        throw;
    }
    records_.push_back(std::move(made));
    return records_.back()->Record;
}

TTraffic* TrafficRecords::At(int position) const {
    TrafficEntry* entry = EntryAt(position);
    return entry ? &entry->Record : nullptr;
}

TrafficEntry* TrafficRecords::EntryAt(int position) const {
    if (position < 0 || position >= Count())
        return nullptr;
    return records_[static_cast<std::size_t>(position)].get();
}

TTraffic* TrafficRecords::FindByIfIndex(std::uint32_t ifIndex) const {
    const auto found = byIfIndex_.find(ifIndex);
    return found == byIfIndex_.end() ? nullptr : found->second;
}

void TrafficRecords::Remove(int position) {
    TTraffic* removed = At(position);
    if (!removed)
        return;
    const auto entry = byIfIndex_.find(removed->IfIndex());
    if (entry != byIfIndex_.end() && entry->second == removed) {
        entry->second = nullptr;
        for (std::size_t i = static_cast<std::size_t>(position) + 1; i < records_.size(); ++i) {
            if (records_[i]->Record.IfIndex() == removed->IfIndex()) {
                entry->second = &records_[i]->Record;
                break;
            }
        }
        if (!entry->second)
            byIfIndex_.erase(entry);
    }
    records_.erase(records_.begin() + position);
}

void TrafficRecords::Clear() noexcept {
    // The index goes first, so it never names a freed record.
    byIfIndex_.clear();
    records_.clear();
}

} // namespace tarvimo::ui
