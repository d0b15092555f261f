/*
 * Runs submitted tasks on a fixed set of threads fed by a bounded queue. Submitting either queues
 * a task or reports at once, through its `unsent` callback or the log, that it will not run.
 * Workers take tasks in order and count them as running until they end, and waiting for idle and
 * shutting down both rely on that count together with the queue. Shutdown first refuses new tasks,
 * then lets the old ones drain within the grace time, and finally joins the threads.
 */
#include "erp/background.h"

#include <exception>
#include <utility>

#include "log/log.h"

namespace eq::erp {

// Zero is raised to one for both values, since no workers would leave tasks waiting forever and no
// capacity would refuse them all.
BackgroundExecutor::BackgroundExecutor(std::size_t workers, std::size_t capacity)
    : capacity_(capacity == 0 ? 1 : capacity) {
    if (workers == 0) workers = 1;
    workers_.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { work(); });
}

// Waits without limit for the queued tasks, unless a shutdown was already made.
BackgroundExecutor::~BackgroundExecutor() {
    shutdown(std::chrono::milliseconds::max());
}

void BackgroundExecutor::dropped(const Item& item, const char* reason) {
    try {
        if (item.unsent) {
            item.unsent(reason);
        } else {
            EQ_ERROR("background task", item.label, "not run:", reason);
        }
    } catch (const std::exception& e) {
        EQ_ERROR("background task", item.label, "not run:", reason, e.what());
    }
}

bool BackgroundExecutor::submit(std::string label, std::function<void()> task, Unsent unsent) {
    const char* reason = nullptr;
    {
        std::unique_lock lock(mutex_);
        if (stopping_) {
            reason = kStoppedReason;
        } else if (queue_.size() >= capacity_) {
            // A full queue refuses the task instead of blocking the caller.
            reason = kQueueFullReason;
        } else {
            queue_.push_back(Item{std::move(label), std::move(task), std::move(unsent)});
            // Woken after the lock is given up, so the worker does not wake only to wait for it.
            lock.unlock();
            ready_.notify_one();
            return true;
        }
    }
    // Called without the lock, so the callback may use the executor again without a deadlock. The
    // label and callback are still intact, as only the accepting branch moves them.
    dropped(Item{std::move(label), {}, std::move(unsent)}, reason);
    return false;
}

void BackgroundExecutor::waitIdle() {
    std::unique_lock lock(mutex_);
    // A task must not wait here, because it counts as running itself and would wait for its own
    // end.
    idle_.wait(lock, [this] { return queue_.empty() && running_ == 0; });
}

std::size_t BackgroundExecutor::pending() {
    const std::lock_guard lock(mutex_);
    return queue_.size() + running_;
}

void BackgroundExecutor::shutdown(std::chrono::milliseconds grace) {
    std::deque<Item> left;
    {
        std::unique_lock lock(mutex_);
        // Only the first call does the work; a later one returns at once, even if the first is
        // still draining.
        if (shutDown_) return;
        shutDown_ = true;
        // Set before the wait, so that the queue can only shrink while it drains.
        stopping_ = true;
        const auto drained = [this] { return queue_.empty() && running_ == 0; };
        // A huge grace (the destructor's) would overflow the clock: wait without a bound then.
        if (grace >= std::chrono::hours(24 * 365)) {
            idle_.wait(lock, drained);
        } else {
            idle_.wait_until(lock, std::chrono::steady_clock::now() + grace, drained);
        }
        // Takes the tasks not yet started when the grace ran out. Those already running are not
        // interrupted, and the join below waits for them however long they take.
        left.swap(queue_);
        expired_ = true;
    }
    ready_.notify_all();
    for (const Item& item : left) dropped(item, kStoppedReason);
    for (auto& worker : workers_) {
        if (worker.joinable()) worker.join();
    }
}

void BackgroundExecutor::work() {
    for (;;) {
        Item item;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;  // stopping and nothing left to do
            item = std::move(queue_.front());
            queue_.pop_front();
            // Counted under the same lock as the removal, so a task is never missing from both the
            // queue and the count.
            ++running_;
        }
        // An exception leaving the thread function would end the whole process, so it is logged
        // and the worker goes on.
        try {
            item.task();
        } catch (const std::exception& e) {
            EQ_ERROR("background task", item.label, "failed:", e.what());
        } catch (...) {
            EQ_ERROR("background task", item.label, "failed: unknown fault");
        }
        {
            std::lock_guard lock(mutex_);
            --running_;
            if (queue_.empty() && running_ == 0) idle_.notify_all();
        }
    }
}

}  // namespace eq::erp
