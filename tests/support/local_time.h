#pragma once
// A fixed local time for the injected clocks of the tests (they run with TZ=Asia/Shanghai), so
// that no test depends on the day it runs: midnight and a month's end are chosen, not met.
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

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

// A point in time given in UTC, for cases whose UTC date is not the local one (16:30 UTC on
// 17 December is already 18 December in Asia/Shanghai).
inline std::chrono::system_clock::time_point utcTime(int year, int month, int day, int hour = 0,
                                                     int minute = 0, int second = 0) {
    using namespace std::chrono;
    return sys_days{std::chrono::year{year} / month / day} + hours{hour} + minutes{minute} +
           seconds{second};
}

// The process's zone (TZ) for the life of the object; the earlier value is put back after it.
class ScopedTimeZone final {
public:
    explicit ScopedTimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ScopedTimeZone() {
        if (old_) {
            ::setenv("TZ", old_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    std::optional<std::string> old_;
};

// Today's local date in a strftime layout ("%Y-%m-%d"), for answers that carry the service's
// own today and are compared within one test.
inline std::string localDateToday(const char* layout) {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, layout, &tm);
    return buf;
}

}  // namespace eq::test
