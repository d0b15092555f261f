/*
 * Builds the label lists and value texts that charts use: months of a year, days of a month, the
 * same period one year earlier, pasture names and percentages. Dates are handled as text of the
 * form "YYYY-MM-DD" or a leading part of it, cut at fixed positions and read through wholeNumber,
 * with 0 standing in for an unreadable number.
 */
#include "views/chart_axes.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace eq::views {

std::optional<long long> wholeNumber(std::string_view text) {
    std::string_view digits = text;
    // from_chars takes no leading "+", so it is removed here; the second test keeps "+-5" from
    // then passing as -5.
    if (!digits.empty() && digits.front() == '+') {
        digits.remove_prefix(1);
        if (!digits.empty() && digits.front() == '-') return std::nullopt;
    }
    if (digits.empty()) return std::nullopt;
    long long n = 0;
    const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // Text left over, as in "12a", and values too large for long long both give nullopt.
    if (r.ec != std::errc() || r.ptr != digits.data() + digits.size()) return std::nullopt;
    return n;
}

namespace {

std::string twoDigits(int n) {
    return n <= 9 ? "-0" + std::to_string(n) : "-" + std::to_string(n);
}

bool matchFrom(std::string_view value, std::string_view label, std::size_t from) {
    // The size tests come first because substr throws when from lies past the end.
    return value.size() == label.size() && value.size() >= from &&
           value.substr(from) == label.substr(from);
}

}  // namespace

Texts monthLabels(const std::string& year) {
    Texts out;
    for (int m = 1; m <= 12; ++m) out.push_back(year + twoDigits(m));
    return out;
}

Texts dayLabels(const std::string& month) {
    Texts out;
    // "2024-02" gives 29 labels, "2024-02-01" to "2024-02-29".
    const int days = GetMonthCount(month);
    for (int d = 1; d <= days; ++d) out.push_back(month + twoDigits(d));
    return out;
}

int GetMonthCount(std::string_view month) {
    const long long year = wholeNumber(month.substr(0, 4)).value_or(0);
    // The month starts after "YYYY-". A missing or unreadable one becomes 0 and falls through to
    // 31 days.
    const long long m = month.size() > 5 ? wholeNumber(month.substr(5)).value_or(0) : 0;
    if (m == 2) {
        // 2024 and 2000 are leap years, 1900 is not.
        const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
        return leap ? 29 : 28;
    }
    if (m == 4 || m == 6 || m == 9 || m == 11) return 30;
    return 31;
}

bool monthMatch(std::string_view value, std::string_view label) {
    // Skips "YYYY-", so "2023-05" matches "2024-05".
    return matchFrom(value, label, 5);
}

bool dayMatch(std::string_view value, std::string_view label) {
    // Skips "YYYY-MM-", so only the day has to agree.
    return matchFrom(value, label, 8);
}

namespace {
// n - 1, wrapping at the lowest value instead of overflowing.
long long minusOne(long long n) {
    // Unsigned arithmetic wraps by definition, while signed overflow would be undefined.
    return static_cast<long long>(static_cast<unsigned long long>(n) - 1);
}
}  // namespace

std::string previousYear(std::string_view year) {
    return std::to_string(minusOne(wholeNumber(year).value_or(0)));
}

std::string previousYearOfMonth(std::string_view month) {
    const std::string_view head = month.substr(0, 4);
    const std::string_view rest = month.size() > 4 ? month.substr(4) : std::string_view();
    // "2024-03" gives "2023-03".
    return std::to_string(minusOne(wholeNumber(head).value_or(0))) + std::string(rest);
}

Texts allPastures() {
    Texts out;
    for (const db::TextRow& row : fixedRows("SELECT `name` FROM pasture order by sort"))
        out.push_back(db::textOf(row, "name"));
    return out;
}

Texts pasturesWithoutGroup() {
    Texts out;
    for (const db::TextRow& row :
         fixedRows("SELECT `name` FROM pasture where `name` <> '青杉溪谷' order by sort"))
        out.push_back(db::textOf(row, "name"));
    return out;
}

std::string rateText(long long count, long long sum) {
    // Dividing as double lets a zero sum through: 0 of 0 gives NaN and 5 of 0 infinity, both
    // handled below, while 1 of 3 gives "33.33".
    const double rate = static_cast<double>(count) / static_cast<double>(sum) * 100;
    // printf writes "nan" and "inf"; the charts expect the texts below.
    if (std::isnan(rate)) return "NaN";
    if (std::isinf(rate)) return rate > 0 ? "+Inf" : "-Inf";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", rate);
    return buf;
}

}  // namespace eq::views
