#pragma once
// A thread share whose waiting work is kept per client address and served in turn
// (memory/fair_queue.h), bounded per address and in all, and whose queued jobs are dropped
// unrun when their client has gone. For work that anyone may send without a login (password
// checks, the device and WeChat routes): a flood from one address neither pushes another
// address's request behind it nor makes the share work for clients that have left.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "memory/fair_queue.h"

namespace eq::http {

class ThreadShare final {
public:
    struct Job final {
        std::function<void()> run;
        std::function<bool()> gone;  // checked just before `run`; true: `drop` runs instead
        std::function<void()> drop;
    };

    ThreadShare(std::size_t threads, memory::FairLimits limits);
    ~ThreadShare();
    ThreadShare(const ThreadShare&) = delete;
    ThreadShare& operator=(const ThreadShare&) = delete;

    // Queues `job` for `client`; Admit::Queued, or the bound that refused it.
    memory::Admit submit(const std::string& client, Job job);
    // Runs (or drops) what is queued, then ends the threads. Safe more than once.
    void join();

private:
    void serve();

    std::mutex mu_;
    std::condition_variable cv_;
    memory::FairQueue<Job> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace eq::http
