// The chart builders through the report endpoint, with the date fixed at 2021-05-15. The report
// rows of the fixture echo their arguments joined by "|", so each series shows the arguments'
// order and number (a wrong number of arguments fails the query and leaves only fills).
#include <gtest/gtest.h>

#include <map>

#include "charts_env.h"

namespace eq::views::test {
namespace {

using json::Json;
using Texts = std::vector<std::string>;

// Turns texts into a JSON array of any length, so that lists computed in a loop can stand beside
// literal ones in the expected data.
Json list(const Texts& texts) {
    Json out = Json::array();
    for (const auto& t : texts) out.push_back(t);
    return out;
}

// Month labels are zero-padded, "2021-01" to "2021-12". The year is used as plain text, so "x"
// gives "x-01" to "x-12", which one case relies on.
Texts monthsOf(const std::string& year) {
    Texts out;
    for (int m = 1; m <= 12; ++m) out.push_back(year + (m < 10 ? "-0" : "-") + std::to_string(m));
    return out;
}

// Twelve entries: the given ones (several for one month lengthen the series), "0" for the
// other months up to `zerosUpTo`, "" after it.
Json byMonth(const std::map<int, Texts>& at, int zerosUpTo = 12) {
    // With `zerosUpTo` 5, months 6 to 12 are "" unless listed in `at`; a listed month keeps its
    // texts even after the limit. A limit of 0 leaves every unlisted month blank. Two texts for
    // month 2 make 13 entries instead of 12.
    Json out = Json::array();
    for (int m = 1; m <= 12; ++m) {
        if (auto it = at.find(m); it != at.end()) {
            for (const auto& t : it->second) out.push_back(t);
        } else {
            out.push_back(m <= zerosUpTo ? "0" : "");
        }
    }
    return out;
}

// The `code` 0 here belongs to the chart and sits inside `data`; the 200 that `envelope` adds is
// the outer code of the reply.
Json chart(const Json& series) {
    return {{"chart_data", series}, {"code", 0}, {"message", "ok"}};
}

// One request and its expected result: `what` labels a failure, `body` is posted as it is, and
// `data` is what must stand under "data" in the reply, with nullptr for a JSON null.
struct Case {
    const char* what;
    Json body;
    Json data;
};

// Compares the reply as a whole text, so a number sent in place of a string, or an additional key,
// fails too. The EXPECT checks do not stop the loop, and one wrong case still lets the later ones
// report. Status 200 is required even where the data is null.
void run(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        const Reply r = E().post("/authdata/GetReportform", c.body);
        EXPECT_EQ(r.status, 200) << c.what;
        EXPECT_EQ(r.contentType, eq::test::kJson) << c.what;
        EXPECT_EQ(r.body, envelope(c.data)) << c.what;
    }
}

Json report(const char* name, const Json& params) {
    return {{"name", name}, {"parammaps", params}};
}

// Each echoed text shows what was bound: "P|2021" followed by six "D" means the pasture, the year
// and the department six times. The same query runs again with the year lowered by one for
// `lastYear`, hence "P|2020" there.
TEST(Charts, MonthChartsAgainstTheYearBefore) {
    const FixedDate date({2021, 5, 15});
    const std::string dept6 = "|D|D|D|D|D|D";
    // For "2021" the expected `nowYear` is the echo in January, "0" in February, "m3" in March,
    // "0" in April and May, then seven blanks. Blank or "0" is decided by comparing the label with
    // the current month, so "2019" has no blanks and "x-01", which sorts after "2021-05", has
    // nothing else. In the per-cow case February has two rows, so each value series has 13 entries
    // while `months` keeps 12.
    run({
        {"current year in May: values, 0 up to May, blank after; the year before all filled",
         report("getPastureSumMonth",
                {{"receiveTime", "2021"}, {"pastureName", "P"}, {"departmentName", "D"}}),
         chart({{"lastYear", byMonth({{1, {"P|2020" + dept6}}, {3, {"m3"}}})},
                {"months", list(monthsOf("2021"))},
                {"nowYear", byMonth({{1, {"P|2021" + dept6}}, {3, {"m3"}}}, 5)}})},
        {"suffixed names bind two arguments; a row shorter than the label matches nothing",
         report("getPastureSumMonthElec", {{"receiveTime", "2021"}, {"pastureName", "P"}}),
         chart({{"lastYear", byMonth({{1, {"P|2020"}}})},
                {"months", list(monthsOf("2021"))},
                {"nowYear", byMonth({{1, {"P|2021"}}}, 5)}})},
        {"a past year has no blank months; year digits of the rows are not compared",
         report("getPastureSumMonthElec", {{"receiveTime", "2019"}, {"pastureName", "P"}}),
         chart({{"lastYear", byMonth({{1, {"P|2018"}}})},
                {"months", list(monthsOf("2019"))},
                {"nowYear", byMonth({{1, {"P|2019"}}})}})},
        {"a year that is no number: the year before is -1; its labels sort after the month",
         report("getPastureSumMonthElec", {{"receiveTime", "x"}, {"pastureName", "P"}}),
         chart({{"lastYear", byMonth({})},
                {"months", list(monthsOf("x"))},
                {"nowYear", byMonth({}, 0)}})},
        {"twelve-month chart of getPastureSumDay: axis from the first four characters",
         report("getPastureSumDay",
                {{"receiveTime", "2021-05"}, {"pastureName", "P"}, {"departmentName", "D"}}),
         chart({{"lastYear", byMonth({{3, {"P|2020-05" + dept6}}})},
                {"months", list(monthsOf("2021"))},
                {"nowYear", byMonth({{3, {"P|2021-05" + dept6}}}, 5)}})},
        {"per-cow months: two rows of one month lengthen every series, fills 0 throughout",
         report("geteCowAllMonthList", {{"year", "2021"}, {"pastureName", "P"}}),
         chart({{"budgetYear", byMonth({{2, {"l2", "l2b"}}})},
                {"lastYear", byMonth({{2, {"2020|2020|2020|2020|2020|2020|P", "second"}}})},
                {"months", list(monthsOf("2021"))},
                {"nowYear", byMonth({{2, {"2021|2021|2021|2021|2021|2021|P", "second"}}})}})},
        {"per-cow months of one kind: the year three times",
         report("geteCowElecMonthList", {{"year", "2021"}, {"pastureName", "P"}}),
         chart({{"budgetYear", byMonth({{2, {"l2"}}})},
                {"lastYear", byMonth({{2, {"2020|2020|2020|P"}}})},
                {"months", list(monthsOf("2021"))},
                {"nowYear", byMonth({{2, {"2021|2021|2021|P"}}})}})},
        {"equipment cost months: seven arguments, no year before, 0 also after May",
         report("getReportEqCostMonth", {{"receiveTime", "2021"}, {"eqId", "E"}}),
         chart({{"months", list(monthsOf("2021"))},
                {"repireCost", byMonth({{3, {"r3"}}})},
                {"upkeepCost", byMonth({{3, {"2021|E|2021|2021|E|2021|2021"}}})}})},
    });
}

// These charts have no list of months or pastures to fill, so the series are as long as the
// result: two rows give two entries and no rows give empty arrays. The run survey differs, since
// it turns a single row into name and value pairs and yields null when there is none.
TEST(Charts, ChartsWithoutAnAxis) {
    const FixedDate date({2021, 5, 15});
    // The last two cases send the same two values with their keys exchanged. Only the first may
    // find a row, so a query that bound pasture and date in the wrong order would fail both.
    run({
        {"cost per year: one entry per row", report("getReportEqCostYear", {{"eqId", "E"}}),
         chart({{"repireCost", {"r", "r2"}},
                {"upkeepCost", {"E|E|E", "u2"}},
                {"year", {"2020", "2021"}}})},
        {"class sums: year, month, the class twice",
         report("geteqclassFeeSum", {{"year", "2021"}, {"month", "05"}, {"eqClassName", "K"}}),
         chart({{"data1", Json::array({"2021|05|K|K"})}, {"data2", Json::array({"挤奶设备"})}})},
        {"class sums without rows", report("geteqclassFeeSumPasture", {{"year", "2021"}}),
         chart({{"data1", Json::array()}, {"data2", Json::array()}})},
        {"class month sums: pasture, month, department",
         report("geteqclassSumMonth",
                {{"receiveTime", "2021-05"}, {"pastureName", "P"}, {"deptName", "D"}}),
         chart(
             {{"eqCost", Json::array({"P|2021-05|D"})}, {"typeName", Json::array({"挤奶设备"})}})},
        {"run survey of a day: the first row beside code and message",
         report("getEqRunSurveyListDay",
                {{"pastureName", "马鞍山牧场"}, {"praseTime", "2021-05-01"}}),
         {{"code", 0},
          {"message", "ok"},
          {"psm", Json::array({{{"name", "在用"}, {"value", "1"}},
                               {{"name", "闲置"}, {"value", "2"}},
                               {{"name", "报废"}, {"value", "3"}},
                               {{"name", "封存"}, {"value", "4"}}})},
          {"total", "10"}}},
        {"run survey of a day without a row: null",
         report("getEqRunSurveyListDay",
                {{"pastureName", "2021-05-01"}, {"praseTime", "马鞍山牧场"}}),
         nullptr},
    });
}

TEST(Charts, DayCharts) {
    const FixedDate date({2021, 5, 15});
    // The day axis is not zero-padded, unlike the month labels: "1" to "31".
    Texts days31;
    for (int d = 1; d <= 31; ++d) days31.push_back(std::to_string(d));
    Json now = Json::array(), last = Json::array();
    for (int d = 1; d <= 31; ++d) {
        // Day 2 holds the echoed arguments, the other days up to the 15th hold "0", and days 16 to
        // 30 are blank. Day 31 lies after today but still shows "d31", because a row's value takes
        // precedence over the blank.
        now.push_back(d == 2 ? "P|2021-05" : d == 31 ? "d31" : d <= 15 ? "0" : "");
        // The year before asks for "2020-05" and has no blank days: every day without a row is
        // "0", also after the 15th.
        last.push_back(d == 2 ? "P|2020-05" : d == 31 ? "d31" : "0");
    }
    // The day chart needs a month after the year, so "2021" gives null, and the twelve-month chart
    // cuts its axis from the first four characters, so "202" is one too short. Both are ordinary
    // replies with status 200 and null data.
    run({
        {"days of May: 0 up to today, blank after, the year before filled with 0",
         report("getPastureSumDayElec", {{"receiveTime", "2021-05"}, {"pastureName", "P"}}),
         chart({{"day", list(days31)}, {"lastYear", last}, {"nowYear", now}})},
        {"a month text of four characters builds no chart",
         report("getPastureSumDayElec", {{"receiveTime", "2021"}, {"pastureName", "P"}}), nullptr},
        {"the twelve-month variant needs four characters",
         report("getPastureSumDay", {{"receiveTime", "202"}}), nullptr},
    });

    // Days of February by the Gregorian rule; a month after today stays blank.
    struct Month {
        // The month sent as `receiveTime`. "2021-13" is no calendar month; it is still answered
        // with 31 days, and it sorts after the fixed date.
        const char* month;
        // Expected length of the axis. 1900 is divisible by 100 but not by 400, so its February
        // has 28 days; 2000 is divisible by 400 and has 29.
        int days;
        // What every day of `nowYear` holds: "0" for a month before May 2021, blank for a later
        // one.
        const char* nowFill;
    } months[] = {{"2024-02", 29, ""},  {"2023-02", 28, ""},  {"1900-02", 28, "0"},
                  {"2000-02", 29, "0"}, {"2021-04", 30, "0"}, {"2021-13", 31, ""}};
    for (const auto& m : months) {
        Texts days;
        for (int d = 1; d <= m.days; ++d) days.push_back(std::to_string(d));
        // Every series is as long as the requested month. For "2024-02" the year before also has
        // 29 entries, although February 2023 has 28 days.
        const Json data = chart({{"day", list(days)},
                                 {"lastYear", list(Texts(m.days, "0"))},
                                 {"nowYear", list(Texts(m.days, m.nowFill))}});
        const Reply r = E().post("/authdata/GetReportform",
                                 report("getPastureSumDayWater", {{"receiveTime", m.month}}));
        EXPECT_EQ(r.body, envelope(data)) << m.month;
    }
}

// The entries of each series line up with the pasture list, so a "0.0000" or "0" in first place
// means that the first pasture had no row. The per-cow charts fill with "0.0000", the sums and the
// run rates with "0".
TEST(Charts, PastureCharts) {
    const FixedDate date({2021, 5, 15});
    const Texts pastures = {"蚌埠牧场", "马鞍山牧场"};  // by sort, without the group's own row
    // Repeats the two arguments with bars between them: `pairs("2018", "2018-12-31", 2)` gives
    // "2018|2018-12-31|2018|2018-12-31". A bar goes before each repetition except the first.
    auto pairs = [](const std::string& a, const std::string& b, int times) {
        std::string out;
        for (int i = 0; i < times; ++i) out += (i ? "|" : "") + a + "|" + b;
        return out;
    };
    // The end date depends on the year asked for: with today at 2021-05-15, "2021" ends on that
    // day and its year before on 2020-05-15, while "2019" ends on 2019-12-31 and its year before
    // on 2018-12-31. In "sums now" the text "||2021" is two empty arguments followed by the year.
    // The run rates list a third pasture that the other charts leave out, so they need three
    // entries.
    run({
        {"per cow, current year: up to today, the year before up to the same day",
         report("geteCowAllList", {{"year", "2021"}}),
         chart({{"budgetYear", {"0.0000", "l"}},
                {"lastYear", {"0.0000", pairs("2020", "2020-05-15", 6)}},
                {"nowYear", {"0.0000", pairs("2021", "2021-05-15", 6)}},
                {"pasture", list(pastures)}})},
        {"per cow, a past year: its last day, and the last day of the year before",
         report("geteCowAllList", {{"year", "2019"}}),
         chart({{"budgetYear", {"0.0000", "l"}},
                {"lastYear", {"0.0000", pairs("2018", "2018-12-31", 6)}},
                {"nowYear", {"0.0000", pairs("2019", "2019-12-31", 6)}},
                {"pasture", list(pastures)}})},
        {"per cow of one kind: the pair three times", report("geteCowElecList", {{"year", "2019"}}),
         chart({{"budgetYear", {"l", "0.0000"}},
                {"lastYear", {pairs("2018", "2018-12-31", 3), "0.0000"}},
                {"nowYear", {pairs("2019", "2019-12-31", 3), "0.0000"}},
                {"pasture", list(pastures)}})},
        {"sums now: two empty dates for the current year, the department six times",
         report("getpSumNow", {{"receiveTime", "2021"}, {"departmentName", "D"}}),
         chart({{"lastYear", {"2020-05-15|2020-05-15|2020|D|D|D|D|D|D", "0"}},
                {"nowYear", {"||2021|D|D|D|D|D|D", "0"}},
                {"pasture", list(pastures)}})},
        {"sums now of one kind, a past year", report("getpSumNowWater", {{"receiveTime", "2019"}}),
         chart({{"lastYear", {"0", "2018-12-31|2018-12-31|2018"}},
                {"nowYear", {"0", "||2019"}},
                {"pasture", list(pastures)}})},
        {"sums now whose query fails: fills only",
         report("getpSumNowDiesel", {{"receiveTime", "2019"}}),
         chart({{"lastYear", {"0", "0"}}, {"nowYear", {"0", "0"}}, {"pasture", list(pastures)}})},
        {"run rates per pasture: every pasture, rates with two decimals, NaN and +Inf",
         report("getEqRunSurveyListPasture", {{"praseTime", "2021"}}),
         chart({{"eqBFRate", {"0", "0.00", "NaN"}},
                {"eqFCRate", {"0", "0.00", "NaN"}},
                {"eqUseRate", {"0", "37.50", "NaN"}},
                {"eqXZRate", {"0", "12.50", "+Inf"}},
                {"pastureName", {"蚌埠牧场", "马鞍山牧场", "青杉溪谷"}}})},
    });
}

// 2023 has no 29 February, so the day is cut back to the 28th and does not roll over to 1 March.
// `nowYear` keeps 2024-02-29, which shows that only the earlier date is adjusted.
TEST(Charts, TheYearBeforeOn29February) {
    const FixedDate date({2024, 2, 29});
    run({{"one year before 29 February is 28 February",
          report("geteCowElecList", {{"year", "2024"}}),
          chart({{"budgetYear", {"l", "0.0000"}},
                 {"lastYear", {"2023|2023-02-28|2023|2023-02-28|2023|2023-02-28", "0.0000"}},
                 {"nowYear", {"2024|2024-02-29|2024|2024-02-29|2024|2024-02-29", "0.0000"}},
                 {"pasture", {"蚌埠牧场", "马鞍山牧场"}}})}});
}

TEST(Charts, RatesOfAReportRow) {
    // The database is shared by all tests of the process, so the stored query is read first and
    // written back at the end of the test.
    const std::string fixture =
        E().db().scalar("SELECT sqlstr FROM apisql WHERE sqlname = 'getEqRunSurveyListPasture'");
    // The single `?` takes the one argument of this report; without it the number of arguments
    // would not match and the query would fail. The later SELECTs need no aliases because a UNION
    // takes its column names from the first one.
    E().setReportSql("getEqRunSurveyListPasture",
                     "SELECT '蚌埠牧场' AS pastureName, 1 AS eqUse, 3 AS eqXZ, 0 AS eqBF, "
                     "-2 AS eqFC, 4 AS eqSum FROM DUAL WHERE ? IS NOT NULL UNION ALL SELECT "
                     "'马鞍山牧场', -1, 1, 0, 2, 0 UNION ALL SELECT '蚌埠牧场', 1, 1, 1, 1, 3");
    // A rate is the count divided by `eqSum`, times 100. The first row gives 1/4 = 25.00, 3/4 =
    // 75.00, 0/4 = 0.00 and -2/4 = -50.00. The second divides by zero: -1 gives -Inf, 1 and 2 give
    // +Inf, 0 gives NaN. The third row belongs to the first pasture again, so its 33.33 comes
    // directly after that pasture's first value, and there are four entries for three names. The
    // last "0" fills the pasture without a row.
    run({{"25.00, a negative count, -Inf, two rows of one pasture",
          report("getEqRunSurveyListPasture", {{"praseTime", "2021"}}),
          chart({{"eqBFRate", {"0.00", "33.33", "NaN", "0"}},
                 {"eqFCRate", {"-50.00", "33.33", "+Inf", "0"}},
                 {"eqUseRate", {"25.00", "33.33", "-Inf", "0"}},
                 {"eqXZRate", {"75.00", "33.33", "+Inf", "0"}},
                 {"pastureName", {"蚌埠牧场", "马鞍山牧场", "青杉溪谷"}}})}});
    // Reached even when a comparison above fails, since EXPECT does not leave the test; later
    // tests then find the fixture's query again.
    E().setReportSql("getEqRunSurveyListPasture", fixture);
}

}  // namespace
}  // namespace eq::views::test
