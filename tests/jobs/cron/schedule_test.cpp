// Cron expressions of the three dialects: next firing times from fixed local times, and the
// forms that are refused with a reason.
#include "jobs/cron/schedule.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "time_helpers.h"

namespace eq::jobs::cron {
namespace {

// Runs tables of cron expressions through Schedule::parse and next, then checks either the firing
// time or the exact text of the refusal. Times go in and come out as local text, so results depend
// on the process-wide TZ, which must be set before a text is converted. The fixture sets a zone
// with a constant offset for the tables. The daylight saving test stands outside the fixture and
// picks its own zone. Parsing reports failure by an empty optional plus a reason, while a valid
// expression without a matching date shows up only as an empty result of next.
struct NextCase final {
    Dialect dialect;
    const char* spec;
    const char* from;
    const char* expected;  // "" = never fires
};

class CronSchedule : public ::testing::Test {
protected:
    // POSIX zone strings count westward, so CST-8 lies eight hours ahead of UTC. It names no
    // daylight saving rule, so each local time in the tables exists exactly once.
    void SetUp() override { test::useTimeZone("CST-8"); }
};

// Each row is parsed in its own dialect and asked for one firing. The answer must be strictly
// later than the starting time: "1 1 1 * *" asked at 01:01:01 has to give the next day, while
// asked at 01:01:00 it gives the second after.
TEST_F(CronSchedule, NextFiringTimes) {
    // A step with a single start runs on to the end of the field: "5/20" stands for seconds 5, 25
    // and 45, so from second 25 the next is 45. With a range it stops at the upper bound: "9-17/4"
    // gives hours 9, 13 and 17, then 9 on the following day. In the Report dialect five fields
    // start with seconds too: "30 8 * * *" is minute 8, second 30 of every hour.
    const NextCase cases[] = {
        // Stock snapshots: second minute hour day month, any weekday.
        {Dialect::Stock, "0 1 1 * *", "2026-12-17 16:00:00", "2026-12-18 01:01:00"},
        {Dialect::Stock, "1 1 1 * *", "2026-12-18 01:01:00", "2026-12-18 01:01:01"},
        {Dialect::Stock, "0 1 1 * *", "2026-12-18 01:01:00", "2026-12-19 01:01:00"},
        {Dialect::Stock, "0 1 1 * *", "2026-12-31 02:00:00", "2027-01-01 01:01:00"},
        {Dialect::Stock, "0 1 1 * *", "2026-01-31 01:01:00", "2026-02-01 01:01:00"},
        {Dialect::Stock, "*/15 * * * *", "2026-12-17 16:00:14", "2026-12-17 16:00:15"},
        {Dialect::Stock, "*/15 * * * *", "2026-12-17 16:59:45", "2026-12-17 17:00:00"},
        {Dialect::Stock, "5/20 * * * *", "2026-12-17 16:00:25", "2026-12-17 16:00:45"},
        {Dialect::Stock, "0 0 9-17/4 * *", "2026-12-17 13:00:00", "2026-12-17 17:00:00"},
        {Dialect::Stock, "0 0 9-17/4 * *", "2026-12-17 17:00:00", "2026-12-18 09:00:00"},
        {Dialect::Stock, "0 0 0 29 2", "2026-03-01 00:00:00", "2028-02-29 00:00:00"},
        {Dialect::Stock, "0 0 0 31 *", "2026-04-01 00:00:00", "2026-05-31 00:00:00"},
        {Dialect::Stock, "0 0 0 30 2", "2026-01-01 00:00:00", ""},
        {Dialect::Stock, " 0\t1  1 * * ", "2026-12-17 16:00:00", "2026-12-18 01:01:00"},
        // Report: five fields, or six with the weekday (2026-12-17 is a Thursday).
        {Dialect::Report, "0 9 * * *", "2026-12-17 16:09:00", "2026-12-17 17:09:00"},
        {Dialect::Report, "0 9 * * *", "2026-12-31 23:59:59", "2027-01-01 00:09:00"},
        {Dialect::Report, "0 1 * * *", "2026-12-17 16:00:59", "2026-12-17 16:01:00"},
        {Dialect::Report, "30 8 * * *", "2026-12-17 16:09:00", "2026-12-17 17:08:30"},
        {Dialect::Report, "30 8 * * * 1", "2026-12-17 10:00:00", "2026-12-21 00:08:30"},
        {Dialect::Report, "30 8 * * * 1", "2026-12-21 00:08:30", "2026-12-21 01:08:30"},
        {Dialect::Report, "0 30 8 * * 1", "2026-12-17 10:00:00", "2026-12-21 08:30:00"},
        {Dialect::Report, "0 30 8 * * 1", "2026-12-21 08:30:00", "2026-12-28 08:30:00"},
        {Dialect::Report, "0 0 0 1,15 * *", "2026-12-02 00:00:00", "2026-12-15 00:00:00"},
        {Dialect::Report, "0 0 0 1,15 * *", "2026-12-15 00:00:00", "2027-01-01 00:00:00"},
        // Both day fields restricted: either one matches (the 1st, or a Sunday).
        {Dialect::Report, "0 0 12 1 * 0", "2026-12-17 00:00:00", "2026-12-20 12:00:00"},
        {Dialect::Report, "0 0 12 1 * 0", "2026-12-27 12:00:00", "2027-01-01 12:00:00"},
        // WeChat Work: exactly six fields, any number of blanks between them.
        {Dialect::WXwork, "00 00 06  * * *", "2026-12-17 16:00:00", "2026-12-18 06:00:00"},
        {Dialect::WXwork, "00 00 06 * * *", "2026-12-17 05:59:59", "2026-12-17 06:00:00"},
        {Dialect::WXwork, "30 * * * * *", "2026-12-17 16:00:30", "2026-12-17 16:01:30"},
        {Dialect::WXwork, "30 * * * * *", "2026-12-31 23:59:30", "2027-01-01 00:00:30"},
        {Dialect::WXwork, "00 00 07 * * *", "2026-12-17 07:00:00", "2026-12-18 07:00:00"},
        {Dialect::WXwork, "0 0 0 31 * *", "2027-02-01 00:00:00", "2027-03-31 00:00:00"},
        {Dialect::WXwork, "0 0 0 * 1-3,11 1-5", "2026-12-17 00:00:00", "2027-01-01 00:00:00"},
    };
    for (const NextCase& c : cases) {
        // Names the row in a failure message, since all rows share the same assertion lines.
        SCOPED_TRACE(std::string(c.spec) + " from " + c.from);
        std::string reason;
        std::optional<Schedule> s = Schedule::parse(c.spec, c.dialect, reason);
        // A refused expression ends the whole test here, because the optional is dereferenced on
        // the next line.
        ASSERT_TRUE(s.has_value()) << reason;
        std::optional<TimePoint> next = s->next(test::localTime(c.from));
        // An empty expected text asks for no firing at all, as with 30 February, where the search
        // has to give up instead of running on.
        if (*c.expected == '\0') {
            EXPECT_FALSE(next.has_value());
        } else {
            ASSERT_TRUE(next.has_value());
            EXPECT_EQ(test::localText(*next), c.expected);
        }
    }
}

// The starting time is 16:00:29.999. Cutting the fraction off leaves second 29, so second 30 of
// the same minute is still ahead. Rounding up to 30 and then looking for a strictly later time
// would give 16:01:30.
TEST_F(CronSchedule, FractionOfASecondCountsAsThatSecond) {
    std::string reason;
    auto s = Schedule::parse("30 * * * * *", Dialect::WXwork, reason);
    ASSERT_TRUE(s);
    auto next = s->next(test::localTime("2026-12-17 16:00:29") + std::chrono::milliseconds(999));
    EXPECT_EQ(test::localText(*next), "2026-12-17 16:00:30");
}

// One expression that must not parse, with the complete message expected for it. The text is
// compared as a whole, so a change of wording in the parser has to be repeated here.
struct RefusedCase final {
    Dialect dialect;
    const char* spec;
    const char* reason;
};

TEST_F(CronSchedule, RefusedForms) {
    // The field count is checked before the values, so "@daily" is reported as one field found. A
    // dash always splits a range: "-1" has an empty lower bound, which is why the message quotes
    // an empty value and not -1. The doubled comma in "1,,2" leaves an empty list item in the same
    // way.
    const RefusedCase cases[] = {
        {Dialect::Stock, "", "empty spec string"},
        {Dialect::Report, "   ", "empty spec string"},
        {Dialect::Stock, "0 1 1 *", "expected exactly 5 fields, found 4: \"0 1 1 *\""},
        {Dialect::Stock, "0 1 1 * * *", "expected exactly 5 fields, found 6: \"0 1 1 * * *\""},
        {Dialect::Report, "0 1 1 *", "expected 5 or 6 fields, found 4: \"0 1 1 *\""},
        {Dialect::Report, "0 0 0 * * * *", "expected 5 or 6 fields, found 7: \"0 0 0 * * * *\""},
        {Dialect::WXwork, "0 1 1 * *", "expected exactly 6 fields, found 5: \"0 1 1 * *\""},
        {Dialect::WXwork, "0 0 0 * * * *", "expected exactly 6 fields, found 7: \"0 0 0 * * * *\""},
        {Dialect::Stock, "60 * * * *", "second value 60 out of range 0-59"},
        {Dialect::Stock, "0 60 * * *", "minute value 60 out of range 0-59"},
        {Dialect::Stock, "0 0 24 * *", "hour value 24 out of range 0-23"},
        {Dialect::Stock, "0 0 0 0 *", "day of month value 0 out of range 1-31"},
        {Dialect::Stock, "0 0 0 * 13", "month value 13 out of range 1-12"},
        {Dialect::WXwork, "0 0 0 * * 7", "day of week value 7 out of range 0-6"},
        {Dialect::Stock, "a * * * *", "invalid second value \"a\""},
        {Dialect::Stock, "0 0 0 * JAN", "invalid month value \"JAN\""},
        {Dialect::WXwork, "0 0 0 * * MON", "invalid day of week value \"MON\""},
        {Dialect::Stock, "-1 * * * *", "invalid second value \"\""},
        {Dialect::Stock, "5-1 * * * *", "second range \"5-1\" ends before it begins"},
        {Dialect::Stock, "1-2-3 * * * *", "invalid second range \"1-2-3\""},
        {Dialect::Stock, "1,,2 * * * *", "invalid second value \"\""},
        {Dialect::Stock, "*/0 * * * *", "invalid step \"0\" in second"},
        {Dialect::Stock, "*/x * * * *", "invalid step \"x\" in second"},
        {Dialect::Stock, "*/5/2 * * * *", "too many slashes in second \"*/5/2\""},
        {Dialect::Stock, "@daily", "expected exactly 5 fields, found 1: \"@daily\""},
        {Dialect::Stock, "** * * * *", "invalid second value \"**\""},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.spec);
        // Declared inside the loop so that a message from the previous row cannot satisfy this
        // one.
        std::string reason;
        EXPECT_FALSE(Schedule::parse(c.spec, c.dialect, reason).has_value());
        EXPECT_EQ(reason, c.reason);
    }
}

// A local time that the clock change leaves out must not be moved to a neighbouring hour; that day
// is passed over. Times outside the gap keep firing on the same day.
TEST(CronScheduleZones, DaylightSavingGapIsSkipped) {
    // Central European time: on 2026-03-29 the clocks go from 02:00 straight to 03:00.
    test::useTimeZone("CET-1CEST,M3.5.0,M10.5.0/3");
    std::string reason;
    auto s = Schedule::parse("0 30 2 * * *", Dialect::WXwork, reason);
    ASSERT_TRUE(s);
    // The next 02:30 after this start would fall on 29 March, between 02:00 and 03:00, where no
    // such local time exists. The firing therefore comes on 30 March.
    EXPECT_EQ(test::localText(*s->next(test::localTime("2026-03-28 03:00:00"))),
              "2026-03-30 02:30:00");
    // 01:01 lies before the gap, so the day of the change still has its firing.
    auto daily = Schedule::parse("0 1 1 * *", Dialect::Stock, reason);
    EXPECT_EQ(test::localText(*daily->next(test::localTime("2026-03-28 02:00:00"))),
              "2026-03-29 01:01:00");
    // Only 23 hours pass between these two firings, because the day of the change is an hour
    // short. Adding 24 hours to the last firing would give 02:01.
    EXPECT_EQ(test::localText(*daily->next(test::localTime("2026-03-29 01:01:00"))),
              "2026-03-30 01:01:00");
    // TZ belongs to the whole process, so the zone the fixtures use is put back for whatever runs
    // next.
    test::useTimeZone("CST-8");
}

}  // namespace
}  // namespace eq::jobs::cron
