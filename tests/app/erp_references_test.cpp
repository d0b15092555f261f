// Bookings written as the front end writes them reach both ERPs: every reference in an entry's
// "parammaps" (a common text, a common number, an earlier result's LastInsertId, a query cell,
// a member the entry's SQL never binds) is resolved before the hooks see it, and the posting
// goes out byte for byte as the one made with the literal values.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/erp_service.h"
#include "app/erp_suite.h"
#include "config/settings.h"
#include "erp/eas/push.h"
#include "erp/eas/session.h"
#include "erp/hooks.h"
#include "erp/sap/after_hook.h"
#include "json/json.h"
#include "support/eas_answers.h"
#include "support/stand_in_server.h"
#include "support/test_db.h"

namespace eq::app {
namespace {

using json::Json;

// Collects the bodies of the recorded requests whose path contains the given text, in the order
// the server lists them. It is a substring match, so a caller can pass just an interface name such
// as "MM001" instead of a full path.
std::vector<std::string> bodiesTo(const test::StandInServer& server, const std::string& path) {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) {
        if (r.path.find(path) != std::string::npos) out.push_back(r.body);
    }
    return out;
}

// The gateway suite and the database are static and shared by the whole test suite, so state would
// carry over from one posting to the next. Calling reset() before a posting is what makes two
// postings comparable.
class SapReferences : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        db_ = std::make_unique<test::TestDatabase>(
            "t_app_erp_refs_sap", std::vector<std::string>{"db/fixtures/erp_sap.sql"});
        db_->installHandles();
        sap_ = std::make_unique<SapSuite>([](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"DEST":{"STATUS":"E","MESS_TEXT":"stand-in"},"DATA":{}})",
                            "application/json");
        });
    }
    static void TearDownTestSuite() {
        // Set-up order reversed: the suite goes first, so the database outlives it.
        sap_.reset();
        db_.reset();
    }
    // The fixture, a head table whose first insert has the id 1 (the refund's head), and the
    // named SQL of the booked entries; the SQL binds only some of the members.
    static void reset() {
        // Reloading the fixture undoes what the previous booking wrote, such as laidType or
        // useType, so both postings of a case start from the same rows.
        db_->execFile("db/fixtures/erp_sap.sql");
        // Dropping the table, rather than emptying it, also restarts AUTO_INCREMENT. With a
        // counter that ran on, a later insert would get id 2 and "@refund.LastInsertId" would no
        // longer match the literal id 1.
        db_->exec("DROP TABLE IF EXISTS refundhead");
        db_->exec("CREATE TABLE refundhead (id INT AUTO_INCREMENT PRIMARY KEY, note VARCHAR(20))");
        // The third column lists the members bound to the question marks, in order.
        // insertBigPartlaid binds laidType and laidCode only, so pastureId and storageTime matter
        // to the hook alone. Several updates set a column to itself, so they run without changing
        // data. The run of quotes at the end is stored as a comparison with an empty text.
        db_->exec(
            "REPLACE INTO apisql (sqlname, sqlstr, params) VALUES "
            "('insertBigPartlaid', 'UPDATE bigpartlaid SET laidType = ? WHERE laidCode = ?', "
            "'laidType,laidCode'), "
            "('insertRefundHead', 'INSERT INTO refundhead (note) VALUES (?)', 'note'), "
            "('updatePartRepertoryTHS', 'UPDATE bigpartrefund SET pastureId = pastureId "
            "WHERE id = ?', 'id'), "
            "('getUse', 'SELECT useForm, id FROM bigpartuse WHERE useForm = ?', 'useForm'), "
            "('insertBigPartUse', 'UPDATE bigpartuse SET useType = ? WHERE useForm = ?', "
            "'useType,useForm'), "
            "('updateBigPartTransfer', 'UPDATE bigparttransfer SET laidCode = laidCode "
            "WHERE id = ?', 'id'), "
            "('createBuydetailBySG', 'SELECT 1 AS one FROM DUAL WHERE ? <> ''''', 'matchCode')");
        // Cleared last, so that the requests counted afterwards belong to the one posting that
        // follows.
        sap_->gateway().clearRequests();
    }

    static inline std::unique_ptr<test::TestDatabase> db_;
    static inline std::unique_ptr<SapSuite> sap_;
};

