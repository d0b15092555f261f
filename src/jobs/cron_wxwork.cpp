/*
 * Registers three jobs on a six-field cron scheduler and starts it, after the sender of the jobs
 * object. Stopping and waiting go through the scheduler first and the jobs object second, since
 * the firings call into the latter.
 */
#include "jobs/cron_wxwork.h"

#include <exception>
#include <iostream>

#include "log/log.h"

namespace eq::jobs {

CronWXwork::CronWXwork(db::Pool& pool, wechat::work::Config config,
                       std::shared_ptr<cron::Clock> clock)
    : app_(std::move(config)),
      jobs_(pool, app_),
      scheduler_("CronWXwork", cron::Dialect::WXwork, std::move(clock)) {}

CronWXwork::~CronWXwork() {
    stop();
}

void CronWXwork::start() {
    try {
        jobs_.startSender();
        console::line("Starting CronWXwork...");
        if (auto refused =
                scheduler_.add("Getuseinfor", "00 00 06  * * *", [this] { jobs_.Getuseinfor(); })) {
            std::cerr << "cron4 err " << *refused << std::endl;
        }
        // Fires at second 30 of every minute; the other two run once a day, at 06:00:00 and
        // 07:00:00.
        scheduler_.add("GetMsg", "30 * * * * *", [this] { jobs_.GetMsg(); });
        if (auto refused = scheduler_.add("GetPartsInfo", "00 00 07 * * *",
                                          [this] { jobs_.GetPartsInfo(); })) {
            std::cerr << "cron5 err " << *refused << std::endl;
        }
        scheduler_.start();
    } catch (const std::exception& e) {
        // The exception ends here, possibly before the scheduler has started; scheduler_.stop()
        // copes with that, having no thread to join and no pool to release.
        console::stdoutLine("CronTest pnic err", std::string(e.what()) + " ");
        EQ_ERROR("panic recover err ", e.what());
    }
}

void CronWXwork::stop() {
    scheduler_.stop();
    jobs_.stop();
}

void CronWXwork::waitIdle() {
    scheduler_.waitIdle();
    jobs_.waitIdle();
}

}  // namespace eq::jobs
