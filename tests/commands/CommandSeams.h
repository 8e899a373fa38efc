// The seams of the commands that run in steps, as tests give them: a pacer that steps as a script says
// and an output that keeps what it is given.
#pragma once

#include "commands/Output.h"
#include "commands/Pacing.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvimo::testing {

using commands::Output;
using commands::Pacer;
using commands::WriteStatus;

// Steps as often as the script says, then asks to stop; runs `onStep` at each step, between the readings.
class ScriptedPacer final : public Pacer {
public:
    explicit ScriptedPacer(std::deque<std::uint64_t> steps) : steps_(std::move(steps)) {}
    void Start() override { ++starts; }
    std::uint64_t WaitForNextSecond() override {
        if (onStep)
            onStep();
        if (steps_.empty())
            return 0;
        const std::uint64_t seconds = steps_.front();
        steps_.pop_front();
        return seconds;
    }
    int starts = 0;
    std::function<void()> onStep;

private:
    std::deque<std::uint64_t> steps_;
};

class CapturedOutput final : public Output {
public:
    WriteStatus Write(std::string_view text) override {
        if (writes.size() == acceptedWrites)
            return after;
        writes.emplace_back(text);
        return WriteStatus::Written;
    }
    std::string Reason() const override { return "No space left on device"; }
    std::string All() const {
        std::string all;
        for (const std::string& w : writes)
            all += w;
        return all;
    }

    std::vector<std::string> writes;
    std::size_t acceptedWrites = static_cast<std::size_t>(-1);
    WriteStatus after = WriteStatus::Failed;
};

} // namespace tarvimo::testing
