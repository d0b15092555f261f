// The real eqserver on the demo database: log in as the demo administrator, page the equipment
// ledger through named SQL, book a stock-in document of a head and two lines, draw the charts of
// every report and, with NoAuth 1, page and edit the standard grids.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <ctime>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/process.h"
#include "support/local_time.h"
#include "support/test_db.h"

namespace eq::test {
namespace {

using nlohmann::ordered_json;

// Each test gets its own service process on a free port, over a database loaded from the demo. The
// derived fixture changes only the value of NoAuth.
class DemoService : public ::testing::Test {
protected:
    // Read by SetUp, which gtest calls once the object is fully built, so an override in a derived
    // fixture takes effect.
    virtual int noAuth() const { return 0; }
    void SetUp() override {
        port_ = freePort();
        // Eight worker threads serve the service, half the number of clients in the side-by-side
        // test.
        folder_.writeForDatabase(db_, port_,
                                 "WorkerThreads = 8\nNoAuth = " + std::to_string(noAuth()) + "\n");
        ASSERT_TRUE(startService(child_, folder_, port_));
    }
    void TearDown() override { stopService(child_); }

    // Refusals also travel in an HTTP 200, so the status and the CORS header are checked here for
    // each call and callers look only at the code and msg in the body. A missing answer gives null
    // instead of a dereferenced empty result.
    ordered_json post(const std::string& path, const std::string& body,
                      const std::string& token = "") {
        httplib::Client client("127.0.0.1", port_);
        httplib::Headers headers{{"Origin", "http://127.0.0.1"}};
        // An empty token sends no header at all, which is how the tests make a request without a
        // login.
        if (!token.empty()) headers.emplace("token", token);
        auto r = client.Post(path.c_str(), headers, body, "application/json");
        EXPECT_TRUE(r) << path;
        if (!r) return nullptr;
        EXPECT_EQ(r->status, 200) << r->body;
        EXPECT_EQ(r->get_header_value("Access-Control-Allow-Origin"), "*");
        return ordered_json::parse(r->body);
    }
    // Logs in with the password that the demo data stores in hashed form. An answer whose data has
    // no token yields an empty string, which callers can assert on.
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

    // Three devices match and a page holds two, so the answer has total 3, pages 2 and two rows;
    // the third row would be on page 2.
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
    // ordered_json compares objects with their key order, so this also pins the order of the keys
    // in the answer.
    EXPECT_EQ(page, expected) << page.dump();

