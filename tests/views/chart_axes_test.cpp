// The axis rules of the charts as plain functions.
#include "views/chart_axes.h"

#include <gtest/gtest.h>

#include "charts_env.h"
#include "views/charts.h"

namespace eq::views::test {
namespace {

// The year is not compared: 1999-03 matches 2021-03 by month. Form counts too, since "x-03" does
// not match even itself. The two answers are independent: 2020-01-07 and 2021-03-07 share the day
// but not the month.
TEST(ChartAxes, MonthAndDayMatch) {
    struct Case {
        const char* value;
        const char* label;
        bool month, day;
    } cases[] = {
        {"2021-03", "2021-03", true, false},
        {"1999-03", "2021-03", true, false},
        {"2021-3", "2021-03", false, false},
        {"21-03", "2021-03", false, false},
        {"x-03", "x-03", false, false},
        {"2021-03-07", "2021-03-07", true, true},
        {"2020-01-07", "2021-03-07", false, true},
        {"abcd-03-07", "2021-03-07", true, true},
        {"", "", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(monthMatch(c.value, c.label), c.month) << c.value << " " << c.label;
        EXPECT_EQ(dayMatch(c.value, c.label), c.day) << c.value << " " << c.label;
    }
}

TEST(ChartAxes, YearsAndDays) {
    EXPECT_EQ(previousYear("2021"), "2020");
    EXPECT_EQ(previousYear("+2021"), "2020");
    // Text that is no number is expected to act as year 0, and 0 - 1 gives "-1".
    EXPECT_EQ(previousYear("20x1"), "-1");
    EXPECT_EQ(previousYear(""), "-1");
    // The lowest 64-bit value has nothing below it; the expected result wraps round to the
    // highest.
    EXPECT_EQ(previousYear("-9223372036854775808"), "9223372036854775807");
    EXPECT_EQ(previousYearOfMonth("2021-03"), "2020-03");
    EXPECT_EQ(previousYearOfMonth("2021"), "2020");
    // Only the year part changes, so an unreadable year becomes -1 and "-03" stays.
    EXPECT_EQ(previousYearOfMonth("abcd-03"), "-1-03");
    // 1900 divides by 100 but not by 400, so it is no leap year, while 2000 is. A month that is
    // unreadable or empty counts 31 days.
    for (auto [month, days] : std::initializer_list<std::pair<const char*, int>>{{"2024-02", 29},
                                                                                 {"2023-02", 28},
                                                                                 {"1900-02", 28},
                                                                                 {"2000-02", 29},
                                                                                 {"2021-04", 30},
                                                                                 {"2021-11", 30},
                                                                                 {"2021-12", 31},
                                                                                 {"2021-xx", 31},
                                                                                 {"2021-", 31}}) {
        EXPECT_EQ(GetMonthCount(month), days) << month;
    }
}

TEST(ChartAxes, RateTexts) {
    // 3 / 8 = 0.375, shown as a percentage with two decimals.
    EXPECT_EQ(rateText(3, 8), "37.50");
    EXPECT_EQ(rateText(1, 4), "25.00");
    // A zero divisor gives floating-point texts, not an error: 0 / 0 is NaN, and otherwise the
    // sign of the first number decides.
    EXPECT_EQ(rateText(0, 0), "NaN");
    EXPECT_EQ(rateText(2, 0), "+Inf");
    EXPECT_EQ(rateText(-2, 0), "-Inf");
    EXPECT_EQ(rateText(1, 3), "33.33");
}

TEST(ChartAxes, EndDates) {
    {
        // The year of the fixed date ends on that date, a past year on 31 December. The braces end
        // this date's lifetime before the next one is made.
        const FixedDate date({2021, 5, 15});
        EXPECT_EQ(endDates("2021").current, "2021-05-15");
        EXPECT_EQ(endDates("2021").previous, "2020-05-15");
        EXPECT_EQ(endDates("2019").current, "2019-12-31");
        EXPECT_EQ(endDates("2019").previous, "2018-12-31");
        EXPECT_EQ(endDates("x").previous, "-1-12-31");
    }
    const FixedDate leap({2024, 2, 29});
    // 2023 has no 29 February, so the previous year's end falls back to the 28th.
    EXPECT_EQ(endDates("2024").current, "2024-02-29");
    EXPECT_EQ(endDates("2024").previous, "2023-02-28");
}

}  // namespace
}  // namespace eq::views::test
