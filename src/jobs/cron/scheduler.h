#pragma once
// One cron scheduler: jobs registered under expressions of one dialect, fired on a clock.
//
//   Scheduler s("stock", Dialect::Stock);             // wall clock, local time
//   if (auto refused = s.add("Pastures", "0 1 1 * *", job)) ... *refused is the reason
//   s.start();                                        // returns at once
//   ...
//   s.stop();                                         // also done by the destructor
//
// One thread sleeps until the earliest next firing. Each firing runs its job as a task of its
// own on a small bounded pool (the service's background executor), never on the timing thread,
// so a slow job delays no other; a job still running when its next firing comes runs beside it.
// A job that throws is caught and logged at ERROR with its label; the scheduler goes on. When the
// clock jumps past several firings of a job (a suspended machine, a test), the job fires once.
// stop() ends the timing thread, lets the tasks already started finish, and joins everything.
//
// Tests pass a ManualClock, move it with set()/advance() and call waitIdle() to know that every
// firing due by then has run to its end.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "jobs/cron/clock.h"
#include "jobs/cron/schedule.h"

namespace eq::erp {
class BackgroundExecutor;
}

namespace eq::jobs::cron {

class Scheduler final {
public:
    Scheduler(std::string name, Dialect dialect, std::shared_ptr<Clock> clock = systemClock(),
              std::size_t workers = 4);
    ~Scheduler();
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    // Registers `job` under `spec`; nullopt when accepted, else the reason for the refusal
    // (a expression that never fires is refused too). May be called before or after start().
    std::optional<std::string> add(std::string label, std::string_view spec,
                                   std::function<void()> job);

    void start();
    void stop();

    // Waits until the timing thread sleeps towards a firing still to come and no job is running.
    void waitIdle();

    // Firings handed to the pool so far (all jobs).
    std::size_t firings() const;

private:
    struct Entry final {
        std::string label;
        Schedule schedule;
        std::function<void()> job;
        std::optional<TimePoint> next;
    };
    void loop();
    TimePoint earliest() const;

    const std::string name_;
    const Dialect dialect_;
    const std::shared_ptr<Clock> clock_;
    const std::size_t workers_;

    mutable std::mutex mutex_;
    std::condition_variable settled_;
    std::vector<Entry> entries_;
    std::unique_ptr<erp::BackgroundExecutor> pool_;
    std::stop_source wake_;
    std::thread thread_;
    bool started_ = false;
    bool stopping_ = false;
    bool sleeping_ = false;
    TimePoint sleepingUntil_{};
    std::size_t firings_ = 0;
};

}  // namespace eq::jobs::cron