    // Without a token the guard answers 400 inside a 200.
    const ordered_json refused = post("/authdata/GetDataByName", R"({"name": "getEquipmentList"})");
    // post() has already checked the HTTP status; this is the code inside the body.
    EXPECT_EQ(refused["code"], 400) << refused.dump();
}

TEST_F(DemoService, BooksAStockInDocumentAllOrNothing) {
    const std::string token = login();
    // The entries build on each other, so their order matters: the check of the code comes before
    // the writes, and the head comes before its lines, because "@head.LastInsertId" takes the id
    // from the entry whose resultname is "head". "@common.x" reads from the common block;
    // jwt_username is not sent there, yet the head ends up with createdBy "admin", the logged-in
    // user.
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
    // The two lines appear in the order they were sent, and the numbers 20 and 2.5 come back as
    // texts with two decimals.
    EXPECT_EQ(db_.query("SELECT partId, amount, price FROM bigpartlaiddetail ORDER BY id"),
              (TextTable{{"1", "20.00", "38.50"}, {"2", "2.50", "65.00"}}));
    // Part 1 goes from 120 to 140.00 and part 2 from 8 to 10.50. Part 3 is not in the document and
    // keeps its 16.00.
    EXPECT_EQ(db_.query("SELECT partId, reportery FROM partrepertory WHERE pastureId = 1 "
                        "ORDER BY partId"),
              (TextTable{{"1", "140.00"}, {"2", "10.50"}, {"3", "16.00"}}));

    // The same document again: the check refuses it and nothing more is booked.
    const ordered_json again = post("/authdata/ExecDataByConfig", booking, token);
    EXPECT_EQ(again["msg"], "fail") << again.dump();
    EXPECT_EQ(again["data"], "入库单号RK-20261217-01已存在") << again.dump();
    // Two lines rather than four, and below 140.00 rather than 160.00: the refused document has
    // left neither lines nor stock behind.
    EXPECT_EQ(db_.scalar("SELECT COUNT(*) FROM bigpartlaiddetail"), "2");
    EXPECT_EQ(db_.scalar("SELECT reportery FROM partrepertory WHERE partId = 1 AND pastureId = 1"),
              "140.00");
}

// The README's stock-in, booked by 16 clients at once with codes of their own: the demo's head
// statement must not deadlock with itself, and what the database still gives up over a lock is
// run again. Every booking is answered as booked, every head has its lines, and the stock grows
// by exactly the booked amounts.
TEST_F(DemoService, SixteenClientsBookingSideBySideLoseNothing) {
    const std::string token = login();
    // 16 clients with 25 bookings each make the 400 bookings that the checks below count.
    constexpr int kClients = 16;
    constexpr int kBookings = 25;
    const std::string booking = readmeBooking();
    ASSERT_FALSE(booking.empty());
    // Sized before the threads start, so the outer vector does not move, and each thread appends
    // only to its own answers[c]. That is why no lock is needed.
    std::vector<std::vector<std::string>> answers(kClients);
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        // `c` is captured by value because the loop goes on changing it. The other variables are
        // captured by reference and outlive the threads, which are joined before the function goes
        // on.
        clients.emplace_back([&, c] {
            httplib::Client client("127.0.0.1", port_);
            // The long read timeout leaves room for bookings that wait on each other's locks or
            // are run again.
            client.set_read_timeout(120, 0);
            for (int i = 0; i < kBookings; ++i) {
                // Client and booking number together make the code unique, e.g. RK-S3-7, so the
                // check for an existing code should refuse none of them.
                const std::string code = "RK-S" + std::to_string(c) + "-" + std::to_string(i);
                const auto r = client.Post("/authdata/ExecDataByConfig", {{"token", token}},
                                           withLaidCode(booking, code), "application/json");
                // A lost answer is recorded as text too, so each client still ends up with 25
                // entries and the failed comparison names the booking concerned.
                answers[c].push_back(r ? code + " " + r->body : code + " no answer");
            }
        });
    }
    // The answers are read only after all threads have ended.
    for (auto& t : clients) t.join();
    for (int c = 0; c < kClients; ++c) {
        ASSERT_EQ(answers[c].size(), static_cast<std::size_t>(kBookings));
        for (int i = 0; i < kBookings; ++i) {
            const std::string code = "RK-S" + std::to_string(c) + "-" + std::to_string(i);
            // The body is compared as text, and the code in front ties each answer to its own
            // booking.
            EXPECT_EQ(answers[c][i], code + R"( {"code":200,"msg":"ok","data":"成功执行！"})");
        }
    }

    const std::string booked = std::to_string(kClients * kBookings);
    EXPECT_EQ(db_.scalar("SELECT COUNT(*) FROM bigpartlaid WHERE laidCode LIKE 'RK-S%'"), booked);
    // Each head has exactly its one line of each kind, and no line lacks its head.
    EXPECT_EQ(db_.scalar("SELECT COUNT(*) FROM bigpartlaid b WHERE b.laidCode LIKE 'RK-S%' AND "
                         "((SELECT COUNT(*) FROM bigpartlaiddetail d WHERE d.bigpartlaidid = "
                         "b.id) <> 1 OR (SELECT COUNT(*) FROM partlaid l WHERE l.bigId = b.id) "
                         "<> 1)"),
              "0");
    // Counts the lines that reach a head through the join; the next check counts the whole table.
    // Both being 400 means no line is left without its head. It also relies on the demo starting
    // with no rows in this table.
    EXPECT_EQ(db_.scalar("SELECT COUNT(*) FROM bigpartlaiddetail d JOIN bigpartlaid b ON b.id = "
                         "d.bigpartlaidid WHERE b.laidCode LIKE 'RK-S%'"),
              booked);
    EXPECT_EQ(db_.scalar("SELECT COUNT(*) FROM bigpartlaiddetail"), booked);
    // 120 in stock before, 20 booked 400 times.
    EXPECT_EQ(db_.scalar("SELECT reportery FROM partrepertory WHERE partId = 1 AND pastureId = 1"),
              "8120.00");

