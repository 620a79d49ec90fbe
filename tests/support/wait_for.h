// Waiting in tests for something another thread or process does: poll a condition until it
// holds or the limit passes, and measure elapsed time.
#pragma once
#include <chrono>
#include <thread>

namespace testwait {

using Clock = std::chrono::steady_clock;

// True as soon as condition() holds; false when it still does not after limit.
template <typename F>
bool WaitFor(F condition, std::chrono::milliseconds limit) {
    auto until = Clock::now() + limit;
    while (Clock::now() < until) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

inline long MsSince(Clock::time_point start) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

}  // namespace testwait