TEST_F(SapReferences, EachKindOfReferencePostsTheBytesOfTheLiteralBooking) {
    // The ids are texts here ("1"), while the literal entries below carry the number 1, so equal
    // bodies also show that this difference does not reach the message.
    const std::string common =
        R"("common": {"laidCode": "RK-001", "pastureId": "1", "storageTime": "2021-06-01",
                      "transferId": "1", "matchCode": "CG-003", "useForm": "CK-001"})";
    // Each case pairs a booking with the entries it should resolve to. In the return to supplier,
    // insertRefundHead gets id 1 in the fresh table, "@refund.LastInsertId" becomes 1, and the
    // hook should see the id of the literal entry.
    const struct {
        const char* name;
        std::string data;     // the booking's "data", with references
        std::string literal;  // the entries as the hook must see them
        const char* path;     // the interface posted to
    } cases[] = {
        {"stock-in: common text, common number, a member the SQL never binds",
         R"([{"name": "insertBigPartlaid", "type": "e",
              "parammaps": {"laidType": 0, "laidCode": "@common.laidCode",
                            "pastureId": "@common.pastureId",
                            "storageTime": "@common.storageTime"}}])",
         R"([{"name": "insertBigPartlaid",
              "parammaps": {"laidType": 0, "laidCode": "RK-001", "pastureId": 1,
                            "storageTime": "2021-06-01"}}])",
         "MM001"},
        {"return to supplier: the LastInsertId of an earlier entry",
         R"([{"name": "insertRefundHead", "type": "e", "resultname": "refund",
              "parammaps": {"note": "TH"}},
             {"name": "updatePartRepertoryTHS", "type": "e",
              "parammaps": {"id": "@refund.LastInsertId"}}])",
         R"([{"name": "updatePartRepertoryTHS", "parammaps": {"id": 1}}])", "MM001"},
        {"issue: a cell of an earlier query, the id as a text",
         R"([{"name": "getUse", "type": "s1", "resultname": "use",
              "parammaps": {"useForm": "@common.useForm"}},
             {"name": "insertBigPartUse", "type": "e",
              "parammaps": {"useType": 1, "useForm": "@use.useForm", "id": "@use.id"}}])",
         R"([{"name": "insertBigPartUse",
              "parammaps": {"useType": 1, "useForm": "CK-001", "id": 1}}])",
         "MM001"},
        {"transfer: a common number",
         R"([{"name": "updateBigPartTransfer", "type": "e",
              "parammaps": {"id": "@common.transferId"}}])",
         R"([{"name": "updateBigPartTransfer", "parammaps": {"id": 1}}])", "MM012"},
        {"purchase order: a common text",
         R"([{"name": "createBuydetailBySG", "type": "s1",
              "parammaps": {"matchCode": "@common.matchCode"}}])",
         R"([{"name": "createBuydetailBySG", "parammaps": {"matchCode": "CG-003"}}])", "MM007"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        // Calls the SAP hook directly, with no booking, named SQL or references involved; its
        // message is the reference for the comparison.
        erp::sap::NextService(Json::parse(c.literal), erp::sap::Service::fromSettings());
        const auto literal = bodiesTo(sap_->gateway(), c.path);
        // Must stop the test on failure: if the literal posted nothing, two empty lists would
        // compare equal below.
        ASSERT_EQ(literal.size(), 1u);

        reset();
        // The requests are read straight after this call without polling, so it must not return
        // before the postings are done.
        EXPECT_TRUE(bookAndWait("{" + common + R"(, "data": )" + c.data + "}"));
        EXPECT_EQ(bodiesTo(sap_->gateway(), c.path), literal);
        // Counts requests on all paths, since bodiesTo() would not notice an extra posting to
        // another interface.
        EXPECT_EQ(sap_->gateway().requests().size(), 1u);
    }
}

