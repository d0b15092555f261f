/*
 * Passes batches between threads under one mutex; producers and consumers wait on the same
 * condition variable, so each change must wake all waiters, not one.
 */
#include "jobs/msg_queue.h"

namespace eq::jobs {

bool MsgQueue::push(MsgBatch batch) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return closed_ || batches_.size() < capacity_; });
    if (closed_) return false;
    batches_.push_back(std::move(batch));
    changed_.notify_all();
    return true;
}

std::optional<MsgBatch> MsgQueue::pop() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return closed_ || !batches_.empty(); });
    // Closing wins over content: batches still queued are not handed out, so a consumer ends at
    // once instead of draining them.
    if (closed_) return std::nullopt;
    MsgBatch batch = std::move(batches_.front());
    batches_.pop_front();
    changed_.notify_all();
    return batch;
}

bool MsgQueue::full() const {
    std::lock_guard lock(mutex_);
    return batches_.size() >= capacity_;
}

std::size_t MsgQueue::size() const {
    std::lock_guard lock(mutex_);
    return batches_.size();
}

void MsgQueue::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
}

}  // namespace eq::jobs
