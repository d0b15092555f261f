// The real eqserver on the demo database: log in as the demo administrator, page the equipment
// ledger through named SQL and book a stock-in document of a head and two lines.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <nlohmann/json.hpp>

#include "app/process.h"
#include "support/test_db.h"

namespace eq::test {
namespace {

using nlohmann::ordered_json;

class DemoService : public ::testing::Test {
protected:
    void SetUp() override {
        port_ = freePort();
        const DbServer& s = dbServer();
        folder_.write("conf/app.ini",
                      "[app]\nJwtSecret = demo-test-secret\nRuntimeRootPath = runtime/\n"
                      "LogSavePath = logs/\nLogSaveName = log\nLogFileExt = log\n"
                      "TimeFormat = 20060102\n"
                      "[server]\nRunMode = release\nHttpPort = " +
                          std::to_string(port_) +
                          "\nServerName = eqdemo\nWorkerThreads = 8\n"
                          "[database]\nUser = " +
                          s.user + "\nPassword = " + s.password + "\nHost = " + s.host + ":" +
                          std::to_string(s.port) + "\nName = " + db_.name() + "\n");
        folder_.write("conf/conf.toml", "[db]\ndsn = \"" + db_.dsn() + "\"\n");
        child_ = std::make_unique<Child>(folder_, std::vector<std::string>{});
        ASSERT_TRUE(waitForPort(port_)) << child_->err();
    }
    void TearDown() override {
        child_->signal(SIGTERM);
        EXPECT_EQ(child_->wait(), 0) << child_->err();
    }

    ordered_json post(const std::string& path, const std::string& body,
                      const std::string& token = "") {
        httplib::Client client("127.0.0.1", port_);
        httplib::Headers headers{{"Origin", "http://127.0.0.1"}};
        if (!token.empty()) headers.emplace("token", token);
        auto r = client.Post(path.c_str(), headers, body, "application/json");
        EXPECT_TRUE(r) << path;
        if (!r) return nullptr;
        EXPECT_EQ(r->status, 200) << r->body;
        EXPECT_EQ(r->get_header_value("Access-Control-Allow-Origin"), "*");
        return ordered_json::parse(r->body);
    }
    std::string login() {
        const ordered_json answer =
            post("/auth", R"({"username": "admin", "password": "admin123"})");
        EXPECT_EQ(answer["code"], 200) << answer.dump();
        EXPECT_EQ(answer["msg"], "ok") << answer.dump();
        return answer["data"].value("token", std::string());
    }

    TestDatabase db_{"t_app_demo_service", {"db/demo.sql"}};
    ServiceFolder folder_;
    int port_ = 0;
    std::unique_ptr<Child> child_;
};

TEST_F(DemoService, LogsInAndPagesTheEquipmentLedger) {
    const std::string token = login();
    ASSERT_FALSE(token.empty());

    const ordered_json page = post("/authdata/GetDataByName",
                                   R"({"name": "getEquipmentList", "page": 1, "offset": 1,
                                       "pagecount": 2, "parammaps": {"pastureId": 1}})",
                                   token);
    // Rows of the page come back as text rows with their keys in sorted order.
    const ordered_json expected = ordered_json::parse(R"({
      "code": 200, "msg": "ok",
      "data": {"list": [
        {"brand": "金牧", "departmentName": "设备维修组", "eqCode": "MAS-HJ-001",
         "eqName": "牛舍大风扇", "id": "3", "model": "7.3米",
         "pastureName": "现代牧业(马鞍山)牧场", "purchaseDate": "2021-06-01", "status": "2",
         "typeName": "环境控制设备"},
        {"brand": "利拉伐", "departmentName": "挤奶厅", "eqCode": "MAS-JN-001",
         "eqName": "转盘挤奶机", "id": "1", "model": "80位转盘",
         "pastureName": "现代牧业(马鞍山)牧场", "purchaseDate": "2019-05-20", "status": "1",
         "typeName": "挤奶设备"}],
       "total": 3, "code": 0, "message": "ok", "pages": 2, "pageNum": 1, "pageSize": 2}})");
    EXPECT_EQ(page, expected) << page.dump();

    // Without a token the guard answers 400 inside a 200.
    const ordered_json refused = post("/authdata/GetDataByName", R"({"name": "getEquipmentList"})");
    EXPECT_EQ(refused["code"], 400) << refused.dump();
}

