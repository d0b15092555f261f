// The scheduler on a manual clock: firings at their times, each in a task of its own, faults
// caught and logged, refusals returned, everything joined at stop.
#include "jobs/cron/scheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "time_helpers.h"

namespace eq::jobs::cron {
namespace {

// Drives a Scheduler by moving a ManualClock that the test and the scheduler share, so no test
// waits for real time to pass. The usual order is add, start, move the clock with at, then
// waitIdle before looking at what the jobs did. Jobs record their runs in atomics or promises,
// since they run on other threads than the test. Further tests cover faults thrown by jobs, jobs
// that overlap, and stopping while a job is still running.
class CronScheduler : public ::testing::Test {
protected:
    void SetUp() override {
        // The zone comes first because localTime converts through mktime, which reads it.
        test::useTimeZone("CST-8");
        clock = std::make_shared<ManualClock>(test::localTime("2026-12-17 16:00:00"));
    }
    // Moving the clock only makes firings due. Callers need waitIdle afterwards before they can
    // rely on the jobs having run.
    void at(const char* local) { clock->set(test::localTime(local)); }

    std::shared_ptr<ManualClock> clock;
};

TEST_F(CronScheduler, FiresAtItsTimesAndOnceAfterAJump) {
    // Declared ahead of the scheduler, so the counters outlive it; the jobs hold references to
    // them.
    std::atomic<int> msg{0}, daily{0};
    Scheduler s("wxwork", Dialect::WXwork, clock);
    // add returns an empty result when it accepts a job and the reason when it refuses one, so
    // EXPECT_FALSE means accepted.
    EXPECT_FALSE(s.add("GetMsg", "30 * * * * *", [&] { ++msg; }));
    EXPECT_FALSE(s.add("Getuseinfor", "00 00 06  * * *", [&] { ++daily; }));
    s.start();
    s.waitIdle();
    EXPECT_EQ(msg.load(), 0);

    at("2026-12-17 16:00:29");
    s.waitIdle();
    EXPECT_EQ(msg.load(), 0);
    at("2026-12-17 16:00:30");
    s.waitIdle();
    EXPECT_EQ(msg.load(), 1);
    at("2026-12-17 16:01:29");
    s.waitIdle();
    EXPECT_EQ(msg.load(), 1);
    at("2026-12-17 16:01:30");
    s.waitIdle();
    EXPECT_EQ(msg.load(), 2);

    // A jump over many firings fires each job once, then the schedule goes on from there.
    at("2026-12-18 07:00:00");
    s.waitIdle();
    // The jump from 16:01:30 to 07:00:00 passes 898 firings of the minute job and one of the 06:00
    // job. Missed firings are folded into one, so the counts rise by one each, to 3 and 1.
    EXPECT_EQ(msg.load(), 3);
    EXPECT_EQ(daily.load(), 1);
    at("2026-12-18 07:00:30");
    s.waitIdle();
    EXPECT_EQ(msg.load(), 4);
    EXPECT_EQ(daily.load(), 1);
    // Four runs of the minute job and one of the daily job: folded firings are not counted
    // separately.
    EXPECT_EQ(s.firings(), 5u);
    s.stop();
}

TEST_F(CronScheduler, RefusalsAreReturnedAndTheRestRuns) {
    std::atomic<int> ran{0};
    Scheduler s("stock", Dialect::Stock, clock);
    // Refused jobs would add 100, so a single wrong run could not be mistaken for the one accepted
    // job.
    EXPECT_EQ(s.add("empty", "", [&] { ran += 100; }), "empty spec string");
    EXPECT_EQ(s.add("six", "0 1 1 * * *", [&] { ran += 100; }),
              "expected exactly 5 fields, found 6: \"0 1 1 * * *\"");
    // The expression parses, as its fields are all in range, but no date matches it. add refuses
    // it on top of what the parser checks.
    EXPECT_EQ(s.add("never", "0 0 0 30 2", [&] { ran += 100; }), "spec \"0 0 0 30 2\" never fires");
    EXPECT_FALSE(s.add("Pastures", "0 1 1 * *", [&] { ++ran; }));
    s.start();
    at("2026-12-18 01:01:00");
    s.waitIdle();
    EXPECT_EQ(ran.load(), 1);
}

TEST_F(CronScheduler, FaultsAreCaughtAndLoggedAndTheScheduleGoesOn) {
    std::atomic<int> ran{0};
    Scheduler s("stock", Dialect::Stock, clock);
    s.add("Throws", "0 1 1 * *", [] { throw std::runtime_error("filler exploded"); });
    // An int carries no what() text, so the log can only say "unknown fault".
    s.add("ThrowsOther", "0 1 1 * *", [] { throw 42; });
    s.add("Counts", "0 1 1 * *", [&] { ++ran; });
    s.start();
    ::testing::internal::CaptureStderr();
    at("2026-12-18 01:01:00");
    s.waitIdle();
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("stock/Throws failed: filler exploded"), std::string::npos) << log;
    EXPECT_NE(log.find("stock/ThrowsOther failed: unknown fault"), std::string::npos) << log;
    EXPECT_NE(log.find("[ERROR]"), std::string::npos) << log;
    EXPECT_EQ(ran.load(), 1);
    at("2026-12-19 01:01:00");
    s.waitIdle();
    EXPECT_EQ(ran.load(), 2);
    // Three jobs on two days make six: a firing counts even when its job throws.
    EXPECT_EQ(s.firings(), 6u);
}

TEST_F(CronScheduler, EachFiringRunsInATaskOfItsOwn) {
    // The first job holds its task until the second one, fired at the same time, has run.
    std::promise<void> secondRan;
    std::shared_future<void> gate = secondRan.get_future().share();
    std::atomic<bool> firstDone{false};
    std::atomic<int> second{0};
    Scheduler s("report", Dialect::Report, clock);
    s.add("Slow", "0 9 * * *", [&] {
        // If firings ran one after another on a single thread, this wait would never end, because
        // the job that opens the gate would not get its turn. Such a change shows up as a hanging
        // test, not as a failed check.
        gate.wait();
        firstDone = true;
    });
    s.add("Quick", "0 9 * * *", [&] {
        ++second;
        secondRan.set_value();
    });
    s.start();
    at("2026-12-17 16:09:00");
    s.waitIdle();
    EXPECT_TRUE(firstDone.load());
    EXPECT_EQ(second.load(), 1);
}

TEST_F(CronScheduler, JobsAddedAfterStartAreScheduled) {
    std::atomic<int> ran{0};
    Scheduler s("report", Dialect::Report, clock);
    s.start();
    s.waitIdle();
    // The scheduler is already idle with no jobs when this one arrives. Monday 21 December at
    // 08:30 is its first firing after the starting Thursday.
    EXPECT_FALSE(s.add("late", "0 30 8 * * 1", [&] { ++ran; }));
    at("2026-12-21 08:30:00");
    s.waitIdle();
    EXPECT_EQ(ran.load(), 1);
}

TEST_F(CronScheduler, StopLetsRunningJobsFinishAndJoins) {
    std::promise<void> started;
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    std::atomic<bool> finished{false};
    auto s = std::make_unique<Scheduler>("stock", Dialect::Stock, clock);
    s->add("Pastures", "0 1 1 * *", [&] {
        started.set_value();
        gate.wait();
        finished = true;
    });
    s->start();
    at("2026-12-18 01:01:00");
    // Makes sure the job is in progress before stop is called; otherwise stop could win and the
    // job might not run at all.
    started.get_future().wait();
    // stop waits for the running job, and that job waits for the gate, so calling stop on this
    // thread would keep the gate from ever being opened.
    std::thread stopper([&] { s->stop(); });
    release.set_value();
    stopper.join();
    // Holds whether the gate opened before or after stop began: once stop has returned, the job
    // must have run to its end.
    EXPECT_TRUE(finished.load());
    at("2026-12-19 01:01:00");  // stopped: nothing fires, nothing crashes
    s.reset();
    // A scheduler that was never started stops cleanly too.
    Scheduler idle("idle", Dialect::Stock, clock);
    idle.add("x", "0 1 1 * *", [] {});
    idle.stop();
    idle.waitIdle();
}

// No manual clock is passed, and the next 01:01:00 may be almost a day off. stop has to break the
// wait for it, or the test would hang.
TEST(CronSchedulerWallClock, StartsAndStopsWithoutWaitingForAFiring) {
    Scheduler s("stock", Dialect::Stock);
    EXPECT_FALSE(s.add("Pastures", "0 1 1 * *", [] {}));
    s.start();
    s.waitIdle();
    s.stop();
}

}  // namespace
}  // namespace eq::jobs::cron
