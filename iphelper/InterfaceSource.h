// Where interface and address rows come from: the kernel in the program, a script in tests.
#pragma once

#include "IPHLPAPI.h"

namespace tarvimo {

// How many bits the octet counters of a source count before they start again from zero.
enum class CounterWidth { Bits32, Bits64 };

class InterfaceSource {
public:
    virtual ~InterfaceSource() = default;

    // Replaces `rows` with one row per interface present now, in the source's own order.
    // Returns false when the table could not be read; `rows` is then unspecified.
    virtual bool ReadIfTable(TMIBIfArray& rows) = 0;

    // Replaces `rows` with one row per IPv4 address present now, in ascending order of address
    // (compared as numbers in host order, so 198.18.0.9 comes before 198.19.0.5, which a comparison in
    // network byte order would put first).
    // Returns false when the table could not be read; `rows` is then unspecified.
    virtual bool ReadIpAddrTable(TMibIPAddrArray& rows) = 0;

    // The width of the octet counters in the rows: a 32-bit counter wraps within hours on a busy link,
    // a 64-bit one never does, so for it a counter that went down was restarted.
    virtual CounterWidth CountersWidth() const = 0;
};

} // namespace tarvimo
