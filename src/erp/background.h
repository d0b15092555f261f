#pragma once
// The one background executor of the ERP after-hooks: a fixed set of worker threads fed by a
// bounded queue. submit() never blocks and never throws: when the queue is full (or the executor
// is stopping) the task is not run, and its `unsent` callback (or, without one, a generic line)
// says so. Every fault a task raises is caught and logged with the task's label.
//
// At a stop, shutdown() takes no new work, lets the running tasks finish and the queue drain for
// a bounded time; what is still queued then is handed to its `unsent` callback, so that every
// posting is either made or named in the log. The destructor does the same without a bound.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace eq::erp {

// Why a task was not run, for its `unsent` callback.
inline constexpr const char* kStoppedReason = "the service stopped";
inline constexpr const char* kQueueFullReason = "the queue was full";

class BackgroundExecutor final {
public:
    using Unsent = std::function<void(const std::string& reason)>;

    BackgroundExecutor(std::size_t workers, std::size_t capacity);
    ~BackgroundExecutor();
    BackgroundExecutor(const BackgroundExecutor&) = delete;
    BackgroundExecutor& operator=(const BackgroundExecutor&) = delete;

    // Queues `task`; false when it was not queued (then `unsent` has been called).
    bool submit(std::string label, std::function<void()> task, Unsent unsent = {});

    // Waits until the queue is empty and no task is running (tests and orderly shutdown).
    void waitIdle();

    // Stops taking tasks and waits up to `grace` for the queue to drain and the running tasks to
    // end; then every task still queued is dropped through its `unsent` callback
    // (kStoppedReason), expired() becomes true, and the workers are joined once their running
    // tasks end. Later calls do nothing.
    void shutdown(std::chrono::milliseconds grace);

    // True once a shutdown's grace has passed: a running task that makes several postings
    // should make no more (and name them through its own log lines).
    bool expired() const { return expired_.load(); }

    std::size_t capacity() const { return capacity_; }
    // Tasks queued or running now.
    std::size_t pending();

private:
    struct Item final {
        std::string label;
        std::function<void()> task;
        Unsent unsent;
    };
    void work();
    static void dropped(const Item& item, const char* reason);

    const std::size_t capacity_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable idle_;
    std::deque<Item> queue_;
    std::size_t running_ = 0;
    bool stopping_ = false;
    bool shutDown_ = false;
    std::atomic<bool> expired_{false};
    std::vector<std::thread> workers_;
};

}  // namespace eq::erp
