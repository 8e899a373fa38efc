// An interface source in front of another that, while a cycle is open, answers every request for the
// address table from one read of it. A cycle that creates a thousand records then costs one address
// dump instead of a thousand.
#pragma once

#include "InterfaceSource.h"

namespace tarvimo {

class AddressSnapshotSource : public InterfaceSource {
public:
    explicit AddressSnapshotSource(InterfaceSource& inner) : Inner_(inner) {}

    AddressSnapshotSource(const AddressSnapshotSource&) = delete;
    AddressSnapshotSource& operator=(const AddressSnapshotSource&) = delete;

    bool ReadIfTable(TMIBIfArray& rows) override { return Inner_.ReadIfTable(rows); }
    CounterWidth CountersWidth() const override { return Inner_.CountersWidth(); }

    // Inside a cycle the first request reads the table, and every later one gets that same answer,
    // a failed read included. Outside a cycle each request reads afresh.
    bool ReadIpAddrTable(TMibIPAddrArray& rows) override {
        if (!Open_)
            return Inner_.ReadIpAddrTable(rows);
        if (!Taken_) {
            // A read that throws leaves nothing taken, so the next request tries again.
            Succeeded_ = Inner_.ReadIpAddrTable(Snapshot_);
            Taken_ = true;
        }
        if (Succeeded_)
            rows = Snapshot_;
        return Succeeded_;
    }

    // Holds a cycle open for its lifetime. Cycles do not nest.
    class Cycle {
    public:
        explicit Cycle(AddressSnapshotSource& source) : Source_(source) {
            Source_.Open_ = true;
            Source_.Taken_ = false;
        }
        ~Cycle() {
            Source_.Open_ = false;
            Source_.Taken_ = false;
            Source_.Snapshot_.clear();
        }

        Cycle(const Cycle&) = delete;
        Cycle& operator=(const Cycle&) = delete;

    private:
        AddressSnapshotSource& Source_;
    };

private:
    InterfaceSource& Inner_;
    TMibIPAddrArray Snapshot_;
    bool Open_ = false;
    bool Taken_ = false;
    bool Succeeded_ = false;
};

} // namespace tarvimo
