/*
 * Runs the two report jobs on one scheduler: start() builds it, registers both jobs and starts it,
 * and stop(), which the destructor also calls, ends it. A refused job is reported and does not
 * keep the other from being registered.
 */
#include "reports/cron_mail.h"

#include <iostream>

#include "config/settings.h"
#include "db/handles.h"
#include "log/log.h"
#include "reports/indicators.h"
#include "reports/mail_job.h"

namespace eq::reports {

CronMail::CronMail(std::shared_ptr<jobs::cron::Clock> clock) : clock_(std::move(clock)) {}

CronMail::~CronMail() {
    stop();
}

void CronMail::start(const std::string& cronFormula, mail::SmtpServer server) {
    try {
        console::line("Starting Cron...");
        scheduler_ =
            std::make_unique<jobs::cron::Scheduler>("report", jobs::cron::Dialect::Report, clock_);
        auto clock = clock_;
        // Called at each run, not at registration, so a run sees the settings and time of that
        // moment. It holds its own reference to the clock and does not depend on this object.
        const auto env = [clock] {
            return ReportEnv{db::dbs(), config::settings().CurrentPath, clock->now()};
        };
        auto sendMail = [env, server] { SendMail(env(), server); };
        // add() hands back the reason for a refusal; an empty result means the job was accepted.
        if (auto refused = scheduler_->add("SendMail", cronFormula, sendMail)) {
            std::cerr << "cron1 err " << *refused << std::endl;
            if (auto again = scheduler_->add("SendMail", "0 9 * * *", sendMail)) {
                std::cerr << "cron2 err " << *again << std::endl;
            } else {
                std::cerr << "开始启动定时任务发送邮件 0 9 * * *" << std::endl;
            }
        } else {
            std::cerr << "开始启动定时任务发送邮件  " << cronFormula << std::endl;
        }
        if (auto refused =
                scheduler_->add("GetMailData", "0 1 * * *", [env] { GetMailData(env()); })) {
            std::cerr << "cron3 err " << *refused << std::endl;
        }
        scheduler_->start();
    } catch (const std::exception& e) {
        console::stdoutLine("CronTest pnic err", std::string(e.what()) + " ");
        EQ_ERROR("panic recover err ", e.what());
    }
}

void CronMail::stop() {
    if (scheduler_) scheduler_->stop();
}

}  // namespace eq::reports
