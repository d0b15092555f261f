/*
 * Polls a condition with 20 ms pauses on the steady clock, checking it at least once even when the
 * limit is zero.
 */
#include "support/wait.h"

#include <thread>

namespace eq::test {

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace eq::test
