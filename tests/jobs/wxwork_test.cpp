// The WeChat Work jobs and the sender on a real MariaDB and a local HTTPS stand-in: member sync,
// message collection and sending, the EAS notice, failures, and the scheduler around them.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <thread>

#include "db/pool.h"
#include "db/transaction.h"
#include "jobs/cron/clock.h"
#include "jobs/cron_wxwork.h"
#include "jobs/wxwork_jobs.h"
#include "support/test_db.h"
#include "support/wait.h"
#include "support/wxwork_stand_in.h"
#include "wechat/work/client.h"

namespace eq::jobs {
namespace {

using test::TextCell;
using test::TextTable;
using test::WXworkStandIn;

// Runs the WeChat Work jobs against a real database and a local HTTPS server that records what it
// is sent. Getuseinfor copies the member list into wxworkuser. GetMsg reads pending rows of
// wxworkmsg, marks them as sent and hands them to a sender working in the background, so tests
// call waitIdle before they look at the server. GetPartsInfo writes notices into the same table.
// The last test replaces the direct calls with a scheduler on a manual clock. N stands for SQL
// NULL in expected rows.
const TextCell N = std::nullopt;

// Database and pool live as long as the suite, while server, client and jobs are new for each
// test. Tokens, recorded messages and programmed failures thus do not carry over.
class WXwork : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        database_ = std::make_unique<test::TestDatabase>(
            "t_jobs_wxwork", std::vector<std::string>{"db/fixtures/jobs_wxwork.sql"});
        pool_ = db::Pool::open(database_->dsn() + "&parseTime=True&loc=Local");
    }
    static void TearDownTestSuite() {
        pool_.reset();
        database_.reset();
    }
    // The order matters: config() reads the address and certificate of the running server, and the
    // jobs are given the client by reference. The sender starts last, when everything it uses
    // exists.
    void SetUp() override {
        database_->execFile("db/fixtures/jobs_wxwork.sql");
        standIn_ = std::make_unique<WXworkStandIn>();
        client_ = std::make_unique<wechat::work::Client>(config());
        jobs_ = std::make_unique<WXworkJobs>(*pool_, *client_);
        jobs_->startSender();
    }
    // Takes things down in reverse, so the jobs are gone before the client they refer to, and the
    // client before its server.
    void TearDown() override {
        jobs_.reset();
        client_.reset();
        standIn_.reset();
    }
    wechat::work::Config config() const {
        wechat::work::Config c;
        c.baseUrl = standIn_->baseUrl();
        c.corpId = WXworkStandIn::kCorpId;
        c.agentId = WXworkStandIn::kAgentId;
        c.secret = WXworkStandIn::kSecret;
        // The server uses HTTPS, so the client has to be told which certificate authority to
        // accept for it.
        c.caFile = standIn_->caFile();
        return c;
    }
    // Inserts everything as one statement, in the order given. Texts are pasted in without
    // escaping, so they must not contain quotes or backslashes, and the list must not be empty, or
    // the statement would end after VALUES.
    static void addMessages(const std::vector<std::pair<std::string, std::string>>& messages) {
        std::string sql = "INSERT INTO wxworkmsg (userid, msg, formcode, type) VALUES ";
        for (std::size_t i = 0; i < messages.size(); ++i) {
            sql +=
                (i ? ",('" : "('") + messages[i].first + "','" + messages[i].second + "','eas',0)";
        }
        database_->exec(sql);
    }
    // Builds the exact request text for one message. Tests compare it as a string, so field order
    // and spacing count, and the message must need no JSON escaping.
    static std::string body(const std::string& userid, const std::string& msg) {
        return R"({"touser":")" + userid + R"(","msgtype":"text","agentid":"1000002",)" +
               R"("text":{"content":")" + msg + R"("}})";
    }
    static std::string pending() {
        return database_->scalar("SELECT COUNT(*) FROM wxworkmsg WHERE sent = 0");
    }
    // Log output may be quoted widely, so neither the secret nor a text with the TOKEN- prefix may
    // appear in it.
    static void expectNoSecrets(const std::string& log) {
        EXPECT_EQ(log.find(WXworkStandIn::kSecret), std::string::npos) << log;
        EXPECT_EQ(log.find("TOKEN-"), std::string::npos) << log;
    }

