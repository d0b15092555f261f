#pragma once
// The axes the charts are drawn on and the rules that put a row on an axis label.
#include <optional>
#include <string>
#include <string_view>

#include "views/report_rows.h"

namespace eq::views {

// A whole decimal number with an optional sign; nullopt for anything else.
std::optional<long long> wholeNumber(std::string_view text);

// Y-01 ... Y-12.
Texts monthLabels(const std::string& year);
// R-01 ... R-<days of R>.
Texts dayLabels(const std::string& month);
// Days of the month text YYYY-MM: 28 or 29 for February by the Gregorian rule, 30 for April,
// June, September and November, 31 for every other value (also a month that is no number).
int GetMonthCount(std::string_view month);

// Same length, at least `minLength` bytes, equal from byte `minLength` on: only the part after
// the year (month, or month and day) is compared.
bool monthMatch(std::string_view value, std::string_view label);  // minLength 5
bool dayMatch(std::string_view value, std::string_view label);    // minLength 8

// Y - 1 in decimal (a Y that is no whole number counts as 0).
std::string previousYear(std::string_view year);
// The first four bytes read as a year, minus 1, then the rest: 2021-03 gives 2020-03.
std::string previousYearOfMonth(std::string_view month);

// The pastures of the group in their sort order; the second without the group's own row.
Texts allPastures();
Texts pasturesWithoutGroup();

// count / sum * 100 with two decimals; "NaN", "+Inf" or "-Inf" when sum is 0.
std::string rateText(long long count, long long sum);

// One value series pivoted on an axis: for each label, the `column` of every row that
// `matches` it, in row order, or `fill(label)` when none does.
template <class Match, class Fill>
void pivot(const Texts& labels, const Rows& rows, std::string_view keyColumn,
           std::string_view valueColumn, Match matches, Fill fill, Texts& out) {
    for (const std::string& label : labels) {
        bool any = false;
        for (const db::TextRow& row : rows) {
            if (!matches(db::textOf(row, keyColumn), label)) continue;
            out.push_back(db::textOf(row, valueColumn));
            any = true;
        }
        if (!any) out.push_back(fill(label));
    }
}

}  // namespace eq::views