    // A booking run again says why, one WARN line per run given up; the demo's statements
    // should need none, but the database may still pick a victim.
    stopService(child_);
    child_.reset();  // stopped: nothing left for TearDown
    // Taken after the service has been stopped, so nothing more is added to the log while it is
    // read.
    std::istringstream log(folder_.fileLogText());
    // "run [12] of 3" accepts a first or second run given up, but not a third, since no run would
    // follow that one. Only the three listed error numbers count as a reason to run again.
    const std::regex retried(
        R"(\[WARN\]\[executor\.cpp:\d+\]\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} \[ExecDataByConfig run [12] of 3 given up, run again: Error (1213|1205|1467): .*\])");
    // The whole line has to match, so a warning of another kind fails the test. A log without any
    // WARN line passes.
    for (std::string line; std::getline(log, line);) {
        if (line.rfind("[WARN]", 0) == 0) {
            EXPECT_TRUE(std::regex_match(line, retried)) << line;
        }
    }
}

TEST_F(DemoService, ListsThePostedLinesOfTheDemoIssue) {
    const std::string token = login();
    // The totals are count times price: 2 at 38.5 gives 77 and 1 at 65 gives 65. The JSON library
    // compares whole and fractional numbers by value, so 77 would also match 77.0.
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
    // "success" is false here although the message reads "success" and the code is 200; the
    // comparison covers the answer as it stands, field by field.
    EXPECT_EQ(list, expected) << list.dump();
}

TEST_F(DemoService, DrawsTheChartsOfEveryReport) {
    const std::string token = login();
    // The periods come from today's date, so the loop checks only the shape of the charts and not
    // their figures.
    const std::string year = test::localDateToday("%Y"), month = test::localDateToday("%Y-%m"),
                      today = test::localDateToday("%Y-%m-%d");
    const std::string pasture = "现代牧业(马鞍山)牧场";
    // One set of parameters serves all the reports; only receiveTime is added per report.
    const ordered_json params = {{"pastureName", pasture}, {"type", "1"},    {"eqId", "1"},
                                 {"year", year},           {"month", ""},    {"eqClassName", ""},
                                 {"departmentName", ""},   {"deptName", ""}, {"praseTime", today}};
    // Each pair is a report name and its receiveTime. The text is a year, a month or empty
    // depending on the report: getPastureSumDay gets a month such as "2026-12", getPastureSumMonth
    // a year such as "2026".
    const std::vector<std::pair<std::string, std::string>> reports = {
        {"homepageFeeWX", ""},
        {"homepageFeeElec", ""},
        {"homepageFeeWater", ""},
        {"homepageFeeDiesel", ""},
        {"homepageEqRunstatueListEqclass", ""},
        {"homepageEqRunstatueListPasture", ""},
        {"homepageEqstatus", ""},
        {"homepagePastureInfor", ""},
        {"getReportEqCostMonth", year},
        {"getReportEqCostYear", ""},
        {"geteCowAllMonthList", ""},
        {"geteCowElecMonthList", ""},
        {"geteCowWaterMonthList", ""},
        {"geteCowDieselMonthList", ""},
        {"geteCowMaintainMonthList", ""},
        {"getEqRunSurveyListDay", ""},
        {"getEqRunSurveyListPasture", ""},
        {"geteqclassFeeSum", ""},
        {"geteqclassFeeSumPasture", ""},
        {"geteqclassSumMonth", month},
        {"geteqclassSumMonthElec", month},
        {"geteqclassSumMonthWater", month},
        {"geteqclassSumMonthDiesel", month},
        {"getPastureSumDay", month},
        {"getPastureSumDayElec", month},
        {"getPastureSumDayWater", month},
        {"getPastureSumDayDiesel", month},
        {"getPastureSumMonth", year},
        {"getPastureSumMonthElec", year},
        {"getPastureSumMonthWater", year},
        {"getPastureSumMonthDiesel", year},
        {"geteCowAllList", ""},
        {"geteCowElecList", ""},
        {"geteCowWaterList", ""},
        {"geteCowDieselList", ""},
        {"geteCowMaintainList", ""},
        {"getpSumNow", year},
        {"getpSumNowElec", year},
        {"getpSumNowWater", year},
        {"getpSumNowDiesel", year}};
    // Keeps a report from dropping out of the table unnoticed; adding one means raising this
    // number.
    ASSERT_EQ(reports.size(), 40u);
    for (const auto& [name, receiveTime] : reports) {
        SCOPED_TRACE(name);
        // A copy, so that the receiveTime of one report does not carry over to the next.
        ordered_json p = params;
        p["receiveTime"] = receiveTime;
        const ordered_json answer =
            post("/authdata/GetReportform", ordered_json{{"name", name}, {"parammaps", p}}.dump(),
                 token);
        EXPECT_EQ(answer["msg"], "ok");
        const ordered_json& data = answer["data"];
        // Stops the test before the loop below walks over something that is not an object; an
        // answer without data reads as null and fails here.
        ASSERT_TRUE(data.is_object()) << answer.dump();
        EXPECT_EQ(data["code"], 0);
        // Every series of a chart has entries, and none holds a value that is not a text.
        const ordered_json& series = data.contains("chart_data") ? data["chart_data"] : data;
        for (auto it = series.begin(); it != series.end(); ++it) {
            // When the series lie directly in data, they sit beside plain fields such as code and
            // message, which are skipped.
            if (!it->is_array()) continue;
            EXPECT_FALSE(it->empty()) << it.key();
            // Objects are allowed beside texts; a null or a bare number in a series fails.
            for (const auto& v : *it) EXPECT_TRUE(v.is_string() || v.is_object()) << it.key();
        }
    }

    // Two charts whose figures do not depend on the date.
    ordered_json answer = post(
        "/authdata/GetReportform",
        R"({"name":"homepageEqstatus","parammaps":{"pastureName":"现代牧业(马鞍山)牧场"}})", token);
    // The two arrays run in parallel: 2 devices are 在用, 1 is 闲置, and the states without a device
    // still appear with "0". That adds up to the three devices of the ledger test.
    EXPECT_EQ(answer["data"].dump(),
              R"({"code":0,"data1":["在用","闲置","维修","报废"],"data2":["2","1","0","0"],)"
              R"("message":"ok"})");
    answer = post("/authdata/GetReportform",
                  R"({"name":"getEqRunSurveyListDay","parammaps":{"pastureName":""}})", token);
    // The total is a text, not a number.
    EXPECT_EQ(answer["data"]["total"], "7") << answer.dump();
    // This month's electricity so far has figures.
    answer = post("/authdata/GetReportform",
                  ordered_json{{"name", "getPastureSumMonthElec"},
                               {"parammaps", {{"receiveTime", year}, {"pastureName", pasture}}}}
                      .dump(),
                  token);
    // Turns the month into an index counted from zero: "2026-03" gives "03", then 3 - 1 = 2, the
    // third entry of the year's series.
    const int monthIndex = std::stoi(month.substr(5)) - 1;
    // The conversion to std::string throws if the entry is not a text.
    const std::string figure = answer["data"]["chart_data"]["nowYear"][monthIndex];
    EXPECT_NE(figure, "0");
    EXPECT_NE(figure, "");
}

class DemoServiceOpen : public DemoService {
protected:
    // With this value the posts of the test below are answered without a token.
    int noAuth() const override { return 1; }
};

TEST_F(DemoServiceOpen, PagesAndEditsTheStandardGrids) {
    // Pasture columns in the order of their names: 塞北 (3), 蚌埠 (2), 马鞍山 (1).
    const std::string labels = R"([{"id":"3","label":"现代牧业(塞北)牧场","property":"m1"},)"
                               R"({"id":"2","label":"现代牧业(蚌埠)牧场","property":"m2"},)"
                               R"({"id":"1","label":"现代牧业(马鞍山)牧场","property":"m3"}])";
    // The list in the answer holds two elements: first the column labels, then the array of rows.
    // A label ties a property to a pasture, so m1 is pasture 3, m2 pasture 2 and m3 pasture 1, and
    // pastureId1 to pastureId3 repeat this in each row. A pasture without a figure has an empty
    // text, as m1 has for 饲喂设备.
    ordered_json grid = post("/data/Equipment", R"({"offset":1,"pagecount":10})");
    EXPECT_EQ(grid.dump(),
              R"({"code":200,"msg":"ok","data":{"code":0,"list":[)" + labels +
                  R"(,[{"deptName":"饲喂组","eqClassId":"2","m1":"","m2":"2","m3":"3",)"
                  R"("pastureId1":"3","pastureId2":"2","pastureId3":"1","typeName":"饲喂设备",)"
                  R"("use":"饲喂"},{"deptName":"挤奶厅","eqClassId":"1","m1":"1","m2":"2",)"
                  R"("m3":"2","pastureId1":"3","pastureId2":"2","pastureId3":"1",)"
                  R"("typeName":"挤奶设备","use":"挤奶"}]],"message":"ok","pageNum":1,)"
                  R"("pageSize":10,"pages":1,"total":2}})");

    // The figures are sent in the same column layout as the grid: m2 goes with pastureId2, so 6000
    // belongs to pasture 2, and 9000 to pasture 1. m1 is left empty for pasture 3.
    const ordered_json saved = post("/data/updateAndInster", R"({"name":"partStandard",
        "check":"update","param":{"partClassId":"2","partName":"饲喂配件","pastureId1":"3",
        "m1":"","pastureId2":"2","m2":"6000","pastureId3":"1","m3":"9000"}})");
    EXPECT_EQ(saved.dump(), R"({"code":200,"msg":"ok","data":{"msg":"ok"}})");
    // Two rows and not three: the empty m1 has left no row for pasture 3.
    EXPECT_EQ(db_.query("SELECT pastureId, standardMoney FROM part_standard WHERE "
                        "partClassId2 = 2 ORDER BY pastureId"),
              (TextTable{{"1", "9000.00"}, {"2", "6000.00"}}));
    // Reads the saved values back through the grid: the amounts now carry two decimals, and
    // pasture 3, which has no row, shows as an empty text.
    grid = post("/data/StandardPart", R"({"partClassId":"2","offset":1,"pagecount":10})");
    EXPECT_EQ(grid.dump(),
              R"({"code":200,"msg":"ok","data":{"code":0,"list":[)" + labels +
                  R"(,[{"m1":"","m2":"6000.00","m3":"9000.00","partClassId":"2",)"
                  R"("partName":"饲喂配件","pastureId1":"3","pastureId2":"2","pastureId3":"1"}]],)"
                  R"("message":"ok","pageNum":1,"pageSize":10,"pages":1,"total":1}})");

    const ordered_json departments =
        post("/data/PastureDepartment", R"({"param":{"ids":"1,2,3","deptName":"饲喂组"}})");
    // One entry for each id asked for, in the order sent, with enable as a number and id as a
    // text. Pasture 3 is still listed, with enable 0.
    EXPECT_EQ(departments.dump(),
              R"({"code":200,"msg":"ok","data":[{"enable":1,"id":"1"},{"enable":1,"id":"2"},)"
              R"({"enable":0,"id":"3"}]})");
}

}  // namespace
}  // namespace eq::test
