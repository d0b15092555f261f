/*
 * Checks the upkeep calendar at two levels: the functions that name a day's cell and decide its
 * state are called directly, and the endpoint is called over HTTP against a database loaded from
 * an SQL fixture. One environment serves the whole suite, so rows inserted by one test stay there
 * for the tests after it. The suite also puts a fixed clock in place, which makes "overdue"
 * independent of the day the tests run. Requests go through post, and answer adds the checks that
 * hold for JSON replies before parsing the body.
 */
#include "sheets/upkeep_plan.h"

#include <gtest/gtest.h>

#include <ctime>

#include "json/json.h"
#include "sheets/xlsx_reader.h"
#include "support/endpoints.h"
#include "support/local_time.h"

namespace eq::sheets {
namespace {

using json::Json;

// Declared ahead because the fixture hands it to setUpkeepClock before its definition appears.
std::time_t fixedNow();

class UpkeepPlanTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        env_ = std::make_unique<eq::test::Endpoints>(
            eq::test::EndpointSetup{.database = "t_sheets_upkeep",
                                    .fixtures = {"db/fixtures/sheets_upkeep.sql"},
                                    .listen = true});
        setUpkeepClock(fixedNow);
    }
    static void TearDownTestSuite() {
        // The clock hook outlives the fixture, so the fixed time would stay installed for suites
        // run later in the same process.
        setUpkeepClock(nullptr);
        env_.reset();
    }

    // Returns the raw result, so a caller can look at headers and at bodies that are not JSON. The
    // result is empty when the transport fails and must be tested before use.
    static httplib::Result post(const Json& body, bool withToken = true) {
        httplib::Headers headers;
        if (withToken) headers.emplace("token", env_->token());
        return env_->client(false).Post("/authdata/GetUpkeepPlan", headers, json::dump(body),
                                        "application/json");
    }
    // Expects HTTP 200 for refusals too, since they are told by code and msg in the body. It uses
    // EXPECT and an explicit return because ASSERT macros work only in functions returning void; a
    // failed transport gives a null Json.
    static Json answer(const Json& body) {
        auto res = post(body);
        EXPECT_TRUE(res);
        if (!res) return nullptr;
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->get_header_value("Content-Type"), eq::test::kJson);
        return Json::parse(res->body);
    }

    // Static because the suite-level setup fills it; it is null outside the span between setup and
    // teardown.
    static inline std::unique_ptr<eq::test::Endpoints> env_;
};

// The service's "now" in these tests: the first of a month, so that the days before it fall in
// the month before.
std::time_t fixedNow() {
    return eq::test::localTimeOf(2026, 3, 1, 0, 30);
}

std::string localDate(int daysFromToday) {
    // A day is counted as 24 hours, so no clock change may fall between the two times. From
    // 2026-03-01 00:30, -1 gives 2026-02-28 and -3 gives 2026-02-26.
    const std::time_t t = fixedNow() + daysFromToday * 24 * 3600;
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return buf;
}

TEST(UpkeepCells, DayKeysAndStates) {
    EXPECT_EQ(upkeepDayKey("2024-05-01"), "m1");
    EXPECT_EQ(upkeepDayKey("2024-05-05"), "m5");
    EXPECT_EQ(upkeepDayKey("2024-05-10"), "m10");
    EXPECT_EQ(upkeepDayKey("2024-05-15"), "m15");
    EXPECT_EQ(upkeepDayKey("2024-05-15 08:00:00"), "m15");  // a time is no part of the day
    EXPECT_EQ(upkeepDayKey("2024-05-5"), "m5");
    // Without a day digit there is no key at all, rather than a bare "m".
    EXPECT_EQ(upkeepDayKey("2024-05-"), std::nullopt);

    // State 1 is done, 2 overdue and 0 pending. The flow value is tested first, and an empty one
    // counts as not done.
    const struct {
        const char* flow;
        const char* plantime;
        int state;
    } cases[] = {
        {"2", "2099-01-01", 1},                           // done whatever the date
        {"3", "2024-05-01", 1}, {"10", "2024-05-01", 2},  // "10" sorts before "2": not done
        {"0", "2024-05-01", 2}, {"0", "2024-05-19", 2},   // the day before yesterday is overdue
        {"0", "2024-05-20", 0},                           // yesterday is still pending
        {"0", "2024-05-21", 0}, {"", "2099-01-01", 0},
    };
    for (const auto& c : cases) {
        // The last argument is yesterday's date, not today's: 2024-05-19 sorts before it and gives
        // 2, while 2024-05-20 equals it and gives 0.
        EXPECT_EQ(upkeepState(c.flow, c.plantime, "2024-05-20"), c.state)
            << c.flow << " " << c.plantime;
    }
}

TEST_F(UpkeepPlanTest, CalendarCellsOfTheMonth) {
    const Json got = answer({{"name", "sheetsEqList"},
                             {"offset", 1},
                             {"pagecount", 20},
                             {"month", "2024-05"},
                             {"parammaps", {{"pastureId", "7"}}}});
    // A cell joins the upkeep name, plan id, state, order id and a last field that may be empty
    // with '#'. May 2024 lies before the fixed clock, so no state here is 0. Mixer has no orders
    // in the month and still keeps its row.
    const Json want = Json::parse(R"({"code":200,"msg":"ok","data":{
        "list":[
          {"eqName":"Pump","id":"1","m1":"月保养#10#1#100#7","m10":"周保养#11#2#111#9",
           "m15":"月保养#10#1#102#8","m25":"月保养#10#2#103#","m5":"周保养#11#1#110#"},
          {"eqName":"Fan","id":"2","m20":"日保养#13#1#131#5"},
          {"eqName":"Mixer","id":"3"}],
        "total":3,"code":0,"message":"ok","pages":1,"pageNum":1,"pageSize":20}})");
    // Compared without regard to key order: the cells follow the row's own columns.
    EXPECT_EQ(nlohmann::json::parse(got.dump()), nlohmann::json::parse(want.dump()));
}

