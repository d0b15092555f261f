/*
 * Turns report rows into the JSON series behind the statistics charts. Builders read their filters
 * from parammaps, pass them to reportRows as a positional list, and then either line the rows up
 * with month, day or pasture labels or take the columns as the query returned them. Comparisons
 * with the year before run the same report twice, the second time with the year lowered by one,
 * and lay both results on the labels of the requested period. The report name does more than pick
 * the report: several builders also choose the length of the argument list by it.
 */
#include "views/charts.h"

#include "log/log.h"
#include "views/chart_axes.h"
#include "views/clock.h"
#include "views/report_rows.h"

namespace eq::views {

namespace {

// Texts for the current period: "0" up to `now`, "" after it (a period still to come stays
// blank in the chart).
auto zeroUntil(const std::string& now) {
    // Plain text comparison follows the calendar because both sides are zero-padded and equally
    // long: with `now` 2024-05, the label 2024-05 gives "0" and 2024-06 gives "". The lambda holds
    // its own copy of `now`, so callers may pass a temporary.
    return [now](const std::string& label) { return label <= now ? "0" : ""; };
}
// Keeps only the pointer until the fill runs, so `text` has to outlive the lambda; the callers
// pass string literals.
auto always(const char* text) {
    return [text](const std::string&) { return std::string(text); };
}

// Pasture names must be equal byte for byte, unlike the date matches, which skip the year.
bool nameMatch(std::string_view value, std::string_view label) {
    return value == label;
}

// Month chart of a year against the year before: months, nowYear and lastYear of `psum`.
json::Json monthAgainstLastYear(const std::string& year, const Rows& now, const Rows& last) {
    // Both series use the labels of `year`. The rows of the year before still fit because
    // monthMatch ignores the year: 2023-03 lands on 2024-03. pivot adds one value per matching
    // row, so a series stays level with the labels only while the report gives at most one row per
    // month.
    const Texts months = monthLabels(year);
    Texts nowYear, lastYear;
    // Only this series can have blanks. For a past year every label sorts before the current
    // month, so its gaps all become "0".
    pivot(months, now, "month", "psum", monthMatch, zeroUntil(monthText(today())), nowYear);
    pivot(months, last, "month", "psum", monthMatch, always("0"), lastYear);
    return chartResult({{"months", textList(months)},
                        {"nowYear", textList(nowYear)},
                        {"lastYear", textList(lastYear)}});
}

}  // namespace

EndDates endDates(const std::string& year) {
    // The date is read once, so both ends come from the same day even if midnight passes during
    // the call.
    const CivilDate d = today();
    // With today at 2024-02-29, "2024" gives 2024-02-29 and 2023-02-28, so two equally long
    // stretches of the year are compared; "2022" gives 2022-12-31 and 2021-12-31.
    if (year == yearText(d)) return {dayText(d), dayText(oneYearBefore(d))};
    return {year + "-12-31", previousYear(year) + "-12-31"};
}

json::Json getPastureSumMonth(const std::string& name, const json::Json& parammaps) {
    const std::string year = param(parammaps, "receiveTime");
    const std::string pastureName = param(parammaps, "pastureName");
    const std::string dept = param(parammaps, "departmentName");
    // The report getPastureSumMonth takes the department six times after pasture and year; under
    // another name the list ends after those two.
    const bool withDept = name == "getPastureSumMonth";
    auto args = [&](const std::string& y) {
        Texts a{pastureName, y};
        if (withDept) append(a, repeated(dept, 6));
        return a;
    };
    // C++ leaves open which of these two calls runs first; neither uses the result of the other.
    return monthAgainstLastYear(year, reportRows(name, args(year)),
                                reportRows(name, args(previousYear(year))));
}

json::Json getPastureSumDay1(const std::string& name, const json::Json& parammaps) {
    const std::string receiveTime = param(parammaps, "receiveTime");
    // The first four bytes are needed as the year, both for the labels and for the shifted period,
    // so a shorter text builds no chart.
    if (receiveTime.size() < 4) return nullptr;
    const std::string pastureName = param(parammaps, "pastureName");
    const std::string dept = param(parammaps, "departmentName");
    Texts nowArgs{pastureName, receiveTime};
    append(nowArgs, repeated(dept, 6));
    // The period keeps its form and only the year moves: 2024-03 is compared with 2023-03.
    Texts lastArgs{pastureName, previousYearOfMonth(receiveTime)};
    append(lastArgs, repeated(dept, 6));
    const Rows now = reportRows(name, nowArgs);
    // An empty result is only logged. The chart is still built, with the fill values in place of
    // sums.
    if (now.empty()) console::line("getPastureSumDay1query is empty");
    const Rows last = reportRows(name, lastArgs);
    if (last.empty()) console::line("getPastureSumDay1 query is empty");
    return monthAgainstLastYear(receiveTime.substr(0, 4), now, last);
}

json::Json getPastureSumDay(const std::string& name, const json::Json& parammaps) {
    const std::string month = param(parammaps, "receiveTime");
    // The text must reach past the four-digit year, since the day labels are made from the month
    // behind it.
    if (month.size() < 5) return nullptr;
    const std::string pastureName = param(parammaps, "pastureName");
    const Rows now = reportRows(name, {pastureName, month});
    if (now.empty()) console::line("getPastureSumDay  result is empty");
    const Rows last = reportRows(name, {pastureName, previousYearOfMonth(month)});

    // The requested month sets the length of the axis. For 2024-02 there are 29 labels, and day 29
    // of the earlier series finds no row and becomes "0"; for 2025-02 there are 28, and a row of
    // 2024-02-29 is left out.
    const Texts labels = dayLabels(month);
    Texts days, nowYear, lastYear;
    // The chart shows bare day numbers, 1 and not 01, while the full dates in `labels` serve only
    // for matching; both lists have the same length.
    for (std::size_t d = 1; d <= labels.size(); ++d) days.push_back(std::to_string(d));
    pivot(labels, now, "month", "psum", dayMatch, zeroUntil(dayText(today())), nowYear);
    pivot(labels, last, "month", "psum", dayMatch, always("0"), lastYear);
    return chartResult({{"day", textList(days)},
                        {"nowYear", textList(nowYear)},
                        {"lastYear", textList(lastYear)}});
}

json::Json geteqCostMonth(const std::string& name, const json::Json& parammaps) {
    const std::string year = param(parammaps, "receiveTime");
    const std::string eqId = param(parammaps, "eqId");
    // The values are positional, so year and eqId recur in exactly this order.
    const Rows rows = reportRows(name, {year, eqId, year, year, eqId, year, year});
    const Texts months = monthLabels(year);
    Texts upkeep, repair;
    // One result feeds both cost series, and yearR is matched against YYYY-MM labels. Months
    // without a row give "0", also those still to come.
    pivot(months, rows, "yearR", "Ucost", monthMatch, always("0"), upkeep);
    pivot(months, rows, "yearR", "Rcost", monthMatch, always("0"), repair);
    return chartResult({{"months", textList(months)},
                        {"upkeepCost", textList(upkeep)},
                        {"repireCost", textList(repair)}});
}

json::Json geteqCostYear(const std::string& name, const json::Json& parammaps) {
    // The query supplies the axis here: the three lists are read from the same rows, so entry i of
    // each belongs to row i, and a year without a row does not appear.
    const Rows rows = reportRows(name, repeated(param(parammaps, "eqId"), 3));
    return chartResult({{"year", textList(columnOf(rows, "yearR"))},
                        {"upkeepCost", textList(columnOf(rows, "Ucost"))},
                        {"repireCost", textList(columnOf(rows, "Rcost"))}});
}

json::Json geteCowMonth(const std::string& name, const json::Json& parammaps) {
    const std::string year = param(parammaps, "year");
    const std::string pastureName = param(parammaps, "pastureName");
    // The year comes first, six times for geteCowAllMonthList and three times otherwise, and the
    // pasture closes the list.
    const int times = name == "geteCowAllMonthList" ? 6 : 3;
    auto args = [&](const std::string& y) {
        Texts a = repeated(y, times);
        a.push_back(pastureName);
        return a;
    };
    const Rows now = reportRows(name, args(year));
    const Rows last = reportRows(name, args(previousYear(year)));
    const Texts months = monthLabels(year);
    Texts nowYear, budgetYear, lastYear;
    pivot(months, now, "month", "psum", monthMatch, always("0"), nowYear);
    // The budget is the lsum column of the same rows that give psum for the requested year; the
    // rows of the year before supply psum only.
    pivot(months, now, "month", "lsum", monthMatch, always("0"), budgetYear);
    pivot(months, last, "month", "psum", monthMatch, always("0"), lastYear);
    return chartResult({{"months", textList(months)},
                        {"nowYear", textList(nowYear)},
                        {"budgetYear", textList(budgetYear)},
                        {"lastYear", textList(lastYear)}});
}

json::Json geteCow(const std::string& name, const json::Json& parammaps) {
    const std::string year = param(parammaps, "year");
    const EndDates ends = endDates(year);
    // The list is made of (year, end date) pairs: six pairs, or 12 values, for geteCowAllList and
    // three pairs, or 6 values, otherwise.
    const int times = name == "geteCowAllList" ? 6 : 3;
    auto args = [&](const std::string& y, const std::string& end) {
        Texts a;
        for (int i = 0; i < times; ++i) append(a, {y, end});
        return a;
    };
    const Rows now = reportRows(name, args(year, ends.current));
    // The end date moves together with the year, so a running year is measured against the same
    // stretch of the year before.
    const Rows last = reportRows(name, args(previousYear(year), ends.previous));
    const Texts pastures = pasturesWithoutGroup();
    Texts nowYear, budgetYear, lastYear;
    // The labels come from the pasture list and not from the rows: a pasture without a row still
    // gets its place, and a row whose name is not in the list is dropped.
    pivot(pastures, now, "name", "psum", nameMatch, always("0.0000"), nowYear);
    pivot(pastures, now, "name", "lsum", nameMatch, always("0.0000"), budgetYear);
    pivot(pastures, last, "name", "psum", nameMatch, always("0.0000"), lastYear);
    return chartResult({{"pasture", textList(pastures)},
                        {"nowYear", textList(nowYear)},
                        {"budgetYear", textList(budgetYear)},
                        {"lastYear", textList(lastYear)}});
}

json::Json getpSumNow(const std::string& name, const json::Json& parammaps) {
    const std::string year = param(parammaps, "receiveTime");
    const std::string dept = param(parammaps, "departmentName");
    const bool withDept = name == "getpSumNow";
    const EndDates ends = endDates(year);
    auto args = [&](const std::string& end, const std::string& y) {
        // The end date fills the first two places and the year the third; the department follows
        // six times only for the report getpSumNow.
        Texts a{end, end, y};
        if (withDept) append(a, repeated(dept, 6));
        return a;
    };
    const Rows now = reportRows(name, args("", year));
    // Only the earlier run is cut at a date from endDates: 2023-05-10 when the requested year is
    // the current one and today is 2024-05-10.
    const Rows last = reportRows(name, args(ends.previous, previousYear(year)));
    const Texts pastures = pasturesWithoutGroup();
    Texts nowYear, lastYear;
    pivot(pastures, now, "name", "psum", nameMatch, always("0"), nowYear);
    pivot(pastures, last, "name", "psum", nameMatch, always("0"), lastYear);
    return chartResult({{"pasture", textList(pastures)},
                        {"nowYear", textList(nowYear)},
                        {"lastYear", textList(lastYear)}});
}

json::Json getEqRunSurveyListPasture(const std::string& name, const json::Json& parammaps) {
    const Rows rows = reportRows(name, {param(parammaps, "praseTime")});
    const Texts pastures = allPastures();
    Texts use, idle, scrapped, sealed;
    // Written out instead of using pivot because one matching row feeds four series at once and
    // each value is computed from two columns.
    for (const std::string& pasture : pastures) {
        bool any = false;
        for (const db::TextRow& row : rows) {
            if (db::textOf(row, "pastureName") != pasture) continue;
            any = true;
            // Text that is no whole number counts as 0.
            auto count = [&](std::string_view c) {
                return wholeNumber(db::textOf(row, c)).value_or(0);
            };
            // The shared divisor of the four rates: eqUse 5 with eqSum 20 gives 25.00. With eqSum
            // 0, a count of 0 gives "NaN" and a positive count "+Inf".
            const long long sum = count("eqSum");
            use.push_back(rateText(count("eqUse"), sum));
            idle.push_back(rateText(count("eqXZ"), sum));
            scrapped.push_back(rateText(count("eqBF"), sum));
            sealed.push_back(rateText(count("eqFC"), sum));
        }
        if (!any) {
            // All four series get an entry, which keeps them level with the pasture labels.
            for (Texts* series : {&use, &idle, &scrapped, &sealed}) series->push_back("0");
        }
    }
    return chartResult({{"pastureName", textList(pastures)},
                        {"eqUseRate", textList(use)},
                        {"eqXZRate", textList(idle)},
                        {"eqBFRate", textList(scrapped)},
                        {"eqFCRate", textList(sealed)}});
}

json::Json geteqclassFeeSum(const std::string& name, const json::Json& parammaps) {
    const std::string className = param(parammaps, "eqClassName");
    // The class name is passed twice because it fills two places of the list.
    const Rows rows = reportRows(
        name, {param(parammaps, "year"), param(parammaps, "month"), className, className});
    if (rows.empty()) console::line("geteqclassFeeSum  result is empty");
    // data1 holds the sums and data2 the type names of the same rows, so they pair up by index.
    return chartResult({{"data1", textList(columnOf(rows, "psum"))},
                        {"data2", textList(columnOf(rows, "typeName"))}});
}

json::Json geteqclassSumMonth(const std::string& name, const json::Json& parammaps) {
    // The department is read from "deptName" here, while the pasture sums read "departmentName".
    const Rows rows =
        reportRows(name, {param(parammaps, "pastureName"), param(parammaps, "receiveTime"),
                          param(parammaps, "deptName")});
    if (rows.empty()) console::line("geteqclassSumMonth  result is empty");
    return chartResult({{"typeName", textList(columnOf(rows, "typeName"))},
                        {"eqCost", textList(columnOf(rows, "psum"))}});
}

json::Json getEqRunSurveyListDay(const std::string& name, const json::Json& parammaps) {
    const Rows rows =
        reportRows(name, {param(parammaps, "pastureName"), param(parammaps, "praseTime")});
    // Must come before front(), which is undefined on an empty list.
    if (rows.empty()) return nullptr;
    const db::TextRow& first = rows.front();
    auto part = [&](const char* label, std::string_view c) {
        return json::Json{{"name", label}, {"value", db::textOf(first, c)}};
    };
    // Only the first row is used. The labels mean in use, idle, scrapped and sealed; the values
    // stay the column texts, with no rate computed.
    return flatResult({{"psm", json::Json::array({part("在用", "eqUse"), part("闲置", "eqXZ"),
                                                  part("报废", "eqBF"), part("封存", "eqFC")})},
                       {"total", db::textOf(first, "eqSum")}});
}

}  // namespace eq::views
