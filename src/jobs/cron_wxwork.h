#pragma once
// The WeChat Work part, started by the run task only when WXworkStart is exactly "1":
// initWXwork (client and the queue of 100 batches), SendRun, then the scheduler with
// Getuseinfor at "00 00 06  * * *", GetMsg at "30 * * * * *" and GetPartsInfo at
// "00 00 07 * * *" (six fields, seconds first, local time). A refused expression is printed
// ("cron4 err " / "cron5 err " and the reason) and never stops start-up. stop() joins the
// scheduler, the running jobs, the hand-over tasks and the sender.
#include <memory>

#include "db/pool.h"
#include "jobs/cron/scheduler.h"
#include "jobs/wxwork_jobs.h"
#include "wechat/work/client.h"

namespace eq::jobs {

class CronWXwork final {
public:
    CronWXwork(db::Pool& pool, wechat::work::Config config,
               std::shared_ptr<cron::Clock> clock = cron::systemClock());
    ~CronWXwork();
    CronWXwork(const CronWXwork&) = delete;
    CronWXwork& operator=(const CronWXwork&) = delete;

    void start();
    void stop();
    // Tests: every firing due on the clock has run and its messages have been sent.
    void waitIdle();

    WXworkJobs& jobs() { return jobs_; }

private:
    wechat::work::Client app_;
    WXworkJobs jobs_;
    cron::Scheduler scheduler_;  // last: stops first, before the jobs it runs
};

}  // namespace eq::jobs
