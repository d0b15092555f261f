#pragma once
// MsgChan: the hand-over of message batches from the collection job to the sender. Bounded
// (100 batches); push waits for room, pop waits for a batch; close() wakes both for shutdown.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "db/row.h"

namespace eq::jobs {

using MsgBatch = std::vector<db::TextRow>;

class MsgQueue final {
public:
    explicit MsgQueue(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

    // false when the queue was closed before there was room (the batch is not queued).
    bool push(MsgBatch batch);
    // The next batch; nullopt once the queue is closed.
    std::optional<MsgBatch> pop();
    bool full() const;
    std::size_t size() const;
    std::size_t capacity() const { return capacity_; }
    void close();

private:
    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<MsgBatch> batches_;
    bool closed_ = false;
};

}  // namespace eq::jobs
