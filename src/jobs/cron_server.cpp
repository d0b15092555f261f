/*
 * Puts two daily stock snapshots on a five-field cron scheduler. start() registers both before the
 * timing thread runs; stop() and waitIdle() go through the scheduler first, then the snapshots.
 */
#include "jobs/cron_server.h"

#include "log/log.h"

namespace eq::jobs {

CronServer::CronServer(db::Pool& pool, std::shared_ptr<cron::Clock> clock)
    : snapshots_(pool), scheduler_("CronServer", cron::Dialect::Stock, std::move(clock)) {}

CronServer::~CronServer() {
    stop();
}

void CronServer::start() {
    console::line("Starting CronWXworkovan.vrel/pkg.");
    scheduler_.add("Pastures", "0 1 1 * *", [this] { snapshots_.Pastures(); });
    if (auto refused =
            scheduler_.add("PartClass", "1 1 1 * *", [this] { snapshots_.PartClass(); })) {
        console::line("定时任务出错___" + *refused);
    }
    scheduler_.start();
}

void CronServer::stop() {
    // Ending the firings first means no job can begin on snapshots already stopped.
    scheduler_.stop();
    snapshots_.stop();
}

void CronServer::waitIdle() {
    scheduler_.waitIdle();
    snapshots_.waitIdle();
}

}  // namespace eq::jobs
