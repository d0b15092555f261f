/*
 * Turns text into times and back in two separate ways. ParseDate checks a calendar date by hand
 * and reads it in local time; a bad date runs on to a common tail that fills and prints the error.
 * The HTTP header functions work in UTC, and httpDateNow keeps httpDate's last text per thread.
 */
#include "http/date.h"

#include <cctype>
#include <ctime>

#include "log/log.h"

namespace eq::http {

namespace {
bool digits(std::string_view s) {
    for (char c : s) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    }
    return !s.empty();
}
bool leap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}
}  // namespace

ParsedDate ParseDate(std::string_view text) {
    std::string s(text);
    // "20240229" becomes "2024-02-29", so one check covers both forms. "2024-1-1" is also 8 bytes
    // long: it becomes "2024--1--1" and fails the digit test.
    if (s.size() == 8) s = s.substr(0, 4) + "-" + s.substr(4, 2) + "-" + s.substr(6, 2);
    ParsedDate out;
    std::string cause;
    if (s.size() != 10 || s[4] != '-' || s[7] != '-' || !digits(s.substr(0, 4)) ||
        !digits(s.substr(5, 2)) || !digits(s.substr(8, 2))) {
        cause = "cannot parse \"" + s + "\" as \"YYYY-MM-DD\"";
    } else {
        int y = std::stoi(s.substr(0, 4));
        int m = std::stoi(s.substr(5, 2));
        int d = std::stoi(s.substr(8, 2));
        static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        // Tested first because days[m - 1] below needs m in 1 to 12.
        if (m < 1 || m > 12) {
            cause = "month out of range";
        } else if (d < 1 || d > days[m - 1] + (m == 2 && leap(y) ? 1 : 0)) {
            cause = "day out of range";
        } else {
            std::tm tm{};
            tm.tm_year = y - 1900;
            tm.tm_mon = m - 1;
            tm.tm_mday = d;
            // Lets mktime work out daylight saving for that day; a fixed 0 could move midnight by
            // an hour.
            tm.tm_isdst = -1;
            std::time_t t = std::mktime(&tm);
            out.time = std::chrono::system_clock::from_time_t(t);
            out.year = y;
            out.month = m;
            out.day = d;
            return out;
        }
    }
    out.error = "util ParseDate " + s + ": " + cause;
    console::line(*out.error);
    return out;
}

std::string httpDate(std::time_t t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return buf;
}

std::string httpDateNow() {
    // Formatted once a second per thread rather than once per answer.
    thread_local std::time_t last = -1;
    thread_local std::string text;
    const std::time_t now = std::time(nullptr);
    if (now != last) {
        text = httpDate(now);
        last = now;
    }
    return text;
}

std::optional<std::time_t> parseHttpDate(const std::string& text) {
    std::tm tm{};
    const char* end = strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
    if (end == nullptr || *end != '\0') return std::nullopt;
    // timegm reads the fields as UTC, where mktime would apply the local zone.
    return timegm(&tm);
}

}  // namespace eq::http
