#pragma once

#include "platform/win/message_loop.h"

#include <chrono>
#include <functional>

namespace qs::test {

// Runs the UI thread's messages until the condition holds or the time is up, and says whether
// it held. Tests wait for an event this way instead of for a fixed time, so a loaded machine
// that runs timers late only makes them slower, never wrong.
inline bool PumpUntil(const std::function<bool()>& condition, int max_ms = 5000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(max_ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        PumpMessagesFor(5);
    }
    return true;
}

} // namespace qs::test
