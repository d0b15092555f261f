/*
 * Blocks handler threads on one condition variable that serves both directions: arrivals wake
 * waitHeld, and release wakes the holders.
 */
#include "support/hold_gate.h"

#include <chrono>

#include "support/wait.h"

namespace eq::test {

void HoldGate::hold() {
    std::unique_lock lock(mu_);
    // Counts arrivals and never falls, so waitHeld also counts requests already let go.
    ++held_;
    changed_.notify_all();
    changed_.wait_for(lock, std::chrono::minutes(1), [this] { return released_; });
}

bool HoldGate::waitHeld(int n) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, kWaitLimit, [&] { return held_ >= n; });
}

void HoldGate::release() {
    const std::lock_guard lock(mu_);
    released_ = true;
    changed_.notify_all();
}

}  // namespace eq::test
