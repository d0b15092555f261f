#pragma once
// The clock a cron Scheduler reads and sleeps on. SystemClock is the wall clock; ManualClock is
// set by tests, so that no test waits for real time: a scheduler waiting on it wakes as soon as
// the test moves the time to or past its next firing.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>

#include "jobs/cron/schedule.h"

namespace eq::jobs::cron {

class Clock {
public:
    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;
    // Returns when now() has reached `when` or `stop` was requested, whichever comes first.
    virtual void waitUntil(TimePoint when, std::stop_token stop) = 0;
};

class SystemClock final : public Clock {
public:
    TimePoint now() const override;
    void waitUntil(TimePoint when, std::stop_token stop) override;

private:
    std::mutex mutex_;
    std::condition_variable_any changed_;
};

class ManualClock final : public Clock {
public:
    explicit ManualClock(TimePoint start) : now_(start) {}
    TimePoint now() const override;
    void waitUntil(TimePoint when, std::stop_token stop) override;
    void set(TimePoint when);
    void advance(std::chrono::system_clock::duration by);

private:
    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    TimePoint now_;
};

std::shared_ptr<Clock> systemClock();

}  // namespace eq::jobs::cron
