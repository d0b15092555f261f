/*
 * Runs registered jobs at their cron times: one timing thread picks the earliest next firing,
 * sleeps on the clock and hands due jobs to a worker pool. mutex_ guards the entries and flags
 * that this thread shares with callers, and is not held during the sleep. wake_ cuts a sleep short
 * for add() and stop(); settled_ tells waitIdle() that the thread is about to sleep again.
 */
#include "jobs/cron/scheduler.h"

#include <exception>
#include <utility>

#include "erp/background.h"
#include "log/log.h"

namespace eq::jobs::cron {
namespace {
// Firings waiting for a free worker; beyond this a firing is dropped with a log line rather
// than piling up behind jobs that hang.
constexpr std::size_t kQueuedFirings = 64;
}  // namespace

Scheduler::Scheduler(std::string name, Dialect dialect, std::shared_ptr<Clock> clock,
                     std::size_t workers)
    : name_(std::move(name)),
      dialect_(dialect),
      clock_(std::move(clock)),
      workers_(workers == 0 ? 1 : workers) {}

Scheduler::~Scheduler() {
    stop();
}

std::optional<std::string> Scheduler::add(std::string label, std::string_view spec,
                                          std::function<void()> job) {
    std::string reason;
    std::optional<Schedule> schedule = Schedule::parse(spec, dialect_, reason);
    if (!schedule) return reason;
    std::optional<TimePoint> next = schedule->next(clock_->now());
    if (!next) return "spec \"" + std::string(spec) + "\" never fires";
    {
        std::lock_guard lock(mutex_);
        entries_.push_back(Entry{std::move(label), *schedule, std::move(job), next});
        // The timing thread recomputes its earliest firing; until it sleeps again it is busy.
        sleeping_ = false;
        wake_.request_stop();
    }
    return std::nullopt;
}

void Scheduler::start() {
    std::lock_guard lock(mutex_);
    // A second start() does nothing, and a scheduler once stopped can't be started again.
    if (started_ || stopping_) return;
    started_ = true;
    pool_ = std::make_unique<erp::BackgroundExecutor>(workers_, kQueuedFirings);
    thread_ = std::thread([this] { loop(); });
}

void Scheduler::stop() {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        stopping_ = true;
        wake_.request_stop();
    }
    settled_.notify_all();
    // The timing thread has to end first, as it submits to pool_.
    if (thread_.joinable()) thread_.join();
    // The executor's destructor lets the started jobs finish and joins its workers.
    std::unique_ptr<erp::BackgroundExecutor> pool;
    {
        std::lock_guard lock(mutex_);
        pool = std::move(pool_);
    }
    // Done without mutex_, so a job still finishing may call add() or firings() without a
    // deadlock.
    pool.reset();
}

TimePoint Scheduler::earliest() const {
    // With no firing to come, the thread sleeps until add() or stop() wakes it.
    TimePoint when = TimePoint::max();
    for (const Entry& e : entries_) {
        if (e.next && *e.next < when) when = *e.next;
    }
    return when;
}

void Scheduler::loop() {
    for (;;) {
        // A stop request can't be undone, so each pass needs a new source. It is published under
        // the same lock that covers the reading of entries_: an add() right after the unlock stops
        // this very token, and the wait returns at once.
        std::stop_source wake;
        TimePoint until;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            wake_ = wake;
            until = earliest();
            sleeping_ = true;
            sleepingUntil_ = until;
        }
        settled_.notify_all();
        clock_->waitUntil(until, wake.get_token());

        std::unique_lock lock(mutex_);
        sleeping_ = false;
        if (stopping_) return;
        const TimePoint now = clock_->now();
        for (Entry& e : entries_) {
            if (!e.next || *e.next > now) continue;
            // Counted from now and not from the old time, which folds missed firings into one.
            e.next = e.schedule.next(now);
            ++firings_;
            std::string label = name_ + "/" + e.label;
            std::function<void()> job = e.job;
            // The executor catches and logs what the job throws, with this label.
            pool_->submit(std::move(label), std::move(job));
        }
    }
}

void Scheduler::waitIdle() {
    {
        std::unique_lock lock(mutex_);
        settled_.wait(lock, [this] {
            // The time check covers a clock just moved: the thread may still be marked as sleeping
            // towards 01:01:00 when the clock already reads 01:01:00 and the firing is not yet
            // submitted.
            return !started_ || stopping_ || (sleeping_ && sleepingUntil_ > clock_->now());
        });
    }
    erp::BackgroundExecutor* pool = nullptr;
    {
        std::lock_guard lock(mutex_);
        pool = pool_.get();
    }
    if (pool) pool->waitIdle();
}

std::size_t Scheduler::firings() const {
    std::lock_guard lock(mutex_);
    return firings_;
}

}  // namespace eq::jobs::cron
