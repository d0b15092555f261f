#pragma once
// Local times as text for the cron tests ("YYYY-MM-DD hh:mm:ss"), in the zone that TZ names.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "jobs/cron/schedule.h"

namespace eq::jobs::cron::test {

inline void useTimeZone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
}

inline TimePoint localTime(const char* text) {
    std::tm tm{};
    std::sscanf(text, "%d-%d-%d %d:%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                &tm.tm_min, &tm.tm_sec);
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

inline std::string localText(TimePoint t) {
    std::time_t tt = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    localtime_r(&tt, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

}  // namespace eq::jobs::cron::test
