#pragma once
// The one bounded wait of the tests: polls a condition until it holds or the limit passes.
// Tests wait on the event they mean with it (a row, a session, a queued request, a stopped
// thread), never on a fixed sleep that races it; the limit only keeps a broken run from hanging
// and is never what a test asserts.
#include <chrono>
#include <thread>

namespace eq::test {

inline constexpr std::chrono::milliseconds kWaitLimit{60000};

// True as soon as `condition()` holds; false when it still does not after `limit`.
template <class Condition>
bool waitUntil(Condition&& condition, std::chrono::milliseconds limit = kWaitLimit,
               std::chrono::milliseconds step = std::chrono::milliseconds(2)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) return condition();
        std::this_thread::sleep_for(step);
    }
    return true;
}

}  // namespace eq::test
