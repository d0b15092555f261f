/*
 * Turns a cron expression into bit sets, one per field with bit n standing for value n, and
 * searches them for the next matching second. Schedule::parse splits the text at blanks, then at
 * commas, slashes and dashes, and refuses at the first bad piece with a reason. Schedule::next
 * breaks a candidate time into local calendar parts, tests them from month down to second, and on
 * a mismatch jumps to the start of the next such unit and tests again from the month.
 */
#include "jobs/cron/schedule.h"

#include <ctime>
#include <vector>

namespace eq::jobs::cron {
namespace {

struct Bounds final {
    const char* name;
    int min;
    int max;
};

constexpr Bounds kSecond{"second", 0, 59};
constexpr Bounds kMinute{"minute", 0, 59};
constexpr Bounds kHour{"hour", 0, 23};
constexpr Bounds kDayOfMonth{"day of month", 1, 31};
constexpr Bounds kMonth{"month", 1, 12};
constexpr Bounds kDayOfWeek{"day of week", 0, 6};

constexpr std::uint64_t bit(int n) {
    return std::uint64_t{1} << n;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        // An empty text or a doubled separator gives an empty part: "1,,2" becomes "1", "", "2",
        // and number() then refuses the empty one.
        std::size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

std::vector<std::string_view> fields(std::string_view spec) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < spec.size()) {
        while (i < spec.size() && (spec[i] == ' ' || spec[i] == '\t')) ++i;
        std::size_t start = i;
        while (i < spec.size() && spec[i] != ' ' && spec[i] != '\t') ++i;
        if (i > start) out.push_back(spec.substr(start, i - start));
    }
    return out;
}

// A plain decimal number within the field's bounds.
bool number(std::string_view text, const Bounds& b, int& value, std::string& reason) {
    // Four digits at most keep v at 9999 or less, so the sum below can't overflow; value is set
    // only on success.
    if (text.empty() || text.size() > 4) {
        reason = std::string("invalid ") + b.name + " value \"" + std::string(text) + "\"";
        return false;
    }
    int v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            reason = std::string("invalid ") + b.name + " value \"" + std::string(text) + "\"";
            return false;
        }
        v = v * 10 + (c - '0');
    }
    if (v < b.min || v > b.max) {
        reason = std::string(b.name) + " value " + std::to_string(v) + " out of range " +
                 std::to_string(b.min) + "-" + std::to_string(b.max);
        return false;
    }
    value = v;
    return true;
}

// One field into a bit set; `any` tells whether it started with "*" (for the day rule).
bool parseField(std::string_view text, const Bounds& b, std::uint64_t& bits, bool& any,
                std::string& reason) {
    bits = 0;
    any = !text.empty() && text.front() == '*';
    for (std::string_view item : split(text, ',')) {
        std::vector<std::string_view> stepParts = split(item, '/');
        if (stepParts.size() > 2) {
            reason =
                std::string("too many slashes in ") + b.name + " \"" + std::string(item) + "\"";
            return false;
        }
        std::string_view range = stepParts[0];
        int low = 0, high = 0, step = 1;
        if (range == "*") {
            low = b.min;
            high = b.max;
        } else {
            std::vector<std::string_view> ends = split(range, '-');
            if (ends.size() > 2) {
                reason = std::string("invalid ") + b.name + " range \"" + std::string(range) + "\"";
                return false;
            }
            if (!number(ends[0], b, low, reason)) return false;
            high = low;
            if (ends.size() == 2) {
                if (!number(ends[1], b, high, reason)) return false;
                if (high < low) {
                    reason = std::string(b.name) + " range \"" + std::string(range) +
                             "\" ends before it begins";
                    return false;
                }
            } else if (stepParts.size() == 2) {
                high = b.max;  // "a/n": from a to the end of the field
            }
        }
        if (stepParts.size() == 2) {
            // The step may be as large as the field's count of values, 60 for minutes, which
            // leaves just the first value; 0 is refused, as the loop below would never end.
            Bounds stepBounds{"step", 1, b.max - b.min + 1};
            std::string stepReason;
            if (!number(stepParts[1], stepBounds, step, stepReason)) {
                reason =
                    std::string("invalid step \"") + std::string(stepParts[1]) + "\" in " + b.name;
                return false;
            }
        }
        for (int v = low; v <= high; v += step) bits |= bit(v);
    }
    return true;
}

