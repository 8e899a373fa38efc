#include "Pacing.h"

#include <cerrno>
#include <csignal>

namespace tarvimo::commands {

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void RequestStop(int) {
    stopRequested = 1;
}

} // namespace

void StopOnSignals(std::initializer_list<int> signals) {
    struct sigaction action {};
    action.sa_handler = RequestStop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    for (const int signal : signals) {
        struct sigaction previous {};
        if (sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN)
            sigaction(signal, &action, nullptr);
    }
}

bool StopRequested() {
    return stopRequested != 0;
}

void MonotonicPacer::Start() {
    clock_gettime(CLOCK_MONOTONIC, &origin_);
    ticks_ = 0;
}

std::uint64_t MonotonicPacer::WaitForNextSecond() {
    if (StopRequested())
        return 0;
    std::uint64_t target = ticks_ + 1;
    const std::uint64_t passed = SecondsSinceOrigin();
    // Held up past the step (a suspended machine, a stopped process): the readings are further apart.
    if (passed >= target)
        target = passed;
    timespec deadline = origin_;
    deadline.tv_sec += static_cast<time_t>(target);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
        if (StopRequested())
            return 0;
    }
    if (StopRequested())
        return 0;
    const std::uint64_t seconds = target - ticks_;
    ticks_ = target;
    return seconds;
}

std::uint64_t MonotonicPacer::SecondsSinceOrigin() const {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::int64_t seconds = now.tv_sec - origin_.tv_sec;
    if (now.tv_nsec < origin_.tv_nsec)
        --seconds;
    return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

} // namespace tarvimo::commands
