// An interface source that plays back a script of tables, for tests that must not depend on the
// machine's network.
#pragma once

#include "iphelper/InterfaceSource.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tarvimo::testing {

struct RowSpec {
    std::uint32_t index = 0;
    std::uint64_t in = 0;
    std::uint64_t out = 0;
    std::uint64_t speed = 0;
    std::string_view descr = {};
    std::initializer_list<std::uint8_t> mac = {};
    std::string_view name = {};
};

inline MIB_IFROW MakeIfRow(const RowSpec& wanted) {
    MIB_IFROW row;
    row.dwIndex = wanted.index;
    row.dwInOctets = wanted.in;
    row.dwOutOctets = wanted.out;
    row.dwSpeed = wanted.speed;
    const std::size_t nameLen = std::min(wanted.name.size(), sizeof row.szName - 1);
    std::copy_n(wanted.name.begin(), nameLen, row.szName);
    row.dwPhysAddrLen = static_cast<std::uint32_t>(std::min(wanted.mac.size(), sizeof row.bPhysAddr));
    std::copy_n(wanted.mac.begin(), row.dwPhysAddrLen, row.bPhysAddr);
    const std::size_t descrLen = std::min(wanted.descr.size(), sizeof row.bDescr - 1);
    std::copy_n(wanted.descr.begin(), descrLen, row.bDescr);
    row.dwDescrLen = static_cast<std::uint32_t>(descrLen + 1);
    return row;
}

// 198.18.0.5 -> the address in network byte order, as MIB_IPADDRROW::dwAddr holds it.
inline std::uint32_t Ipv4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    const std::uint8_t bytes[4] = {a, b, c, d};
    std::uint32_t value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

// Each ReadIfTable call takes the next step of the script: a table, or a failed read (nullopt).
// When the script runs out, the last table is repeated. A step can also throw, to stand for an
// error that escapes the read (such as running out of memory).
class ScriptedInterfaceSource : public InterfaceSource {
public:
    struct Step {
        std::optional<TMIBIfArray> table;
        bool throws = false;
    };

    void PushTable(TMIBIfArray table) { steps_.push_back({std::move(table), false}); }
    void PushFailure() { steps_.push_back({std::nullopt, false}); }
    void PushThrow() { steps_.push_back({std::nullopt, true}); }

    // The address table every ReadIpAddrTable returns; nullopt makes the read fail.
    std::optional<TMibIPAddrArray> addrTable = TMibIPAddrArray{};

    // What the scripted machine's kernel keeps; tests of wraps ask for 32 bits.
    CounterWidth countersWidth = CounterWidth::Bits64;

    int ifReads = 0;
    int addrReads = 0;

    bool ReadIfTable(TMIBIfArray& rows) override {
        ++ifReads;
        if (!steps_.empty()) {
            current_ = std::move(steps_.front());
            steps_.pop_front();
        }
        if (current_.throws) {
            current_ = {};
            throw std::runtime_error("scripted failure of the interface table");
        }
        if (!current_.table)
            return false;
        rows = *current_.table;
        return true;
    }

    bool ReadIpAddrTable(TMibIPAddrArray& rows) override {
        ++addrReads;
        if (!addrTable)
            return false;
        rows = *addrTable;
        return true;
    }

    CounterWidth CountersWidth() const override { return countersWidth; }

private:
    std::deque<Step> steps_;
    Step current_{TMIBIfArray{}, false};
};

} // namespace tarvimo::testing