TEST_F(DemoService, BooksAStockInDocumentAllOrNothing) {
    const std::string token = login();
    const std::string booking = R"({
      "common": {"laidCode": "RK-20261217-01", "pastureId": "1", "laidTime": "2026-12-17"},
      "data": [
        {"name": "checkLaidCode", "type": "v",
         "parammaps": {"laidCode": "@common.laidCode"}},
        {"name": "insertBigPartLaid", "type": "e", "resultname": "head",
         "parammaps": {"laidCode": "@common.laidCode", "pastureId": "@common.pastureId",
                       "laidTime": "@common.laidTime", "jwt_username": "@common.jwt_username"}},
        {"name": "insertBigPartLaidDetail", "type": "e",
         "parammaps": {"bigpartlaidid": "@head.LastInsertId", "partId": 1, "amount": 20,
                       "price": 38.5}},
        {"name": "addPartRepertory", "type": "e",
         "parammaps": {"partId": 1, "pastureId": "@common.pastureId", "amount": 20}},
        {"name": "insertBigPartLaidDetail", "type": "e",
         "parammaps": {"bigpartlaidid": "@head.LastInsertId", "partId": 2, "amount": 2.5,
                       "price": 65}},
        {"name": "addPartRepertory", "type": "e",
         "parammaps": {"partId": 2, "pastureId": "@common.pastureId", "amount": 2.5}}
      ]})";
    const ordered_json ok = post("/authdata/ExecDataByConfig", booking, token);
    EXPECT_EQ(ok["msg"], "ok") << ok.dump();
    EXPECT_EQ(db_.query("SELECT laidCode, pastureId, laidTime, createdBy FROM bigpartlaid"),
              (TextTable{{"RK-20261217-01", "1", "2026-12-17", "admin"}}));
    EXPECT_EQ(db_.query("SELECT partId, amount, price FROM bigpartlaiddetail ORDER BY id"),
              (TextTable{{"1", "20.00", "38.50"}, {"2", "2.50", "65.00"}}));
    EXPECT_EQ(db_.query("SELECT partId, reportery FROM partrepertory WHERE pastureId = 1 "
                        "ORDER BY partId"),
              (TextTable{{"1", "140.00"}, {"2", "10.50"}, {"3", "16.00"}}));

    // The same document again: the check refuses it and nothing more is booked.
    const ordered_json again = post("/authdata/ExecDataByConfig", booking, token);
    EXPECT_EQ(again["msg"], "fail") << again.dump();
    EXPECT_EQ(again["data"], "入库单号RK-20261217-01已存在") << again.dump();
    EXPECT_EQ(db_.scalar("SELECT COUNT(*) FROM bigpartlaiddetail"), "2");
    EXPECT_EQ(db_.scalar("SELECT reportery FROM partrepertory WHERE partId = 1 AND pastureId = 1"),
              "140.00");
}

TEST_F(DemoService, ListsThePostedLinesOfTheDemoIssue) {
    const std::string token = login();
    const ordered_json list = post("/authdata/sap/proof/detail",
                                   R"({"orderNumber": "CK-DEMO-SAP", "NumberType": 3})", token);
    const ordered_json expected = ordered_json::parse(R"({
      "success": false, "code": 200, "message": "success  :type = 3 OrderNumber = CK-DEMO-SAP",
      "data": {"materialCode": "4900001234", "proofYear": "2026", "chargeDate": "2026-12-05",
               "orderNumber": "CK-DEMO-SAP", "orderNumberId": 1, "hasTicket": 0,
               "rowsNumber": null, "NumberType": 3, "parts": [
        {"rowNumber": 1, "partCode": "P-0001", "partName": "挤奶杯内衬",
         "specification": "LL-2000", "partBrand": "利拉伐", "supplier": "利拉伐(天津)有限公司",
         "warehouse": "W001", "changeCount": 2, "unitPrice": 38.5, "totalPrice": 77},
        {"rowNumber": 2, "partCode": "P-0002", "partName": "真空泵皮带",
         "specification": "B-1650", "partBrand": "", "supplier": "安徽牧机配件商行",
         "warehouse": "W001", "changeCount": 1, "unitPrice": 65, "totalPrice": 65}]},
      "msg": "ok"})");
    EXPECT_EQ(list, expected) << list.dump();
}

}  // namespace
}  // namespace eq::test
