// Waiting on a condition in tests: polls until it holds or the timeout ends, never a fixed sleep.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace testsupport {

// True once `condition` holds; false when `timeout` passed first. Any thread.
inline bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
                      std::chrono::milliseconds poll = std::chrono::milliseconds(2)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(poll);
    }
    return true;
}

}  // namespace testsupport