TEST_F(UpkeepPlanTest, RowsWithoutIdAndRequestsWithoutMonthGetNoCells) {
    // Rows without an id cannot be matched to plans and come back as queried. With no offset or
    // pagecount in the request, pageSize is 0 and pages and pageNum are left out.
    EXPECT_EQ(
        answer(
            {{"name", "sheetsEqNoId"}, {"month", "2024-05"}, {"parammaps", {{"pastureId", "7"}}}}),
        Json::parse(R"({"code":200,"msg":"ok","data":{
                  "list":[{"eqName":"Pump"},{"eqName":"Fan"},{"eqName":"Mixer"}],
                  "total":3,"code":0,"message":"ok","pageSize":0}})"));
    EXPECT_EQ(answer({{"name", "sheetsEqById"}, {"parammaps", {{"eqId", "1"}}}}),
              Json::parse(R"({"code":200,"msg":"ok","data":{
                  "list":[{"eqName":"Pump","id":"1"}],
                  "total":1,"code":0,"message":"ok","pageSize":0}})"));
}

TEST_F(UpkeepPlanTest, OverdueMeansBeforeYesterday) {
    // Orders of an equipment of its own, each in the month of its date.
    env_->db().exec(
        "INSERT INTO equipment (id, eqName, pastureId) VALUES (50, 'Clock', 9);"
        "INSERT INTO seviceplan (id, eqId, month, upkeepName) VALUES (50, 50, '2000-01', 'p')");
    const struct {
        int days;
        int flow;
        int state;
    } cases[] = {{-3, 0, 2}, {-2, 0, 2}, {-1, 0, 0}, {0, 0, 0}, {-3, 2, 1}};
    int orderId = 500;
    for (const auto& c : cases) {
        const std::string date = localDate(c.days);
        // The previous order goes first, because two cases share day -3 and would compete for the
        // same cell. The new id, 501 to 505, shows that the answer comes from this round's row.
        env_->db().exec(
            "DELETE FROM bigupkeep WHERE seviceplanId = 50;"
            "INSERT INTO bigupkeep (id, seviceplanId, plantime, flowCompeleted) "
            "VALUES (" +
            std::to_string(++orderId) + ", 50, '" + date + "', " + std::to_string(c.flow) + ")");
        const Json got = answer({{"name", "sheetsEqById"},
                                 {"month", date.substr(0, 7)},
                                 {"parammaps", {{"eqId", "50"}}}});
        // In the first case the date is 2026-02-26, so the cell m26 must read "p#50#2#501#".
        const std::string key = *upkeepDayKey(date);
        EXPECT_EQ(got["data"]["list"][0][key],
                  "p#50#" + std::to_string(c.state) + "#" + std::to_string(orderId) + "#")
            << date;
    }
}

TEST_F(UpkeepPlanTest, RefusalsAndFailures) {
    const Json listAnswer = Json::parse(
        R"({"code":200,"msg":"fail","data":"returntype list has no rows to put the calendar in"})");
    const Json listlistAnswer = Json::parse(
        R"({"code":200,"msg":"fail","data":"returntype listlist has no rows to put the calendar in"})");
    EXPECT_EQ(answer({{"name", "sheetsEqList"}, {"returntype", "list"}, {"month", "2024-05"}}),
              listAnswer);
    // No month is sent here, so the refusal hangs on the return type and not on a calendar being
    // asked for.
    EXPECT_EQ(answer({{"name", "sheetsEqList"}, {"returntype", "listlist"}}), listlistAnswer);
    // An unknown name is no failure: msg stays "ok" and data is null.
    EXPECT_EQ(answer({{"name", "noSuchName"}, {"month", "2024-05"}}),
              Json::parse(R"({"code":200,"msg":"ok","data":null})"));
    // The database's error text reaches the caller unchanged. The outer parentheses keep the
    // commas inside the braces from splitting the macro's arguments.
    EXPECT_EQ(
        answer({{"name", "sheetsEqBroken"}, {"parammaps", {{"pastureId", "7"}}}}),
        (Json{{"code", 200},
              {"msg", "fail"},
              {"data", "Error 1146: Table '" + env_->db().name() + ".nosuch' doesn't exist"}}));

    // Uses post because answer sends a token each time. The missing login shows as code 400 in the
    // body under HTTP status 200.
    auto res = post({{"name", "sheetsEqList"}}, false);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(Json::parse(res->body), Json::parse(R"({"code":400,"msg":"登录超时","data":null})"));
}

TEST_F(UpkeepPlanTest, WorkbookOfThePlainEquipmentList) {
    auto res = post({{"name", "sheetsEqList"},
                     {"returntype", "xlsx"},
                     {"month", "2024-05"},
                     {"parammaps", {{"pastureId", "7"}}}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"),
              "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
    EXPECT_EQ(res->get_header_value("Content-Disposition"), "attachment; filename=Workbook.xlsx");
    EXPECT_EQ(res->get_header_value("Content-Transfer-Encoding"), "binary");
    const XlsxReader wb(res->body);
    EXPECT_EQ(wb.sheetNames(), (std::vector<std::string>{"Sheet1"}));
    // The column names form the first row, and the ids read back as text. Although a month was
    // sent, the sheet has no day columns.
    EXPECT_EQ(wb.readSheet("Sheet1", 100)->rows,
              (std::vector<std::vector<std::string>>{
                  {"id", "eqName"}, {"1", "Pump"}, {"2", "Fan"}, {"3", "Mixer"}}));
}

}  // namespace
}  // namespace eq::sheets
