/*
 * Two ways to read the time and to sleep until a moment, with a stop token as the early way out.
 * The wall clock sleeps in slices and reads the time afresh after each; the manual clock sleeps on
 * its condition variable until set() or advance() has moved now_ far enough.
 */
#include "jobs/cron/clock.h"

namespace eq::jobs::cron {

TimePoint SystemClock::now() const {
    return std::chrono::system_clock::now();
}

void SystemClock::waitUntil(TimePoint when, std::stop_token stop) {
    std::unique_lock lock(mutex_);
    // Re-checked once a minute so that a wall-clock step is noticed without a long overshoot.
    while (!stop.stop_requested()) {
        const TimePoint now = std::chrono::system_clock::now();
        if (now >= when) return;
        const TimePoint until = std::min(when, now + std::chrono::minutes(1));
        // The predicate is constantly false, so only the slice's end or a stop request ends this
        // wait.
        changed_.wait_until(lock, stop, until, [] { return false; });
    }
}

TimePoint ManualClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

void ManualClock::waitUntil(TimePoint when, std::stop_token stop) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, stop, [&] { return now_ >= when; });
}

void ManualClock::set(TimePoint when) {
    {
        std::lock_guard lock(mutex_);
        now_ = when;
    }
    changed_.notify_all();
}

void ManualClock::advance(std::chrono::system_clock::duration by) {
    {
        std::lock_guard lock(mutex_);
        now_ += by;
    }
    changed_.notify_all();
}

std::shared_ptr<Clock> systemClock() {
    return std::make_shared<SystemClock>();
}

}  // namespace eq::jobs::cron
