#include "TrafficSession.h"

#include "iphelper/IPHelper.h"

#include <chrono>
#include <utility>

namespace tarvimo {

TrafficEntry::TrafficEntry(const MIB_IFROW& row, InterfaceSource& source, const TrafficClock& clock)
    : name(RowName(row)), loopback(row.dwType == MIB_IF_TYPE_LOOPBACK), record(row, {}, source, clock) {}

TrafficSession::TrafficSession(InterfaceSource& source, TrafficClock clock, UsageSink* usage)
    : source_(source), clock_(std::move(clock)), usage_(usage) {}

CycleChanges TrafficSession::Cycle() {
    const bool read = ReadIfRows(source_, rows_);
    // A failed reading is passed on too, so the histories still advance by one second.
    return Cycle(rows_, read);
}

// Feeds the usage sink alone: records and histories are not touched. Returns false without a sink
// or when the reading fails.
bool TrafficSession::LastReadingForUsage() {
    if (usage_ == nullptr || !ReadIfRows(source_, rows_))
        return false;
    usage_->Cycle(rows_, source_.CountersWidth());
    return true;
}

CycleChanges TrafficSession::Cycle(const TMIBIfArray& rows, bool read) {
    CycleChanges changes;
    changes.failed = !read;
    // Every record made in this cycle takes its address text from the same address snapshot.
    const AddressSnapshotSource::Cycle addressCycle(source_);

    if (read) {
        for (const auto& entry : entries_) {
            if (entry->record.IsConnected())
                entry->record.SeenThisCycle = false;
        }
        if (usage_)
            usage_->Cycle(rows, source_.CountersWidth());
        for (const MIB_IFROW& row : rows) {
            if (TTraffic* record = FindByIfIndex(row.dwIndex)) {
                record->Sample(row.dwInOctets, row.dwOutOctets, row.dwSpeed);
                continue;
            }
            Create(row).SeenThisCycle = true;
            ++changes.created;
        }
        for (int position = 0; position < Count(); ++position) {
            TTraffic& record = *At(position);
            if (record.SeenThisCycle)
                continue;
            if (record.IsConnected())
                changes.disconnected.push_back(position);
            record.SetDisconnected();
        }
    }

    // Every record's history takes this second, sampled or not: a frozen or absent one as a gap.
    const TimePoint now = clock_ ? clock_() : std::chrono::system_clock::now();
    for (const auto& entry : entries_)
        entry->history.Follow(entry->record, now);
    return changes;
}

TTraffic& TrafficSession::Create(const MIB_IFROW& row) {
    // Everything that can fail happens before the record is listed, so a failure keeps nothing.
    entries_.reserve(entries_.size() + 1);
    auto made = std::make_unique<TrafficEntry>(row, source_, clock_);
    // An earlier record with the same index stays the one found.
    byIfIndex_.try_emplace(row.dwIndex, &made->record);
    entries_.push_back(std::move(made));
    return entries_.back()->record;
}

TTraffic* TrafficSession::At(int position) const {
    TrafficEntry* entry = EntryAt(position);
    return entry ? &entry->record : nullptr;
}

TrafficEntry* TrafficSession::EntryAt(int position) const {
    if (position < 0 || position >= Count())
        return nullptr;
    return entries_[static_cast<std::size_t>(position)].get();
}

TTraffic* TrafficSession::FindByIfIndex(std::uint32_t ifIndex) {
    const auto found = byIfIndex_.find(ifIndex);
    if (found == byIfIndex_.end())
        return nullptr;
    found->second->SeenThisCycle = true;
    return found->second;
}

void TrafficSession::Remove(int position) {
    TTraffic* removed = At(position);
    if (!removed)
        return;
    const auto entry = byIfIndex_.find(removed->IfIndex());
    if (entry != byIfIndex_.end() && entry->second == removed) {
        entry->second = nullptr;
        for (std::size_t i = static_cast<std::size_t>(position) + 1; i < entries_.size(); ++i) {
            if (entries_[i]->record.IfIndex() == removed->IfIndex()) {
                entry->second = &entries_[i]->record;
                break;
            }
        }
        if (!entry->second)
            byIfIndex_.erase(entry);
    }
    entries_.erase(entries_.begin() + position);
}

void TrafficSession::Clear() noexcept {
    // The index goes first, so it never names a freed record.
    byIfIndex_.clear();
    entries_.clear();
}

} // namespace tarvimo
