// The report endpoint: the name table, bodies it cannot use, and the home-page cards.
#include <gtest/gtest.h>

#include "charts_env.h"

namespace eq::views::test {
namespace {

using json::Json;

// The names must match the endpoint's table letter for letter, including case, as the next test
// but one shows. A new report is covered by the test below once its name is added here.
const char* const kReportNames[] = {"homepageFeeWX",
                                    "homepageFeeElec",
                                    "homepageFeeWater",
                                    "homepageFeeDiesel",
                                    "homepageEqRunstatueListEqclass",
                                    "homepageEqRunstatueListPasture",
                                    "homepageEqstatus",
                                    "homepagePastureInfor",
                                    "getReportEqCostMonth",
                                    "getReportEqCostYear",
                                    "geteCowAllMonthList",
                                    "geteCowElecMonthList",
                                    "geteCowWaterMonthList",
                                    "geteCowDieselMonthList",
                                    "geteCowMaintainMonthList",
                                    "getEqRunSurveyListDay",
                                    "getEqRunSurveyListPasture",
                                    "geteqclassFeeSum",
                                    "geteqclassFeeSumPasture",
                                    "geteqclassSumMonth",
                                    "geteqclassSumMonthElec",
                                    "geteqclassSumMonthWater",
                                    "geteqclassSumMonthDiesel",
                                    "getPastureSumDay",
                                    "getPastureSumDayElec",
                                    "getPastureSumDayWater",
                                    "getPastureSumDayDiesel",
                                    "getPastureSumMonth",
                                    "getPastureSumMonthElec",
                                    "getPastureSumMonthWater",
                                    "getPastureSumMonthDiesel",
                                    "geteCowAllList",
                                    "geteCowElecList",
                                    "geteCowWaterList",
                                    "geteCowDieselList",
                                    "geteCowMaintainList",
                                    "getpSumNow",
                                    "getpSumNowElec",
                                    "getpSumNowWater",
                                    "getpSumNowDiesel"};

// Sends one request per name and looks at the answer's two levels: the outer envelope with code
// 200, and the report inside data with its own code 0.
TEST(GetReportform, EveryNameOfTheTableHasABuilder) {
    // Nothing reads this object; it is declared for its effect while in scope, so it has to stay
    // alive until the last request is done.
    const FixedDate date({2021, 5, 15});
    // One set of parameters serves all the reports. It carries a month, a year, a pasture and a
    // day together, so each builder can find the keys it reads. The key praseTime is spelt as the
    // request needs it.
    const Json params = {{"receiveTime", "2021-05"},
                         {"year", "2021"},
                         {"pastureName", "马鞍山牧场"},
                         {"praseTime", "2021-05-01"}};
    for (const char* name : kReportNames) {
        const Json answer =
            E().post("/authdata/GetReportform", Json{{"name", name}, {"parammaps", params}}).json();
        SCOPED_TRACE(name);
        EXPECT_EQ(answer["code"], 200);
        EXPECT_EQ(answer["msg"], "ok");
        // This is the check that tells a known name from an unknown one. A name outside the table
        // is also answered with 200 and "ok", but its data is null. ASSERT ends the test here
        // because the two lines below read inside the object.
        ASSERT_TRUE(answer["data"].is_object());
        EXPECT_EQ(answer["data"]["code"], 0);
        EXPECT_EQ(answer["data"]["message"], "ok");
    }
}

// Names are compared exactly: a different case or a trailing blank makes getpSumNow unknown. A
// body that cannot be read as a JSON object is treated just like an unknown name, with null data
// and not an error.
TEST(GetReportform, NamesOutsideTheTableAndUnusableBodies) {
    const std::string nullData = R"({"code":200,"msg":"ok","data":null})";
    struct Case {
        const char* what;
        // Held as raw text because some of the bodies are not JSON at all.
        std::string body;
    } cases[] = {
        {"small letters", R"({"name":"getpsumnow","parammaps":{"receiveTime":"2021"}})"},
        {"unknown name", R"({"name":"getNothing","parammaps":{}})"},
        {"trailing blank", R"({"name":"getpSumNow ","parammaps":{}})"},
        {"missing name", R"({"parammaps":{"receiveTime":"2021"}})"},
        {"not JSON", "name=getpSumNow"},
        {"JSON but not an object", R"(["getpSumNow"])"},
        {"empty body", ""},
    };
    for (const auto& c : cases) {
        // A valid token is passed, so the null data comes from the body and not from the login
        // check.
        const Reply r = E().post("/authdata/GetReportform", c.body, E().token());
        EXPECT_EQ(r.status, 200) << c.what;
        EXPECT_EQ(r.body, nullData) << c.what;
    }
}

// The name is a valid one, so the refusal can only come from the empty token. The 400 checked here
// is the code inside the body.
TEST(GetReportform, NeedsAToken) {
    const Reply r = E().post("/authdata/GetReportform", R"({"name":"homepageEqstatus"})", "");
    EXPECT_EQ(r.body, R"({"code":400,"msg":"登录超时","data":null})");
}

// The expected values repeat the arguments that reached the database joined by "|", which shows
// how often a parameter is bound: ten times for the cost card, twice for the status. A number in
// the request arrives as text, so pastureName 5 gives "5|5" and type 1 gives "1".
TEST(GetReportform, HomePageCards) {
    struct Case {
        const char* what;
        Json body;
        // Each dataN is a list. The cost card keeps just the last row, and without a row it still
        // has one empty text in data2 to data8. The run rates keep all rows in order, and without
        // rows data1 and data2 are empty lists. The map's rows A, B, A leave A once in data1 with
        // the later values 3 and 4, while data2 still lists all three.
        Json data;
    } cases[] = {
        {"cost card: ten arguments, the last row wins, type as received",
         {{"name", "homepageFeeWX"}, {"parammaps", {{"pastureName", "A"}, {"type", 1}}}},
         {{"code", 0},
          {"data1", {"1"}},
          {"data2", {"A|A|A|A|A|A|A|A|A|A"}},
          {"data3", {"s2"}},
          {"data4", {"bl2"}},
          {"data5", {"sl2"}},
          {"data6", {"A|A|A|A|A|A|A|A|A|A"}},
          {"data7", {"s2"}},
          {"data8", {"c2"}},
          {"message", "ok"}}},
        {"cost card without a report row: one empty text each",
         {{"name", "homepageFeeElec"}, {"parammaps", {{"pastureName", "A"}, {"type", "电"}}}},
         {{"code", 0},
          {"data1", {"电"}},
          {"data2", {""}},
          {"data3", {""}},
          {"data4", {""}},
          {"data5", {""}},
          {"data6", {""}},
          {"data7", {""}},
          {"data8", {""}},
          {"message", "ok"}}},
        {"run rates: every row in order",
         {{"name", "homepageEqRunstatueListPasture"},
          {"parammaps", {{"pastureName", "P"}, {"type", "t"}}}},
         {{"code", 0},
          {"data1", {"P", "B"}},
          {"data2", {"90.00", "80.00"}},
          {"data3", {"t"}},
          {"message", "ok"}}},
        {"run rates without rows",
         {{"name", "homepageEqRunstatueListEqclass"}, {"parammaps", {{"type", "t"}}}},
         {{"code", 0},
          {"data1", Json::array()},
          {"data2", Json::array()},
          {"data3", {"t"}},
          {"message", "ok"}}},
        {"status: the pasture twice, a number bound as its text",
         {{"name", "homepageEqstatus"}, {"parammaps", {{"pastureName", 5}}}},
         {{"code", 0}, {"data1", {"5|5"}}, {"data2", {"3"}}, {"message", "ok"}}},
        {"map: a later row of the same name wins",
         {{"name", "homepagePastureInfor"}},
         {{"code", 0},
          {"data1", Json::array({{{"A", {"3", "4"}}, {"B", {"5", "6"}}}})},
          {"data2", Json::array({{{"name", "A"}, {"value", "A"}},
                                 {{"name", "B"}, {"value", "B"}},
                                 {{"name", "A"}, {"value", "A"}}})},
          {"message", "ok"}}},
    };
    // The requests carry no token argument, so the helper's default applies, as in the test over
    // all names.
    for (const auto& c : cases) {
        const Reply r = E().post("/authdata/GetReportform", c.body);
        EXPECT_EQ(r.status, 200) << c.what;
        EXPECT_EQ(r.contentType, eq::test::kJson) << c.what;
        // Compares the complete text of the body, so a number in place of a text or a missing key
        // fails the case.
        EXPECT_EQ(r.body, envelope(c.data)) << c.what;
    }
}

}  // namespace
}  // namespace eq::views::test
