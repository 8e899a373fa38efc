// The seams of the commands as tests give them: a pacer that steps as a script says, an output that keeps
// what it is given, and a command run into both with what it printed split into lines.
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

// What a command printed: its status, its standard output and what it said on standard error.
struct Printed {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs `run(options, environment)` with a captured output and error.
template <typename Options, typename Run> Printed RunCaptured(Run run, const Options& options) {
    CapturedOutput out;
    Printed result;
    commands::CommandEnvironment environment{out, [&result](std::string_view line) {
                                                 result.err += line;
                                             }};
    result.status = run(options, environment);
    result.out = out.All();
    return result;
}

// The lines of `text`, without their line ends; a last line without one counts too.
inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

} // namespace tarvimo::testing
