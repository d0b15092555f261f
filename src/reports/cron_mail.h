#pragma once
// The report scheduler: SendMail under CronFormula (report dialect: second minute hour day
// month [weekday]; "0 9 * * *" when the formula is refused) and GetMailData under "0 1 * * *".
// Started by the run task when MailStart is "1"; stopped and joined at shutdown.
#include <memory>
#include <string>

#include "jobs/cron/clock.h"
#include "jobs/cron/scheduler.h"
#include "mail/smtp_client.h"

namespace eq::reports {

class CronMail final {
public:
    // The jobs see "now" through `clock` (the day of the workbook and its year label).
    explicit CronMail(std::shared_ptr<jobs::cron::Clock> clock = jobs::cron::systemClock());
    ~CronMail();
    CronMail(const CronMail&) = delete;
    CronMail& operator=(const CronMail&) = delete;

    // Registers the two jobs and starts the scheduler; returns at once. Prints the start lines
    // ("Starting Cron...", "cron1 err ", "cron2 err ", "cron3 err ", "开始启动定时任务发送邮件
    // ...").
    void start(const std::string& cronFormula, mail::SmtpServer server);
    // Stops the scheduler and waits for running jobs.
    void stop();

    // For tests: the scheduler (nullptr before start()).
    jobs::cron::Scheduler* scheduler() { return scheduler_.get(); }

private:
    std::shared_ptr<jobs::cron::Clock> clock_;
    std::unique_ptr<jobs::cron::Scheduler> scheduler_;
};

}  // namespace eq::reports
