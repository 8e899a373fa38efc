// The once-a-second steps of the commands that run until they are told to stop (--watch, --record), and
// the signals that tell them.
#pragma once

#include <cstdint>
#include <ctime>
#include <initializer_list>

namespace tarvimo::commands {

// The one-second steps between readings.
class Pacer {
public:
    virtual ~Pacer() = default;
    // Starts counting seconds from now.
    virtual void Start() = 0;
    // Waits for the next whole second since Start, and returns how many whole seconds have passed since
    // the previous step (more than 1 only when the program was held up); 0 when the program is to stop.
    virtual std::uint64_t WaitForNextSecond() = 0;
};

// Whole seconds on the monotonic clock from Start, so that the steps do not drift with the time each
// reading takes; a signal that asks to stop ends the wait at once.
class MonotonicPacer final : public Pacer {
public:
    void Start() override;
    std::uint64_t WaitForNextSecond() override;

private:
    std::uint64_t SecondsSinceOrigin() const;

    timespec origin_{};
    std::uint64_t ticks_ = 0;
};

// Has each of `signals` ask the program to stop, without SA_RESTART so that a blocked write or wait ends
// at once. A signal ignored on entry stays ignored, as for a job started in the background by a shell.
void StopOnSignals(std::initializer_list<int> signals);
// Whether one of them has come.
bool StopRequested();

} // namespace tarvimo::commands
