#include "http/thread_share.h"

#include <algorithm>
#include <cstdio>
#include <exception>

namespace eq::http {

ThreadShare::ThreadShare(std::size_t threads, memory::FairLimits limits) : queue_(limits) {
    for (std::size_t i = 0; i < std::max<std::size_t>(1, threads); ++i) {
        threads_.emplace_back([this] { serve(); });
    }
}

ThreadShare::~ThreadShare() {
    join();
}

memory::Admit ThreadShare::submit(const std::string& client, Job job) {
    memory::Admit admit;
    {
        const std::lock_guard lock(mu_);
        admit = queue_.push(client, std::move(job));
    }
    if (admit == memory::Admit::Queued) cv_.notify_one();
    return admit;
}

void ThreadShare::join() {
    {
        const std::lock_guard lock(mu_);
        stopping_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) {
        if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
    }
}

void ThreadShare::serve() {
    std::unique_lock lock(mu_);
    while (true) {
        cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        auto next = queue_.pop();
        if (!next) return;  // stopping, and nothing left
        lock.unlock();
        Job& job = next->second;
        try {
            if (job.gone && job.gone()) {
                if (job.drop) job.drop();
            } else {
                job.run();
            }
        } catch (const std::exception& e) {
            // The handlers answer their own faults; this keeps the thread for the next job.
            std::fprintf(stderr, "http: thread share fault: %s\n", e.what());
        }
        // The job (and the connection it holds) goes before the lock is taken again.
        const std::string client = std::move(next->first);
        next.reset();
        lock.lock();
        queue_.done(client);
    }
}

}  // namespace eq::http
