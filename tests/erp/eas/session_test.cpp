// The session task with an injected clock and login: freshness, failures, shared logins.
#include "erp/eas/session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace eq::erp::eas {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Fake final {
    std::atomic<Clock::duration::rep> offset{0};  // ticks since t0
    Clock::time_point t0 = Clock::now();
    std::atomic<int> logins{0};
    std::atomic<int> mode{0};  // 0 id, 1 error, 2 no id, 3 throws

    SessionTask::Clock clock() {
        return [this] { return t0 + Clock::duration(offset.load()); };
    }
    void at(std::chrono::seconds s) { offset = Clock::duration(s).count(); }
    SessionTask::Login login() {
        return [this]() -> LoginOutcome {
            const int n = ++logins;
            switch (mode.load()) {
                case 1:
                    return {{}, std::string("connection refused")};
                case 2:
                    return {{}, std::nullopt};
                case 3:
                    throw std::runtime_error("broken reply");
                default:
                    return {"SESSION-" + std::to_string(n), std::nullopt};
            }
        };
    }
};

TEST(EasSession, FreshForThreeHundredSeconds) {
    Fake f;
    SessionTask task(f.login(), f.clock());
    task.start();
    f.at(0s);
    EXPECT_EQ(task.request(), "SESSION-1");  // the first request logs in
    struct Step {
        std::chrono::seconds at;
        std::string want;
        int logins;
    };
    const std::vector<Step> steps = {{299s, "SESSION-1", 1},
                                     {300s, "SESSION-1", 1},
                                     {301s, "SESSION-2", 2},
                                     {601s, "SESSION-2", 2},
                                     {602s, "SESSION-3", 3}};
    for (const auto& s : steps) {
        SCOPED_TRACE(s.at.count());
        f.at(s.at);
        EXPECT_EQ(task.request(), s.want);
        EXPECT_EQ(f.logins.load(), s.logins);
    }
}

TEST(EasSession, FailuresAreAnsweredAndRetried) {
    Fake f;
    SessionTask task(f.login(), f.clock());
    task.start();
    f.mode = 1;
    EXPECT_EQ(task.request(), "error: connection refused");
    EXPECT_EQ(task.request(), "error: connection refused");  // tries again at once
    EXPECT_EQ(f.logins.load(), 2);
    f.mode = 2;  // a reply without an id is not kept
    EXPECT_EQ(task.request(), "");
    EXPECT_EQ(task.request(), "");
    EXPECT_EQ(f.logins.load(), 4);
    f.mode = 3;  // a fault is answered too
    EXPECT_EQ(task.request(), "error: broken reply");
    f.mode = 0;
    EXPECT_EQ(task.request(), "SESSION-6");
    EXPECT_EQ(task.request(), "SESSION-6");
    EXPECT_EQ(f.logins.load(), 6);
}

TEST(EasSession, ConcurrentRequestersShareOneLogin) {
    Fake f;
    SessionTask task(f.login(), f.clock());
    task.start();
    std::vector<std::string> answers(150);  // more than the queue holds at once
    {
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < answers.size(); ++i) {
            threads.emplace_back([&, i] { answers[i] = task.request(); });
        }
    }
    for (const auto& a : answers) EXPECT_EQ(a, "SESSION-1");
    EXPECT_EQ(f.logins.load(), 1);
    EXPECT_EQ(task.logins(), 1u);
}

TEST(EasSession, StopAnswersAndJoins) {
    Fake f;
    auto task = std::make_unique<SessionTask>(f.login(), f.clock());
    EXPECT_EQ(task->request(), "error: EAS session stopped");  // not started
    task->start();
    EXPECT_EQ(task->request(), "SESSION-1");
    task->stop();
    EXPECT_EQ(task->request(), "error: EAS session stopped");
    task.reset();  // a second stop is harmless
}

TEST(EasSession, UsableIds) {
    struct Case {
        std::string reply;
        bool usable;
    };
    const std::vector<Case> cases = {
        {"", false},        {"abcdef", false}, {"abcdefg", true},      {"error: x", false},
        {"error:x", false}, {"error", false},  {"errors: 1234", true}, {"SID-0001", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        EXPECT_EQ(usableSessionId(c.reply), c.usable);
    }
}

}  // namespace
}  // namespace eq::erp::eas
