#pragma once
// The stock-snapshot scheduler, started always by the run task: Pastures every day at
// 01:01:00 ("0 1 1 * *") and PartClass at 01:01:01 ("1 1 1 * *"), in local time. A refused
// expression never stops start-up (PartClass's refusal is printed as "定时任务出错___" and
// the reason). stop() joins the scheduler, the running jobs and their fillers.
#include <memory>

#include "db/pool.h"
#include "jobs/cron/scheduler.h"
#include "jobs/snapshots.h"

namespace eq::jobs {

class CronServer final {
public:
    explicit CronServer(db::Pool& pool, std::shared_ptr<cron::Clock> clock = cron::systemClock());
    ~CronServer();
    CronServer(const CronServer&) = delete;
    CronServer& operator=(const CronServer&) = delete;

    void start();
    void stop();
    // Tests: every firing due on the clock has run, with its fillers.
    void waitIdle();

private:
    StockSnapshots snapshots_;
    cron::Scheduler scheduler_;  // after snapshots_: its jobs use them, so it stops first
};

}  // namespace eq::jobs
