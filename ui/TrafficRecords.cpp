#include "TrafficRecords.h"

#include <cstring>
#include <utility>

namespace tarvimo::ui {

TrafficEntry::TrafficEntry(const MIB_IFROW& row, const TTrafficNotify& onCreated, InterfaceSource& source,
                           const TrafficClock& clock)
    : Name(row.szName, ::strnlen(row.szName, sizeof row.szName)), Record(row, onCreated, source, clock) {}

TTraffic& TrafficRecords::Create(const MIB_IFROW& row, const TTrafficNotify& onCreated,
                                 InterfaceSource& source, const TrafficClock& clock) {
    // Everything that can fail for want of memory happens before the record exists, so a record that
    // has announced itself is never lost on the way into the list.
    Records_.reserve(Records_.size() + 1);
    const auto [entry, indexed] = ByIfIndex_.try_emplace(row.dwIndex, nullptr);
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
            ByIfIndex_.erase(row.dwIndex);
        throw;
    }
    Records_.push_back(std::move(made));
    return Records_.back()->Record;
}

TTraffic* TrafficRecords::At(int position) const {
    TrafficEntry* entry = EntryAt(position);
    return entry ? &entry->Record : nullptr;
}

TrafficEntry* TrafficRecords::EntryAt(int position) const {
    if (position < 0 || position >= Count())
        return nullptr;
    return Records_[static_cast<std::size_t>(position)].get();
}

TTraffic* TrafficRecords::FindByIfIndex(std::uint32_t ifIndex) const {
    const auto found = ByIfIndex_.find(ifIndex);
    return found == ByIfIndex_.end() ? nullptr : found->second;
}

void TrafficRecords::Remove(int position) {
    TTraffic* removed = At(position);
    if (!removed)
        return;
    const auto entry = ByIfIndex_.find(removed->IfIndex());
    if (entry != ByIfIndex_.end() && entry->second == removed) {
        entry->second = nullptr;
        for (std::size_t i = static_cast<std::size_t>(position) + 1; i < Records_.size(); ++i) {
            if (Records_[i]->Record.IfIndex() == removed->IfIndex()) {
                entry->second = &Records_[i]->Record;
                break;
            }
        }
        if (!entry->second)
            ByIfIndex_.erase(entry);
    }
    Records_.erase(Records_.begin() + position);
}

void TrafficRecords::Clear() noexcept {
    // The index goes first, so it never names a freed record.
    ByIfIndex_.clear();
    Records_.clear();
}

} // namespace tarvimo::ui
