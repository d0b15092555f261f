/*
 * Formats a broken-down time after a layout written as a sample date, in which pieces such as
 * "2006", "01" or "15" stand for the year, month or hour. formatTimeLayout() consumes the layout
 * from the left, replacing the first token that matches and copying other characters unchanged.
 * The fields of tm are used as given, so it must be a filled-in, normalized time such as
 * localtime_r produces.
 */
#include "log/time_layout.h"

#include <array>
#include <cstdio>
#include <cstdlib>

namespace eq::logging {
namespace {

// Indexed directly by tm_mon, which must be 0..11. The short names are the first three letters.
constexpr std::array<const char*, 12> kMonths = {"January",   "February", "March",    "April",
                                                 "May",       "June",     "July",     "August",
                                                 "September", "October",  "November", "December"};
// Starts with Sunday because tm_wday counts from Sunday as 0.
constexpr std::array<const char*, 7> kDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                              "Thursday", "Friday", "Saturday"};

// width is a minimum: a longer number is not cut.
std::string pad(int v, int width, char fill = '0') {
    std::string s = std::to_string(v);
    while (static_cast<int>(s.size()) < width) s.insert(s.begin(), fill);
    return s;
}

std::string zone(const std::tm& tm, bool colon, bool hoursOnly) {
    long off = tm.tm_gmtoff;
    // The sign is taken before labs(), so the divisions below work on a positive number. An offset
    // of -12600 seconds gives "-03:30", and one of -1800 keeps its minus as "-00:30".
    const char sign = off < 0 ? '-' : '+';
    off = std::labs(off);
    std::string s(1, sign);
    s += pad(static_cast<int>(off / 3600), 2);
    if (hoursOnly) return s;
    if (colon) s += ':';
    s += pad(static_cast<int>(off % 3600 / 60), 2);
    return s;
}

}  // namespace

std::string formatTimeLayout(std::string_view layout, const std::tm& tm) {
    std::string out;
    // Hours 0 and 12 both show as 12; 13 shows as 1.
    const int hour12 = tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12;
    while (!layout.empty()) {
        // Consumes the token only on a match, so a failed test leaves the layout for the next one.
        // substr() stops at the end of the layout, where a shorter rest compares unequal.
        const auto take = [&](std::string_view token) {
            if (layout.substr(0, token.size()) != token) return false;
            layout.remove_prefix(token.size());
            return true;
        };
        // Longer tokens are tested before their own prefixes: "January" before "Jan", "-07:00"
        // before "-07", "2006" before "2", "15" before "1". In the other order "2006" would print
        // the day followed by "006". For 17 December 2026, "20060102" gives "20261217".
        if (take("January")) {
            out += kMonths[tm.tm_mon];
        } else if (take("Jan")) {
            out += std::string_view(kMonths[tm.tm_mon]).substr(0, 3);
        } else if (take("Monday")) {
            out += kDays[tm.tm_wday];
        } else if (take("Mon")) {
            out += std::string_view(kDays[tm.tm_wday]).substr(0, 3);
        } else if (take("MST")) {
            out += tm.tm_zone ? tm.tm_zone : "";
        } else if (take("2006")) {
            out += pad(tm.tm_year + 1900, 4);
        } else if (take("-07:00")) {
            out += zone(tm, true, false);
        } else if (take("-0700")) {
            out += zone(tm, false, false);
        } else if (take("-07")) {
            out += zone(tm, false, true);
        } else if (take("002")) {
            // tm_yday counts from 0, so 1 January is "001".
            out += pad(tm.tm_yday + 1, 3);
        } else if (take("01")) {
            out += pad(tm.tm_mon + 1, 2);
        } else if (take("02")) {
            out += pad(tm.tm_mday, 2);
        } else if (take("03")) {
            out += pad(hour12, 2);
        } else if (take("04")) {
            out += pad(tm.tm_min, 2);
        } else if (take("05")) {
            out += pad(tm.tm_sec, 2);
        } else if (take("06")) {
            out += pad((tm.tm_year + 1900) % 100, 2);
        } else if (take("15")) {
            out += pad(tm.tm_hour, 2);
        } else if (take("_2")) {
            // Pads with a blank instead of a zero: day 5 gives " 5".
            out += pad(tm.tm_mday, 2, ' ');
        } else if (take("1")) {
            // The single digits 1 to 5 are tokens wherever they stand, so a layout cannot carry
            // them as literal text.
            out += std::to_string(tm.tm_mon + 1);
        } else if (take("2")) {
            out += std::to_string(tm.tm_mday);
        } else if (take("3")) {
            out += std::to_string(hour12);
        } else if (take("4")) {
            out += std::to_string(tm.tm_min);
        } else if (take("5")) {
            out += std::to_string(tm.tm_sec);
        } else if (take("PM")) {
            out += tm.tm_hour >= 12 ? "PM" : "AM";
        } else if (take("pm")) {
            out += tm.tm_hour >= 12 ? "pm" : "am";
        } else {
            // Taking one character at a time guarantees that the loop ends and lets a token begin
            // right after literal text.
            out += layout.front();
            layout.remove_prefix(1);
        }
    }
    return out;
}

}  // namespace eq::logging