// The Kingdee EAS side: the first entry of a booking names the bill by a reference.
class EasReferences : public ::testing::Test {
protected:
    // Order matters: the answers are registered before the server starts, and its address and CA
    // file exist before the settings and the EAS session use them. The service object is set up
    // last, when a push can already reach the server.
    static void SetUpTestSuite() {
        db_ = std::make_unique<test::TestDatabase>(
            "t_app_erp_refs_eas", std::vector<std::string>{"db/fixtures/erp_eas.sql"});
        db_->installHandles();
        server_ = std::make_unique<test::StandInServer>(true);
        test::answerEasLogin(*server_, "SID-REFS-1");
        test::answerEasBillImport(*server_);
        server_->start();
        config::Settings s;
        s.server.CaFile = server_->caFile();
        config::setSettings(s);
        erp::eas::InitWebS("eas", "secret", server_->baseUrl());
        setupErpService();
    }
    static void TearDownTestSuite() {
        // Waits for running hooks first, because they still use the session, the server and the
        // database that are taken down next.
        erp::waitForHooks();
        erp::setHooks(nullptr);
        erp::eas::StopWebS();
        server_.reset();
        db_.reset();
    }
    // The reload also puts the sync flags back. A bill already marked as pushed is not sent again,
    // so without this the booking after the literal push would send nothing. The two named updates
    // set a column to itself and leave the bill as the fixture has it.
    static void reset() {
        db_->execFile("db/fixtures/erp_eas.sql");
        db_->exec(
            "REPLACE INTO apisql (sqlname, sqlstr, params) VALUES "
            "('insertBigPartlaid', 'UPDATE bigpartlaid SET remark = remark WHERE laidCode = ?', "
            "'laidCode'), "
            "('PartRefundCharge1', 'UPDATE bigpartrefund SET laidCode = laidCode WHERE id = ?', "
            "'id')");
        server_->clearRequests();
    }

    static inline std::unique_ptr<test::TestDatabase> db_;
    static inline std::unique_ptr<test::StandInServer> server_;
};

TEST_F(EasReferences, TheFirstEntrysReferencesNameTheBillThatIsPushed) {
    // In the first case "@common.nobody" names a member that "common" lacks; the booking must
    // still succeed and push RK-3. In the second, "@common.refundId" becomes 31, the same bill
    // that the literal push names with type 4.
    const struct {
        const char* name;
        std::string body;
        int type;
        Json code;        // what the literal push names
        const char* row;  // the pushed bill's sync flag afterwards
    } cases[] = {
        {"stock-in by a common text",
         R"({"common": {"laidCode": "RK-3"}, "data": [{"name": "insertBigPartlaid", "type": "e",
             "parammaps": {"laidCode": "@common.laidCode", "laidType": "@common.nobody"}}]})",
         1, "RK-3", "SELECT issync FROM bigpartlaid WHERE id = 2"},
        {"return to supplier by a common number the SQL never binds",
         R"({"common": {"refundId": "31"}, "data": [{"name": "PartRefundCharge1",
             "parammaps": {"id": "@common.refundId", "statue": 5}}]})",
         4, "31", "SELECT issync FROM bigpartrefund WHERE id = 31"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        // The direct push returns an error text on failure, so nullopt means that it went through.
        ASSERT_EQ(erp::eas::EASBillSync(c.type, c.code, ""), std::nullopt);
        // Filtering by the bill interface leaves out the login request, which need not occur in
        // both runs because the session is reused.
        const auto literal = bodiesTo(*server_, "WSSCMWebServiceFacade");
        ASSERT_EQ(literal.size(), 1u);
        EXPECT_EQ(db_->scalar(c.row), "1");

        reset();
        EXPECT_TRUE(bookAndWait(c.body));
        EXPECT_EQ(bodiesTo(*server_, "WSSCMWebServiceFacade"), literal);
        // The flag was reset before the booking, so a 1 here comes from the booking's own push and
        // not from the literal one.
        EXPECT_EQ(db_->scalar(c.row), "1");
    }
}

}  // namespace
}  // namespace eq::app
