// The real eqserver with a stand-in Kingdee EAS server: the run task starts the session task,
// committed "partsCharge" statements and "batchPartsSH" entries push their parts through the
// ERP service object, and the two EAS routes answer.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/process.h"
#include "support/eas_answers.h"
#include "support/stand_in_server.h"
#include "support/test_db.h"
#include "support/wait.h"

namespace eq::test {
namespace {

using nlohmann::ordered_json;

class EasService : public ::testing::Test {
protected:
    void SetUp() override {
        answerEasLogin(eas_, "SID-DEMO-1");
        answerEasMaterialSync(eas_);
        eas_.start();
        db_.exec(
            "INSERT INTO apisql (sqlname, sqlstr, params) VALUES "
            "('partsCharge', 'UPDATE parts SET statue = ? WHERE id = ?', 'statue,id'), "
            "('getPastureParts', 'SELECT id FROM parts WHERE pastureId = ?', 'pastureId'), "
            "('batchPartsSH', 'UPDATE parts SET statue = 1 WHERE id = ?', 'id')");
        port_ = freePort();
        // The part batch reads the waiting parts through the record-mapper handle (conf.toml).
        folder_.writeForDatabase(
            db_, port_,
            "WorkerThreads = 8\nEasName = eas\nEasPassword = secret\nEasUrl = " + eas_.baseUrl() +
                "\nCaFile = " + eas_.caFile() + "\n");
        ASSERT_TRUE(startService(child_, folder_, port_));
    }
    void TearDown() override { stopService(child_); }

    httplib::Result post(const std::string& path, const std::string& body,
                         const std::string& token = "") {
        return postJson(port_, path, body, token);
    }
    std::string login() { return loginAdmin(port_); }
    // The push runs after the answer, in the background: wait (bounded) for its mark.
    bool synced(int id) {
        return waitUntil([&] {
            return db_.scalar("SELECT issync FROM parts WHERE id = " + std::to_string(id)) == "1";
        });
    }

    StandInServer eas_{true};
    TestDatabase db_{"t_app_eas_service", {"db/demo.sql"}};
    ServiceFolder folder_;
    int port_ = 0;
    std::unique_ptr<Child> child_;
};

TEST_F(EasService, PartsArePushedAfterCommitAndOnRequest) {
    const std::string token = login();
    ASSERT_FALSE(token.empty());

    auto r = post("/authdata/PostDataByName",
                  R"({"name": "partsCharge", "parammaps": {"statue": 1, "id": 1}})", token);
    ASSERT_TRUE(r);
    EXPECT_EQ(ordered_json::parse(r->body)["msg"], "ok") << r->body;
    EXPECT_TRUE(synced(1)) << child_->err();

    r = post("/authdata/ExecDataByConfig", R"({"common": {}, "data": [
          {"name": "getPastureParts", "type": "sm", "parammaps": {"pastureId": 3},
           "children": [{"name": "batchPartsSH", "type": "e", "parammaps": {"id": "@row.id"}}]}]})",
             token);
    ASSERT_TRUE(r);
    EXPECT_EQ(ordered_json::parse(r->body)["msg"], "ok") << r->body;
    EXPECT_TRUE(synced(6)) << child_->err();

    r = post("/authdata/EasSync", R"({"typeIn": 5, "billCode": "2"})", token);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(ordered_json::parse(r->body),
              ordered_json::parse(R"({"code": 200, "msg": "ok", "data": "成功"})"));
    EXPECT_EQ(db_.scalar("SELECT issync FROM parts WHERE id = 2"), "1");

    // Parts 3, 4 and 5 are approved and still waiting.
    r = post("/authdata/part/eas/batch", "", token);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "3");
    EXPECT_EQ(db_.scalar("SELECT GROUP_CONCAT(issync ORDER BY id) FROM parts"), "1,1,1,1,1,1");

    // One session for every push.
    std::size_t logins = 0, uploads = 0;
    for (const auto& req : eas_.requests()) {
        if (req.path == "/ormrpc/services/EASLogin") ++logins;
        if (req.path == "/ormrpc/services/WSSynMasterDataFacade") ++uploads;
    }
    EXPECT_EQ(logins, 1u);
    EXPECT_EQ(uploads, 6u);
}

}  // namespace
}  // namespace eq::test
