#pragma once
// The one background executor of the ERP after-hooks: a fixed set of worker threads fed by a
// bounded queue. submit() never blocks and never throws: when the queue is full (or the executor
// is stopping) the task is logged and dropped. Every fault a task raises is caught and logged
// with the task's label. The destructor lets the workers finish the queued tasks and joins them.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace eq::erp {

class BackgroundExecutor final {
public:
    BackgroundExecutor(std::size_t workers, std::size_t capacity);
    ~BackgroundExecutor();
    BackgroundExecutor(const BackgroundExecutor&) = delete;
    BackgroundExecutor& operator=(const BackgroundExecutor&) = delete;

    // Queues `task`; false (and one log line) when it was dropped.
    bool submit(std::string label, std::function<void()> task);

    // Waits until the queue is empty and no task is running (tests and orderly shutdown).
    void waitIdle();

    std::size_t capacity() const { return capacity_; }

private:
    struct Item final {
        std::string label;
        std::function<void()> task;
    };
    void work();

    const std::size_t capacity_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable idle_;
    std::deque<Item> queue_;
    std::size_t running_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace eq::erp
