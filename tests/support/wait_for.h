#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace tarnwick::test {

// The limit of a wait for a state the code reaches by itself: far beyond its designed
// timeouts, so that only a state that never comes fails, however busy the machine is.
inline constexpr int kGenerousWaitMs = 30000;

// Looks at condition until it holds or timeoutMs passes; whether it held. For states that
// show no signal of their own (a field of another thread, a file another process writes).
inline bool WaitFor(const std::function<bool()>& condition, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return condition();
}

} // namespace tarnwick::test
