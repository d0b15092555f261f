#pragma once
// A fixed local time for the injected clocks of the tests (they run with TZ=Asia/Shanghai), so
// that no test depends on the day it runs: midnight and a month's end are chosen, not met.
#include <ctime>

namespace eq::test {

inline std::time_t localTimeOf(int year, int month, int day, int hour = 0, int minute = 0,
                               int second = 0) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

}  // namespace eq::test
