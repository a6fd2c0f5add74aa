#pragma once

// The one bounded wait of the tests: polls a condition until it holds or the
// time-out passes and answers the last value of the condition.

#include <chrono>
#include <functional>
#include <thread>

namespace testwait
{

inline bool WaitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds timeout = std::chrono::milliseconds(30000))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition())
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace testwait
