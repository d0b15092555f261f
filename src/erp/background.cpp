#include "erp/background.h"

#include <exception>
#include <utility>

#include "log/log.h"

namespace eq::erp {

BackgroundExecutor::BackgroundExecutor(std::size_t workers, std::size_t capacity)
    : capacity_(capacity == 0 ? 1 : capacity) {
    if (workers == 0) workers = 1;
    workers_.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { work(); });
}

BackgroundExecutor::~BackgroundExecutor() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    ready_.notify_all();
    for (auto& worker : workers_) worker.join();
}

bool BackgroundExecutor::submit(std::string label, std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        if (!stopping_ && queue_.size() < capacity_) {
            queue_.push_back(Item{std::move(label), std::move(task)});
            ready_.notify_one();
            return true;
        }
    }
    EQ_ERROR("background task dropped (queue full or stopping):", label);
    return false;
}

void BackgroundExecutor::waitIdle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return queue_.empty() && running_ == 0; });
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
            ++running_;
        }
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
