// "Today" of the charts is the local calendar date, not the UTC one: in Asia/Shanghai the two
// differ every day between 00:00 and 08:00, so the cases choose such a moment instead of waiting
// for one.
#include "views/clock.h"

#include <gtest/gtest.h>

#include "support/local_time.h"

namespace eq::views {
namespace {

TEST(Clock, TodayIsTheLocalCalendarDate) {
    const test::ScopedTimeZone zone("Asia/Shanghai");
    const struct {
        std::chrono::system_clock::time_point at;
        const char* want;
    } cases[] = {
        {test::utcTime(2026, 12, 17, 16, 30), "2026-12-18"},      // 00:30 local, the next day
        {test::utcTime(2026, 12, 17, 15, 59, 59), "2026-12-17"},  // 23:59:59 local
        {test::utcTime(2026, 12, 31, 16, 0), "2027-01-01"},       // a new year locally first
        {test::utcTime(2028, 2, 28, 20, 0), "2028-02-29"},        // into a leap day
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dayText(localDate(c.at)), c.want) << c.want;
    }
}

}  // namespace
}  // namespace eq::views
