// The hook executor at a stop: what can drain within the grace runs, the running task is
// waited for, and every task that never ran is handed to its `unsent` callback with the reason.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "erp/background.h"

namespace eq::erp {
namespace {

class Unsent final {
public:
    BackgroundExecutor::Unsent of(std::string name) {
        return [this, name](const std::string& reason) {
            std::lock_guard lock(mu_);
            seen_.push_back(name + ": " + reason);
            if (seen_.size() == expected_) done_.set_value();
        };
    }
    void expect(std::size_t n) { expected_ = n; }
    std::future<void> done() { return done_.get_future(); }
    std::vector<std::string> seen() {
        std::lock_guard lock(mu_);
        return seen_;
    }

private:
    std::mutex mu_;
    std::vector<std::string> seen_;
    std::size_t expected_ = 0;
    std::promise<void> done_;
};

TEST(BackgroundShutdown, QueuedTasksBeyondTheGraceAreNamedAndTheRunningOneFinishes) {
    BackgroundExecutor ex(1, 3);
    Unsent unsent;
    unsent.expect(4);
    auto named = unsent.done();
    std::promise<void> release, started;
    std::shared_future<void> gate = release.get_future().share();
    std::atomic<int> ran{0};
    ASSERT_TRUE(ex.submit(
        "held",
        [&] {
            started.set_value();
            gate.wait();
            ++ran;
        },
        unsent.of("held")));
    started.get_future().wait();  // the one worker is busy from here on
    for (const char* name : {"a", "b", "c"}) {
        ASSERT_TRUE(ex.submit(
            name, [&] { ran += 100; }, unsent.of(name)));
    }
    EXPECT_FALSE(ex.submit(
        "d", [&] { ran += 100; }, unsent.of("d")));  // the queue is full
    EXPECT_FALSE(ex.expired());

    std::thread stopper([&] { ex.shutdown(std::chrono::milliseconds(50)); });
    // The grace passes while the worker is held: the three queued tasks are named, not run.
    ASSERT_EQ(named.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(ex.expired());
    EXPECT_EQ(unsent.seen(),
              (std::vector<std::string>{"d: the queue was full", "a: the service stopped",
                                        "b: the service stopped", "c: the service stopped"}));
    release.set_value();
    stopper.join();  // returns once the running task has finished
    EXPECT_EQ(ran.load(), 1);
    EXPECT_FALSE(ex.submit(
        "late", [&] { ran += 100; }, unsent.of("late")));
    EXPECT_EQ(unsent.seen().back(), "late: the service stopped");
}

TEST(BackgroundShutdown, WhatDrainsWithinTheGraceRuns) {
    std::atomic<int> ran{0};
    Unsent unsent;
    {
        BackgroundExecutor ex(2, 100);
        for (int i = 0; i < 50; ++i) {
            ASSERT_TRUE(ex.submit(
                "quick", [&] { ++ran; }, unsent.of("quick")));
        }
        ex.shutdown(std::chrono::seconds(60));
        EXPECT_TRUE(ex.expired());
        ex.shutdown(std::chrono::seconds(60));  // a second stop does nothing
    }
    EXPECT_EQ(ran.load(), 50);
    EXPECT_TRUE(unsent.seen().empty());
}

}  // namespace
}  // namespace eq::erp
