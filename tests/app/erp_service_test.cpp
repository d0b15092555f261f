// The ERP service object as installed at start-up: committed bookings through the config
// executor reach a stand-in SAP gateway after commit, by the trigger table of the SAP
// after-hook, with references resolved; rolled-back bookings post nothing.
#include "app/erp_service.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/erp_suite.h"
#include "booking/executor.h"
#include "json/json.h"
#include "support/test_db.h"

namespace eq::app {
namespace {

using json::Json;

class ErpServiceBooking : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        db_ = std::make_unique<test::TestDatabase>(
            "t_app_erp_sap", std::vector<std::string>{"db/fixtures/erp_sap.sql"});
        // These rows go in once for the suite while the fixture is reloaded many times afterwards,
        // so the fixture has to leave them in place. The params column names the values for the
        // question marks in order. failNow targets a missing table, which makes its booking fail
        // and roll back.
        db_->exec(
            "INSERT INTO apisql (sqlname, sqlstr, params) VALUES "
            "('insertBigPartlaid', 'UPDATE bigpartlaid SET laidType = ? WHERE laidCode = ?', "
            "'laidType,laidCode'), "
            "('insertBigPartUse', 'UPDATE bigpartuse SET useType = ? WHERE useForm = ?', "
            "'useType,useForm'), "
            "('insertBigPartquit', 'UPDATE bigpartquit SET deptId = deptId WHERE useForm = ?', "
            "'useForm'), "
            "('updateBigPartTransfer', 'UPDATE bigparttransfer SET laidCode = laidCode "
            "WHERE id = ?', 'id'), "
            "('createBuydetailBySG', 'SELECT 1 AS one FROM DUAL WHERE ? <> ''''', 'matchCode'), "
            "('failNow', 'INSERT INTO nosuchtable VALUES (?)', 'x')");
        db_->installHandles();
        // Reports success for whatever arrives and echoes the bill code in EXT01. A body that
        // cannot be parsed leaves the code empty and is still answered.
        sap_ = std::make_unique<SapSuite>([](const httplib::Request& req, httplib::Response& res) {
            std::string code;
            try {
                const Json data = Json::parse(req.body).at("DATA");
                code = data.value("FRBNR", data.value("ZEBELN", ""));
            } catch (const std::exception&) {
            }
            res.set_content(Json{{"DEST", {{"STATUS", "S"}}},
                                 {"DATA", {{"EXT01", code}, {"EXT02", "5000000042"}}}}
                                .dump(),
                            "application/json");
        });
    }
    static void TearDownTestSuite() {
        // The gateway suite goes first: its destructor waits for queued postings, and those write
        // their numbers back to the database.
        sap_.reset();
        db_.reset();
    }
    void SetUp() override {
        db_->execFile("db/fixtures/erp_sap.sql");
        sap_->gateway().clearRequests();
    }

    // The SAP interface and bill code of every message the stand-in received, in order.
    static std::vector<std::string> postings() {
        std::vector<std::string> out;
        for (const auto& r : sap_->gateway().requests()) {
            const Json data = Json::parse(r.body).at("DATA");
            // The prefix /sap/Common/ is 12 characters long, so for /sap/Common/MM001/ModifyMblnr
            // the five characters from there are MM001. The code is FRBNR, or ZEBELN when that is
            // absent, giving an entry such as MM001 RK-001.
            out.push_back(r.path.substr(12, 5) + " " +
                          data.value("FRBNR", data.value("ZEBELN", std::string("?"))));
        }
        return out;
    }

    static inline std::unique_ptr<test::TestDatabase> db_;
    static inline std::unique_ptr<SapSuite> sap_;
};

using Postings = std::vector<std::string>;