std::tm local(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

// Local midnight of the given (possibly unnormalised) date.
std::time_t midnight(int year, int month, int day) {
    // year counts from 1900 and month from 0, as in std::tm; mktime carries any excess over, so
    // day 32 of January becomes 1 February.
    std::tm tm{};
    tm.tm_year = year;
    tm.tm_mon = month;
    tm.tm_mday = day;
    // -1 makes mktime work out for itself whether daylight-saving time holds then.
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

}  // namespace

std::optional<Schedule> Schedule::parse(std::string_view spec, Dialect dialect,
                                        std::string& reason) {
    std::vector<std::string_view> f = fields(spec);
    if (f.empty()) {
        reason = "empty spec string";
        return std::nullopt;
    }
    const std::size_t count = f.size();
    const bool accepted = dialect == Dialect::Stock    ? count == 5
                          : dialect == Dialect::Report ? (count == 5 || count == 6)
                                                       : count == 6;
    if (!accepted) {
        const char* expected = dialect == Dialect::Stock    ? "exactly 5"
                               : dialect == Dialect::Report ? "5 or 6"
                                                            : "exactly 6";
        reason = std::string("expected ") + expected + " fields, found " + std::to_string(count) +
                 ": \"" + std::string(spec) + "\"";
        return std::nullopt;
    }
    Schedule s;
    bool unused = false;
    // Evaluation stops at the first refused field, whose reason stays in place. Only the day
    // fields keep their "*" flag, as dayMatches() needs no other.
    if (!parseField(f[0], kSecond, s.second_, unused, reason) ||
        !parseField(f[1], kMinute, s.minute_, unused, reason) ||
        !parseField(f[2], kHour, s.hour_, unused, reason) ||
        !parseField(f[3], kDayOfMonth, s.dayOfMonth_, s.anyDayOfMonth_, reason) ||
        !parseField(f[4], kMonth, s.month_, unused, reason)) {
        return std::nullopt;
    }
    if (count == 6) {
        if (!parseField(f[5], kDayOfWeek, s.dayOfWeek_, s.anyDayOfWeek_, reason)) {
            return std::nullopt;
        }
    } else {
        // Bits 0 to 6: every weekday matches, so the day of month alone decides.
        s.dayOfWeek_ = 0x7f;
        s.anyDayOfWeek_ = true;
    }
    return s;
}

bool Schedule::dayMatches(int dayOfMonth, int dayOfWeek) const {
    const bool dom = (dayOfMonth_ & bit(dayOfMonth)) != 0;
    const bool dow = (dayOfWeek_ & bit(dayOfWeek)) != 0;
    if (anyDayOfMonth_ || anyDayOfWeek_) return dom && dow;
    return dom || dow;
}

std::optional<TimePoint> Schedule::next(TimePoint after) const {
    using namespace std::chrono;
    // The fraction is dropped and one second added, so the result is later than `after` even when
    // that itself matches: 12:00:00.5 starts the search at 12:00:01.
    std::time_t t = system_clock::to_time_t(floor<seconds>(after)) + 1;
    const int lastYear = local(t).tm_year + 5;
    // Days and months move by local calendar dates; hours, minutes and seconds by absolute
    // seconds, so a daylight-saving change neither skips nor repeats the search.
    for (int guard = 0; guard < 1'000'000; ++guard) {
        std::tm tm = local(t);
        if (tm.tm_year > lastYear) return std::nullopt;
        if ((month_ & bit(tm.tm_mon + 1)) == 0) {
            // tm_mon + 1 is the next month in mktime's count; after December it is 12, which
            // becomes January of the next year.
            t = midnight(tm.tm_year, tm.tm_mon + 1, 1);
            continue;
        }
        if (!dayMatches(tm.tm_mday, tm.tm_wday)) {
            t = midnight(tm.tm_year, tm.tm_mon, tm.tm_mday + 1);
            continue;
        }
        if ((hour_ & bit(tm.tm_hour)) == 0) {
            // To the next full hour: at 10:20:30 this adds 3600 - 1200 - 30 = 2370 seconds, giving
            // 11:00:00. That may cross midnight, hence the fresh check of month and day.
            t += 3600 - tm.tm_min * 60 - tm.tm_sec;
            continue;
        }
        if ((minute_ & bit(tm.tm_min)) == 0) {
            t += 60 - tm.tm_sec;
            continue;
        }
        if ((second_ & bit(tm.tm_sec)) == 0) {
            t += 1;
            continue;
        }
        // For "0 1 1 * *" from 14:30:01 the steps run hour by hour to 00:00:00 and 01:00:00, then
        // by a minute to 01:01:00, which matches.
        return system_clock::from_time_t(t);
    }
    return std::nullopt;
}

}  // namespace eq::jobs::cron
