// Drives TTraffic and a plainly written model of its arithmetic with long random sequences of samples,
// wraps, restarts, freezes, unfreezes, resets and disconnections, and compares every field after every step.
// A failure prints the seed and the steps; TARVIMO_MODEL_SEED=<seed> replays exactly that sequence.
#include "tests/support/TrafficModel.h"
#include "tests/support/ScriptedInterfaceSource.h"
#include "traffic/TrafficUnit.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace tarvimo {
namespace {

using namespace std::chrono_literals;
using testing::Model;
using testing::SameFields;
using testing::U64;

// A kernel counter that moves the way real ones do: mostly small steps, sometimes bursts, 32-bit
// counters that wrap, and now and then a restart (a driver reload) to a small value. A 64-bit counter
// never gets near its top; it only restarts.
class Counter {
public:
    Counter(std::mt19937_64& rng, bool is32Bit) : rng_(rng), is32Bit_(is32Bit) {
        value_ = is32Bit ? Pick(0, 0xFFFF'FFFFu) : Pick(0, U64(1) << 62);
    }
    U64 Next() {
        const int kind = int(Pick(0, 99));
        if (kind < 5)
            value_ = Pick(0, 5000); // restart
        else if (kind < 10)
            value_ = is32Bit_ ? 0xFFFF'FFFFu - Pick(0, 3000) : value_; // about to wrap
        else
            value_ += kind < 60 ? 0 : kind < 95 ? Pick(1, 20000) : Pick(1, U64(1) << 31);
        if (is32Bit_)
            value_ &= 0xFFFF'FFFFu;
        return value_;
    }

private:
    U64 Pick(U64 lo, U64 hi) { return std::uniform_int_distribution<U64>(lo, hi)(rng_); }
    std::mt19937_64& rng_;
    bool is32Bit_;
    U64 value_;
};

struct RunResult {
    bool ok = true;
    std::string failure;
    int steps = 0;
};

RunResult RunSequence(U64 seed, int steps) {
    std::mt19937_64 rng(seed);
    const auto pick = [&](U64 lo, U64 hi) {
        return std::uniform_int_distribution<U64>(lo, hi)(rng);
    };
    // The source's kernel keeps counters of one width for every link and direction.
    const bool is32Bit = pick(0, 1) == 0;
    Counter in(rng, is32Bit), out(rng, is32Bit);
    const U64 speeds[] = {0, 10'000'000, 100'000'000, 1'000'000'000, 10'000'000'000, 400'000'000'000};

    testing::ScriptedInterfaceSource source;
    source.countersWidth = is32Bit ? CounterWidth::Bits32 : CounterWidth::Bits64;
    TimePoint now = TimePoint{} + 1'700'000'000s;
    const U64 speed0 = speeds[pick(0, 5)];
    const U64 in0 = in.Next(), out0 = out.Next();
    TTraffic record(testing::MakeIfRow({.index = 1, .in = in0, .out = out0, .speed = speed0}), {}, source,
                    [&] { return now; });
    Model model;
    model.rx.prev = in0;
    model.tx.prev = out0;
    model.speed = speed0;
    model.width = source.countersWidth;
    model.stamp = now;
    int frozenEvents = 0, unfrozenEvents = 0;
    record.OnFrozen = [&](TTraffic&) {
        ++frozenEvents;
    };
    record.OnUnfrozen = [&](TTraffic&) {
        ++unfrozenEvents;
    };

    std::ostringstream log;
    log << "seed " << seed << ": Make(" << (is32Bit ? "32" : "64") << "-bit, in=" << in0 << ", out=" << out0
        << ", speed=" << speed0 << ")";
    for (int step = 0; step < steps; ++step) {
        now += 1s;
        const int op = int(pick(0, 99));
        if (op < 80) {
            const U64 a = in.Next(), b = out.Next();
            const U64 s = pick(0, 9) == 0 ? speeds[pick(0, 5)] : model.speed;
            log << " Sample(" << a << ',' << b << ',' << s << ')';
            record.Sample(a, b, s);
            model.Sample(a, b, s);
        } else if (op < 87) {
            log << " Freeze";
            record.Freeze();
            model.running = false;
            ++model.frozenEvents;
        } else if (op < 94) {
            log << " Unfreeze";
            record.Unfreeze();
            model.running = true;
            ++model.unfrozenEvents;
        } else if (op < 99) {
            log << " Reset";
            record.ResetCounters();
            model.Reset(now);
        } else {
            log << " Disconnect";
            record.SetDisconnected();
            model.connected = model.running = false;
        }
        auto same = SameFields(record, model);
        if (frozenEvents != model.frozenEvents || unfrozenEvents != model.unfrozenEvents)
            same = ::testing::AssertionFailure() << "event counts differ";
        if (!same)
            return {false, log.str() + "\n  after step " + std::to_string(step + 1) + ": " + same.message(),
                    step + 1};
    }
    return {true, {}, steps};
}

TEST(TrafficModel, RandomSequencesMatchTheModelAfterEveryStep) {
    const char* replay = std::getenv("TARVIMO_MODEL_SEED");
    const U64 firstSeed = replay ? std::strtoull(replay, nullptr, 10) : 1;
    const int sequences = replay ? 1 : 2000;
    const int stepsEach = 400;
    long long stepsChecked = 0;
    for (int i = 0; i < sequences; ++i) {
        const RunResult result = RunSequence(firstSeed + U64(i), stepsEach);
        stepsChecked += result.steps;
        ASSERT_TRUE(result.ok) << result.failure
                               << "\n  replay with TARVIMO_MODEL_SEED=" << firstSeed + U64(i);
    }
    std::printf("checked %d sequences, %lld steps\n", sequences, stepsChecked);
    ::testing::Test::RecordProperty("steps", std::to_string(stepsChecked));
}

} // namespace
} // namespace tarvimo
