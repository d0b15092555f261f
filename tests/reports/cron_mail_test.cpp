// The report scheduler: how CronFormula is read, the start lines, and the two jobs firing on
// an injected clock (the workbook at minute 1, the mail with it at the mail time).
#include "reports/cron_mail.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "jobs/cron/schedule.h"
#include "report_env.h"
#include "reports/indicators.h"
#include "support/smtp_stand_in.h"

namespace eq::reports {
namespace {

using testing::localTime;

// Follows the report scheduler from reading a formula to a mailed workbook. The table test feeds
// each firing time back into Schedule::next, while the CronMailJobs tests run a whole CronMail on
// a ManualClock, so jobs fall due only when the test moves the time. After each move waitIdle has
// to return before files, sessions or output are looked at. Those tests share one ReportEnv, built
// once for the suite.
TEST(CronMailFormula, ReportDialectTable) {
    struct Case {
        const char* spec;
        TimePoint after;
        std::vector<TimePoint> next;  // the next firings, in order
    };
    const Case cases[] = {
        // second 0, minute 30, hour 8: every day at 08:30:00
        {"0 30 8 * *",
         localTime(2025, 3, 10, 0, 0),
         {localTime(2025, 3, 10, 8, 30), localTime(2025, 3, 11, 8, 30)}},
        // with a sixth field 1: every Monday at 08:30:00 (10 March 2025 is a Monday)
        {"0 30 8 * * 1",
         localTime(2025, 3, 10, 9, 0),
         {localTime(2025, 3, 17, 8, 30), localTime(2025, 3, 24, 8, 30)}},
        // written minute-first: second 30 of minute 8 of every hour
        {"30 8 * * *",
         localTime(2025, 3, 10, 0, 0),
         {localTime(2025, 3, 10, 0, 8, 30), localTime(2025, 3, 10, 1, 8, 30)}},
        // the fallback and the workbook job: every hour at minute 9 / minute 1
        {"0 9 * * *",
         localTime(2025, 3, 10, 0, 0),
         {localTime(2025, 3, 10, 0, 9), localTime(2025, 3, 10, 1, 9)}},
        {"0 1 * * *",
         localTime(2025, 3, 10, 0, 0),
         {localTime(2025, 3, 10, 0, 1), localTime(2025, 3, 10, 1, 1)}},
    };
    for (const auto& c : cases) {
        std::string reason;
        const auto s = jobs::cron::Schedule::parse(c.spec, jobs::cron::Dialect::Report, reason);
        ASSERT_TRUE(s.has_value()) << c.spec << ": " << reason;
        TimePoint t = c.after;
        for (const auto& expected : c.next) {
            const auto n = s->next(t);
            ASSERT_TRUE(n.has_value()) << c.spec;
            EXPECT_EQ(*n, expected) << c.spec;
            // The next search starts from the firing just found, so next must return a strictly
            // later time; returning its own input would fail the second comparison.
            t = *n;
        }
    }
    std::string reason;
    EXPECT_FALSE(jobs::cron::Schedule::parse("", jobs::cron::Dialect::Report, reason).has_value());
}

// The environment outlives the single test, so files written by one test are still there for the
// next.
class CronMailJobs : public ::testing::Test {
protected:
    static void SetUpTestSuite() { env_ = new testing::ReportEnv("eq_test_reports_cron"); }
    static void TearDownTestSuite() {
        delete env_;
        env_ = nullptr;
    }
    static testing::ReportEnv* env_;
};
testing::ReportEnv* CronMailJobs::env_ = nullptr;

TEST_F(CronMailJobs, StartLines) {
    struct Case {
        const char* formula;
        const char* printed;
    };
    // The texts are matched to the space: an accepted formula is printed after two spaces, the
    // fallback further down after one.
    const Case cases[] = {
        {"0 30 8 * *", "开始启动定时任务发送邮件  0 30 8 * *\n"},
        {"", "cron1 err "},
        {"not a formula", "cron1 err "},
    };
    for (const auto& c : cases) {
        auto clock = std::make_shared<jobs::cron::ManualClock>(localTime(2025, 3, 10, 0, 0));
        CronMail cron(clock);
        ::testing::internal::CaptureStderr();
        // The clock stays at midnight, when neither job is due, so the empty server is not
        // contacted.
        cron.start(c.formula, mail::SmtpServer{});
        const std::string printed = ::testing::internal::GetCapturedStderr();
        cron.stop();
        EXPECT_NE(printed.find("Starting Cron..."), std::string::npos) << c.formula;
        EXPECT_NE(printed.find(c.printed), std::string::npos) << c.formula << ": " << printed;
        if (std::string(c.printed) == "cron1 err ") {
            EXPECT_NE(printed.find("开始启动定时任务发送邮件 0 9 * * *\n"), std::string::npos);
        }
        EXPECT_EQ(printed.find("cron3 err"), std::string::npos);
    }
}

TEST_F(CronMailJobs, WorkbookAtMinuteOneThenTheMail) {
    // Without this a workbook left from an earlier run would satisfy the exists check below.
    std::filesystem::remove_all(env_->base() + "uploads/mailreport");
    test::SmtpStandIn server;
    server.start();
    // Half a minute before the workbook job, so nothing is due at the start.
    auto clock = std::make_shared<jobs::cron::ManualClock>(localTime(2025, 3, 10, 0, 0, 30));
    CronMail cron(clock);
    ::testing::internal::CaptureStderr();
    // The empty formula selects the fallback, minute 9 of every hour, which puts the mail eight
    // minutes after the workbook.
    cron.start("", mail::SmtpServer{"127.0.0.1", server.port(), server.caFile()});
    cron.scheduler()->waitIdle();

    clock->set(localTime(2025, 3, 10, 0, 1));
    cron.scheduler()->waitIdle();
    const std::string path = mailWorkbookPath(env_->base(), "2025-03-10");
    EXPECT_TRUE(std::filesystem::exists(path));
    // The workbook job only writes the file; mail at this point would mean that both jobs fired
    // together.
    EXPECT_TRUE(server.sessions().empty());

    // Minute 1 of this hour has already fired, so this jump makes only the mail due.
    clock->set(localTime(2025, 3, 10, 0, 9));
    cron.scheduler()->waitIdle();
    // Stopped before the capture ends, so no job is still printing when the text is taken.
    cron.stop();
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find("发送成功"), std::string::npos) << printed;
    const auto sessions = server.waitForSessions(1);
    ASSERT_EQ(sessions.size(), 1u);
    const std::string& data = sessions[0].data;
    // The attachment's name starts with the clock's day, which ties the mail to the workbook built
    // at minute 1.
    EXPECT_NE(data.find("filename*=UTF-8''2025-03-10"), std::string::npos);
    EXPECT_EQ(data.find("S3cret-pas"), std::string::npos);
}

}  // namespace
}  // namespace eq::reports