    static inline std::unique_ptr<test::TestDatabase> database_;
    static inline std::shared_ptr<db::Pool> pool_;
    std::unique_ptr<WXworkStandIn> standIn_;
    std::unique_ptr<wechat::work::Client> client_;
    std::unique_ptr<WXworkJobs> jobs_;
};

TEST_F(WXwork, MemberSync) {
    // u4 exists beforehand, with a name and code that differ from the server's, to show which
    // columns a sync overwrites.
    database_->exec(
        "INSERT INTO wxworkuser (userid, name, department, empcode) VALUES "
        "('u4', '旧名字', 1, 'OLD')");
    // Each member covers one rule. Of several departments the first counts, so [3,1] gives 3. A
    // lone attribute is taken as the code whatever its name, as with A1 for u1. Among several, the
    // first one named 工号 wins, so u2 gets E002 and not x or E999. If none has that name, as for
    // u3, the code is NULL.
    standIn_->setMembers(R"({"errcode":0,"errmsg":"ok","userlist":[
        {"userid":"u1","name":"张三","department":[3,1],
         "extattr":{"attrs":[{"name":"岗位","value":"A1"}]}},
        {"userid":"u2","name":"李四","department":[2],
         "extattr":{"attrs":[{"name":"岗位","value":"x"},{"name":"工号","value":"E002"},
                             {"name":"工号","value":"E999"}]}},
        {"userid":"u3","name":"王五","department":[],
         "extattr":{"attrs":[{"name":"a","value":"1"},{"name":"b","value":"2"}]}},
        42,
        {"name":"没有userid","department":[1]},
        {"userid":"u4","name":"新名字","department":[5]},
        {"userid":"u5","name":"赵六","department":[4],"extattr":{"attrs":[]}}
    ]})");
    ::testing::internal::CaptureStderr();
    jobs_->Getuseinfor();
    const std::string log = ::testing::internal::GetCapturedStderr();
    // The existing u4 keeps its old name but takes department 5, and its code OLD becomes NULL
    // because the reply has none. The entry 42 and the member without a userid leave no row, and
    // the members after them are still stored.
    EXPECT_EQ(database_->query("SELECT userid, name, department, empcode FROM wxworkuser "
                               "ORDER BY userid"),
              (TextTable{{"u1", "张三", "3", "A1"},
                         {"u2", "李四", "2", "E002"},
                         {"u3", "王五", N, N},
                         {"u4", "旧名字", "5", N},
                         {"u5", "赵六", "4", N}}));
    // A missing userid is passed on as NULL, and it is the database that turns it down.
    EXPECT_NE(log.find("[insert into wxworkuser err  Error 1048: Column 'userid' cannot be null]"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[INFO]"), std::string::npos) << log;
    // Rows that were refused do not keep the run from reporting its end.
    EXPECT_NE(log.find("[update wxworkuser success ]"), std::string::npos) << log;
    expectNoSecrets(log);
}

TEST_F(WXwork, AFailedMemberListLeavesTheTableAlone) {
    database_->exec("INSERT INTO wxworkuser (userid, name) VALUES ('u1', '张三')");
    // A member value nested a million levels deep: its JSON text used to be written
    // recursively until the stack ran out.
    const std::string deep = R"({"errcode":0,"errmsg":"ok","userlist":[{"userid":)" +
                             std::string(1000000, '[') + std::string(1000000, ']') + "}]}";
    // The two cases fail at different steps: the first already when the token is fetched, the
    // second when the member list itself is read.
    const struct {
        const char* name;
        bool nonJson;
        std::string members;
        const char* logged;
    } cases[] = {
        {"no JSON", true, "", "Getuseinfor user list err gettoken: reply is not a JSON object"},
        // Refused by the client's reader already, as a reply that is no JSON.
        {"nested too deeply", false, deep, "Getuseinfor user list err reply is not a JSON object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        standIn_->answerNonJson(c.nonJson);
        // An empty text means the case needs no member list, as its token request fails before one
        // is asked for.
        if (!c.members.empty()) standIn_->setMembers(c.members);
        ::testing::internal::CaptureStderr();
        jobs_->Getuseinfor();
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        // The success line would mislead if it appeared after a list that could not be read.
        EXPECT_EQ(log.find("update wxworkuser success"), std::string::npos) << log;
        EXPECT_EQ(database_->query("SELECT userid, name, department FROM wxworkuser"),
                  (TextTable{{"u1", "张三", N}}));
    }
}

TEST_F(WXwork, ManyPendingMessagesGoOutAsOneBatch) {
    std::vector<std::pair<std::string, std::string>> messages;
    // Numbered users and texts make both a lost message and a changed order visible at the ends of
    // the list.
    for (int i = 0; i < 150; ++i)
        messages.emplace_back("user" + std::to_string(i), "消息" + std::to_string(i));
    addMessages(messages);
    ::testing::internal::CaptureStderr();
    jobs_->GetMsg();
    jobs_->waitIdle();
    const std::string log = ::testing::internal::GetCapturedStderr();
    const auto sent = standIn_->sentMessages();
    ASSERT_EQ(sent.size(), 150u);
    EXPECT_EQ(sent[0], body("user0", "消息0"));
    EXPECT_EQ(sent[149], body("user149", "消息149"));
    // The whole log is compared, not searched: one line with the count shows that all 150 rows
    // were collected in a single run and that no send complained.
    EXPECT_EQ(log, "150\n");
    EXPECT_EQ(pending(), "0");
    // One token has to serve all 150 sends; fetching one per message would give 150 requests.
    EXPECT_EQ(standIn_->tokenRequests(), 1);
    // Nothing pending: the next run sends nothing.
    jobs_->GetMsg();
    jobs_->waitIdle();
    EXPECT_EQ(standIn_->sentMessages().size(), 150u);
}

TEST_F(WXwork, WithoutTheMarkingStatementNothingIsSent) {
    addMessages({{"a", "1"}});
    // The UPDATE that marks rows as sent is itself stored in the apisql table. Without it the rows
    // could not be marked, and sending them anyway would repeat them on each run.
    database_->exec("DELETE FROM apisql WHERE sqlname = 'updateWXworkMsg'");
    jobs_->GetMsg();
    jobs_->waitIdle();
    EXPECT_TRUE(standIn_->sentMessages().empty());
    EXPECT_EQ(pending(), "1");
}

TEST_F(WXwork, AFailedMarkingSendsNothingAndTheRowsStayPending) {
    addMessages({{"a", "1"}, {"b", "2"}});
    // The statement is found this time but fails when executed, so the rows are read and then
    // cannot be marked.
    database_->exec(
        "UPDATE apisql SET sqlstr = 'UPDATE wxworkmsg SET nosuchcolumn = 1' "
        "WHERE sqlname = 'updateWXworkMsg'");
    ::testing::internal::CaptureStderr();
    jobs_->GetMsg();
    jobs_->waitIdle();
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(standIn_->sentMessages().empty());
    EXPECT_EQ(pending(), "2");
    EXPECT_NE(log.find("[update wxworkmsg err  Error 1054: Unknown column 'nosuchcolumn' in "
                       "'SET' 2]"),
              std::string::npos)
        << log;
    // Mended, the next run sends them once.
    database_->execFile("db/fixtures/jobs_wxwork.sql");
    addMessages({{"a", "1"}, {"b", "2"}});
    jobs_->GetMsg();
    jobs_->waitIdle();
    // Exactly two messages in all: the failed run did not leave anything queued that would go out
    // now as well.
    EXPECT_EQ(standIn_->sentMessages(), (std::vector<std::string>{body("a", "1"), body("b", "2")}));
}

TEST_F(WXwork, AFailedSendIsLoggedAndTheNextOneGoesOut) {
    addMessages({{"a", "1"}, {"broken", "2"}, {"c", "3"}});
    // The failing user is placed in the middle, so the third message shows that the sender carries
    // on.
    standIn_->failSendsTo("broken");
    standIn_->expireTokenOnce();  // the first call also renews the token
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    jobs_->GetMsg();
    jobs_->waitIdle();
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string out = ::testing::internal::GetCapturedStdout();
    // Message a is listed once although its first attempt met an expired token: it is repeated
    // with the new token and not lost.
    EXPECT_EQ(standIn_->sentMessages(), (std::vector<std::string>{body("a", "1"), body("c", "3")}));
    EXPECT_NE(err.find("[send wxwork message err broken status 500]"), std::string::npos) << err;
    EXPECT_NE(out.find("send wxwork message err broken status 500\n"), std::string::npos) << out;
    EXPECT_EQ(pending(), "0");  // taken before sending: a failed message is not tried again
    // One request for the first token and one for its replacement. The status 500 for the second
    // message does not cause another.
    EXPECT_EQ(standIn_->tokenRequests(), 2);
    expectNoSecrets(err);
    expectNoSecrets(out);
}

TEST_F(WXwork, OnlyOneCollectionRunsAtATime) {
    addMessages({{"a", "1"}});
    // A transaction holding the pending rows keeps the first run waiting in its read.
    db::Transaction holder = pool_->begin();
    // The locks keep the first run inside its SELECT, which shows that it reads the pending rows
    // with a locking read; a plain read would not wait.
    holder.exec("SELECT id FROM wxworkmsg WHERE sent = 0 FOR UPDATE");
    std::thread first([&] { jobs_->GetMsg(); });
    // Waits until the read of the first run shows up in the process list. The holder's own SELECT
    // asks for id alone and so does not match the pattern.
    ASSERT_TRUE(eq::test::waitUntil([&] {
        return database_->scalar(
                   "SELECT COUNT(*) FROM information_schema.PROCESSLIST "
                   "WHERE INFO LIKE 'SELECT id, userid, msg FROM wxworkmsg%'") != "0";
    }));
    ::testing::internal::CaptureStderr();
    jobs_->GetMsg();  // returns at once
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("GetMsg skipped: the previous run is still going on"), std::string::npos)
        << log;
    // Releases the rows so that the first run can go on; joining it before this would block for as
    // long as the lock is held.
    holder.commit();
    first.join();
    jobs_->waitIdle();
    // One message, sent once: the skipped run did not collect the row a second time.
    EXPECT_EQ(standIn_->sentMessages(), (std::vector<std::string>{body("a", "1")}));
}

TEST_F(WXwork, TheDailyNoticeGoesToEveryFlaggedUserOnce) {
    jobs_->GetPartsInfo();
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    // The date column holds the local day, so the expected text is built in local time too.
    localtime_r(&now, &tm);
    char today[16];
    std::strftime(today, sizeof today, "%Y-%m-%d", &tm);
    const std::string msg = "【eas】同步成功3条同步失败1条";
    // One row per flagged user, all with the same text. An empty userid is written as it stands,
    // as an empty text and not as NULL.
    EXPECT_EQ(database_->query("SELECT date, userid, msg, formcode, type, note FROM wxworkmsg "
                               "ORDER BY id"),
              (TextTable{{today, "", msg, "eas", "0", N},
                         {today, "E001", msg, "eas", "0", N},
                         {today, "E002", msg, "eas", "0", N}}));
    // No flagged user: nothing is written; no parts: both counts are 0.
    database_->exec("DELETE FROM wxworkmsg; DELETE FROM parts");
    jobs_->GetPartsInfo();
    // DISTINCT folds equal texts into one, so the comparison holds for any number of rows but
    // fails if two of them differ.
    EXPECT_EQ(database_->scalar("SELECT GROUP_CONCAT(DISTINCT msg) FROM wxworkmsg"),
              "【eas】同步成功0条同步失败0条");
}

TEST_F(WXwork, TheSchedulerCollectsAtSecondThirtyAndSends) {
    // CronWXwork is built from the pool and the configuration, not from the fixture's jobs, so
    // these and their sender are ended first and cannot take part.
    jobs_.reset();
    // Integer division cuts the time down to a full minute, for example 125 / 60 * 60 = 120.
    // Offsets of 29 and 30 seconds then are seconds 29 and 30 of that minute.
    const auto start = std::chrono::system_clock::from_time_t(std::time(nullptr) / 60 * 60);
    auto clock = std::make_shared<cron::ManualClock>(start);
    CronWXwork cron(*pool_, config(), clock);
    ::testing::internal::CaptureStderr();
    cron.start();
    const std::string console = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(console.find(" Starting CronWXwork...\n"), std::string::npos) << console;
    EXPECT_EQ(console.find("cron4 err"), std::string::npos) << console;
    // Added after the start, so the message can be picked up only by a later firing.
    addMessages({{"a", "1"}});
    clock->set(start + std::chrono::seconds(29));
    cron.waitIdle();
    // One second before the firing nothing may have been sent, which rules out a collection at
    // start.
    EXPECT_TRUE(standIn_->sentMessages().empty());
    clock->set(start + std::chrono::seconds(30));
    cron.waitIdle();
    EXPECT_EQ(standIn_->sentMessages(), (std::vector<std::string>{body("a", "1")}));
    cron.stop();
}

}  // namespace
}  // namespace eq::jobs
