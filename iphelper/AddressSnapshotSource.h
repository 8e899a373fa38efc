// An interface source in front of another that, while a cycle is open, answers every request for the
// address table from one read of it. A cycle that creates a thousand records then costs one address
// dump instead of a thousand.
#pragma once

#include "InterfaceSource.h"

namespace tarvimo {

class AddressSnapshotSource : public InterfaceSource {
public:
    explicit AddressSnapshotSource(InterfaceSource& inner) : inner_(inner) {}

    AddressSnapshotSource(const AddressSnapshotSource&) = delete;
    AddressSnapshotSource& operator=(const AddressSnapshotSource&) = delete;

    bool ReadIfTable(TMIBIfArray& rows) override { return inner_.ReadIfTable(rows); }
    CounterWidth CountersWidth() const override { return inner_.CountersWidth(); }

    // Inside a cycle the first request reads the table, and every later one gets that same answer,
    // a failed read included. Outside a cycle each request reads afresh.
    bool ReadIpAddrTable(TMibIPAddrArray& rows) override {
        if (!open_)
            return inner_.ReadIpAddrTable(rows);
        if (!taken_) {
            // A read that throws leaves nothing taken, so the next request tries again.
            succeeded_ = inner_.ReadIpAddrTable(snapshot_);
            taken_ = true;
        }
        if (succeeded_)
            rows = snapshot_;
        return succeeded_;
    }

    // Holds a cycle open for its lifetime. Cycles do not nest.
    class Cycle {
    public:
        explicit Cycle(AddressSnapshotSource& source) : source_(source) {
            source_.open_ = true;
            source_.taken_ = false;
        }
        ~Cycle() {
            source_.open_ = false;
            source_.taken_ = false;
            source_.snapshot_.clear();
        }

        Cycle(const Cycle&) = delete;
        Cycle& operator=(const Cycle&) = delete;

    private:
        AddressSnapshotSource& source_;
    };

private:
    InterfaceSource& inner_;
    TMibIPAddrArray snapshot_;
    bool open_ = false;
    bool taken_ = false;
    bool succeeded_ = false;
};

} // namespace tarvimo
