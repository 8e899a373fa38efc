// A plainly written model of one traffic record's arithmetic, and the comparison of a TTraffic with it,
// for tests that check the record's figures against what they should be.
#pragma once

#include "traffic/TrafficUnit.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <sstream>

namespace tarvimo::testing {

using U64 = std::uint64_t;

// The record's rules, one line each, in exact arithmetic.
struct Model {
    struct Dir {
        U64 prev = 0, last = 0, sum = 0, max = 0, mean = 0;
        std::uint32_t busy = 0;
    };
    Dir rx, tx;
    U64 speed = 0;
    CounterWidth width = CounterWidth::Bits64;
    std::uint32_t ticks = 0;
    bool running = true, connected = true;
    TimePoint stamp{};
    int frozenEvents = 0, unfrozenEvents = 0;

    static U64 Interval(U64 prev, U64 now, U64 speed, CounterWidth width) {
        if (now >= prev)
            return now - prev;
        if (width == CounterWidth::Bits64)
            return now; // restarted: 64-bit counters do not wrap
        if (prev >= (U64(1) << 32))
            return now; // not a 32-bit counter: it restarted
        // What a 32-bit counter that wrapped moved: below 2^32, as now < prev < 2^32.
        const U64 asWrap = (U64(1) << 32) - prev + now;
        // At most two seconds' worth: 8 * asWrap bits <= 2 * speed, with no product above 2^34.
        const bool fitsTheLink = speed == 0 || 4 * asWrap <= speed;
        return fitsTheLink ? asWrap : now;
    }
    static void Take(Dir& d, U64 counter, U64 speed, CounterWidth width) {
        d.last = Interval(d.prev, counter, speed, width);
        d.sum += d.last; // 64-bit totals wrap only after 16 EiB
        d.busy += d.last != 0 ? 1 : 0;
        d.max = d.last > d.max ? d.last : d.max;
        d.mean = d.busy == 0 ? 0 : d.sum / d.busy;
        d.prev = counter;
    }
    void Sample(U64 in, U64 out, U64 newSpeed) {
        ++ticks;
        if (!running)
            return;
        speed = newSpeed;
        Take(rx, in, newSpeed, width);
        Take(tx, out, newSpeed, width);
    }
    void Reset(TimePoint now) {
        stamp = now;
        ticks = 0;
        for (Dir* d : {&rx, &tx}) {
            d->last = d->sum = d->max = d->mean = 0;
            d->busy = 0;
        }
    }
};

inline ::testing::AssertionResult SameFields(const TTraffic& t, const Model& m) {
    std::ostringstream diff;
    const auto check = [&](const char* name, U64 actual, U64 expected) {
        if (actual != expected)
            diff << ' ' << name << '=' << actual << " (model " << expected << ')';
    };
    check("RxLast", t.RxLast(), m.rx.last);
    check("RxSum", t.RxSum(), m.rx.sum);
    check("RxMax", t.RxMax(), m.rx.max);
    check("RxMean", t.RxMean(), m.rx.mean);
    check("RxBusyTicks", t.RxBusyTicks(), m.rx.busy);
    check("RxPrevOctets", t.RxPrevOctets(), m.rx.prev);
    check("TxLast", t.TxLast(), m.tx.last);
    check("TxSum", t.TxSum(), m.tx.sum);
    check("TxMax", t.TxMax(), m.tx.max);
    check("TxMean", t.TxMean(), m.tx.mean);
    check("TxBusyTicks", t.TxBusyTicks(), m.tx.busy);
    check("TxPrevOctets", t.TxPrevOctets(), m.tx.prev);
    check("SampleTicks", t.SampleTicks(), m.ticks);
    check("LinkSpeed", t.LinkSpeed(), m.speed);
    check("IsRunning", t.IsRunning(), m.running);
    check("IsConnected", t.IsConnected(), m.connected);
    check("ResetStamp", U64(t.ResetStamp().time_since_epoch().count()),
          U64(m.stamp.time_since_epoch().count()));
    if (diff.str().empty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "differs:" << diff.str();
}

} // namespace tarvimo::testing