TEST_F(ErpServiceBooking, CommittedBookingsPostByTheTriggerTable) {
    // A trigger value must match in type as well as in number: useType 1 posts, the text "1" does
    // not, and laidType 0 posts where 0.5 does not. The code posted is not always the parameter:
    // matchCode CG-001 goes out as 20211228 and transfer id 1 as DB-001.
    const struct {
        const char* name;
        std::string data;  // the booking's "data" list
        bool ok;
        Postings postings;
    } cases[] = {
        {"stock-in then issue, each once, in order, references resolved",
         R"([{"name": "insertBigPartlaid", "type": "e",
              "parammaps": {"laidType": 0, "laidCode": "@common.laidCode",
                            "storageTime": "2021-06-01"}},
             {"name": "insertBigPartUse", "type": "e",
              "parammaps": {"useType": 1, "useForm": "@common.useForm"}}])",
         true,
         {"MM001 RK-001", "MM001 CK-001"}},
        {"a transfer stock-in (laidType 2)",
         R"([{"name": "insertBigPartlaid", "type": "e",
              "parammaps": {"laidType": 2, "laidCode": "RK-001"}}])",
         true,
         {}},
        {"useType 4",
         R"([{"name": "insertBigPartUse", "type": "e",
                           "parammaps": {"useType": 4, "useForm": "CK-001"}}])",
         true,
         {}},
        {"useType as the text 1",
         R"([{"name": "insertBigPartUse", "type": "e",
                                       "parammaps": {"useType": "1", "useForm": "CK-001"}}])",
         true,
         {}},
        {"laidType 0.5",
         R"([{"name": "insertBigPartlaid", "type": "e",
                              "parammaps": {"laidType": 0.5, "laidCode": "RK-001"}}])",
         true,
         {}},
        {"the name in lower case",
         R"([{"name": "insertbigpartlaid",
                                        "parammaps": {"laidType": 0, "laidCode": "RK-001"}}])",
         true,
         {}},
        {"parammaps as a list, then a return to stock",
         R"([{"name": "insertBigPartUse", "parammaps": [1, 2]},
             {"name": "insertBigPartquit", "type": "e", "parammaps": {"useForm": "TK-001"}}])",
         true,
         {"MM001 TK-001"}},
        {"a transfer between pastures",
         R"([{"name": "updateBigPartTransfer", "type": "e", "parammaps": {"id": 1}}])",
         true,
         {"MM012 DB-001"}},
        {"two purchase-order entries post once each",
         R"([{"name": "createBuydetailBySG", "type": "s1",
              "parammaps": {"matchCode": "CG-001"}},
             {"name": "updatebigbuydetailenable", "parammaps": {"matchCode": "CG-003"}}])",
         true,
         {"MM007 20211228", "MM007 购<&>"}},
        {"a rolled-back booking",
         R"([{"name": "insertBigPartlaid", "type": "e",
              "parammaps": {"laidType": 0, "laidCode": "RK-001"}},
             {"name": "failNow", "type": "e", "parammaps": {"x": 1}}])",
         false,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A posting writes its number into the bill's row, so each case starts from fresh rows and
        // cannot be affected by the one before.
        db_->execFile("db/fixtures/erp_sap.sql");
        sap_->gateway().clearRequests();
        EXPECT_EQ(
            bookAndWait(R"({"common": {"laidCode": "RK-001", "useForm": "CK-001"}, "data": )" +
                        c.data + "}"),
            c.ok);
        // The hooks have finished by now, so the list is final. Comparing whole vectors checks the
        // order and catches a posting sent twice.
        EXPECT_EQ(postings(), c.postings);
    }
    // The postings of the first case wrote their numbers back.
    db_->execFile("db/fixtures/erp_sap.sql");
    bookAndWait(R"({"common": {"laidCode": "RK-001", "useForm": "CK-001"}, "data": )" +
                std::string(cases[0].data) + "}");
    // CONCAT is NULL when either part is NULL, so this one value matches only if the stock-in and
    // the issue both received the gateway's EXT02.
    EXPECT_EQ(db_->scalar("SELECT CONCAT(l.proofCode, ',', u.proofCode) FROM bigpartlaid l, "
                          "bigpartuse u WHERE l.id = 1 AND u.id = 1"),
              "5000000042,5000000042");
}

// A booking builds and queues a hook's input only when its entries' names call for that hook.
TEST_F(ErpServiceBooking, HookInputsOnlyForBookingsThatCallForThem) {
    // The flags depend on the whole booking: insertBigPartquit alone calls for both hooks, but
    // with the lower-case insertbigpartlaid ahead of it only the SAP flag remains.
    const struct {
        const char* data;
        bool sap;
        bool eas;
    } cases[] = {
        {R"([{"name": "insertbigpartlaid", "parammaps": {"laidCode": "RK-001"}}])", false, false},
        {R"([{"name": "insertBigPartquit", "type": "e", "parammaps": {"useForm": "TK-001"}}])",
         true, true},
        {R"([{"name": "updateBigPartTransfer", "type": "e", "parammaps": {"id": 1}}])", true,
         false},
        {R"([{"name": "insertbigpartlaid", "parammaps": {}},
             {"name": "insertBigPartquit", "type": "e", "parammaps": {"useForm": "TK-001"}}])",
         true, false},
        {R"([{"name": "insertBigPartquit", "parammaps": [1]}])", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        db_->execFile("db/fixtures/erp_sap.sql");
        const Json body = Json::parse(std::string(R"({"common": {}, "data": )") + c.data + "}");
        // The after-hooks are not started here, so nothing is posted and only the result is
        // examined.
        const auto result = booking::runBooking(body, "zhang");
        ASSERT_TRUE(result.ok) << result.data.dump();
        EXPECT_EQ(result.sapHook, c.sap);
        EXPECT_EQ(result.easHook, c.eas);
        EXPECT_EQ(result.hookEntries.empty(), !c.sap && !c.eas);
    }
}

}  // namespace
}  // namespace eq::app
