/*
 * Converts database values to integers, text and JSON. Value's converters switch on the kind held
 * in its variant and hand times to DateTime, whose text forms differ by use: rfc3339 for JSON and
 * plain text, display for workbook cells, sqlText for SQL. DateTime::local gets its offset through
 * a cache that each thread has for itself, so it needs no lock. Floating-point numbers go through
 * std::to_chars, which gives the shortest digits that read back the same.
 */
#include "db/value.h"

#include <charconv>
#include <cstdio>
#include <ctime>
#include <vector>

namespace eq::db {
namespace {

struct ZoneInfo final {
    int offset = 0;
    std::string abbrev;
};

// Offset and abbreviation of the local zone at a civil time; cached per hour and thread in a
// small direct-mapped table (the rows of one page scatter over many dates).
ZoneInfo localZone(int year, int month, int day, int hour) {
    struct Slot {
        long long key = -1;
        ZoneInfo zone;
    };
    constexpr std::size_t kSlots = 4096;
    thread_local std::vector<Slot> cache(kSlots);
    // The decimal fields sit side by side: 2023-05-01 at 08 hours gives 2023050108.
    long long key = ((static_cast<long long>(year) * 100 + month) * 100 + day) * 100 + hour;
    // Unsigned arithmetic wraps where a signed product could overflow. The multiplier is odd, so
    // keys that differ in their low 12 bits get different slots and neighbouring hours do not
    // evict each other. Other keys may share a slot; the comparison of the full key below keeps
    // them apart.
    Slot& slot = cache[(static_cast<unsigned long long>(key) * 2654435761ULL) % kSlots];
    if (slot.key == key) return slot.zone;
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    // One lookup at half past stands for the whole hour, since minutes are not part of the key. A
    // clock change inside an hour is therefore not resolved.
    tm.tm_min = 30;
    // A negative value lets mktime work out whether daylight saving time applies.
    tm.tm_isdst = -1;
    std::time_t t = std::mktime(&tm);
    std::tm out{};
    ZoneInfo z;
    if (t != static_cast<std::time_t>(-1) || tm.tm_year == year - 1900) {
        localtime_r(&t, &out);
        z.offset = static_cast<int>(out.tm_gmtoff);
        z.abbrev = out.tm_zone ? out.tm_zone : "";
    }
    slot.key = key;
    slot.zone = z;
    return z;
}

// Writes nine padded digits and then drops trailing zeros: 120000000 gives .12 and 5000 gives
// .000005. The early return for 0 matters, because the loop relies on a non-zero digit to stop
// before the point.
void appendFraction(std::string& out, int nanos) {
    if (nanos == 0) return;
    char buf[16];
    std::snprintf(buf, sizeof buf, ".%09d", nanos);
    std::string f(buf);
    while (f.back() == '0') f.pop_back();
    out += f;
}

// The default text form of a floating-point number in the workbook cells: the shortest digits
// that read back the same; exponent form (at least two exponent digits) when the decimal
// exponent is below -4 or at least 6, so 1234567.89 gives 1.23456789e+06 and 0.00001 1e-05.
template <class F>
std::string shortestG(F v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string sci(buf, r.ptr);
    int exp = std::atoi(sci.c_str() + sci.find('e') + 1);
    // 123456 has exponent 5 and stays 123456, while 1000000 has exponent 6 and gives 1e+06.
    if (exp < -4 || exp >= 6) return sci;
    // Only exponents from -4 to 5 get here, so the fixed form easily fits the small buffer.
    r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return std::string(buf, r.ptr);
}

std::string plainShortest(double v) {
    // There is no exponent form here: 1e308 takes 309 digits and 5e-324 takes 326 characters,
    // hence the larger buffer.
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return std::string(buf, r.ptr);
}

}  // namespace

DateTime DateTime::local(int year, int month, int day, int hour, int minute, int second,
                         int nanos) {
    DateTime d{year, month, day, hour, minute, second, nanos, 0, "UTC"};
    ZoneInfo z = localZone(year, month, day, hour);
    d.offsetSeconds = z.offset;
    // The abbreviation can be empty when the system has none; display() then prints the offset in
    // its place.
    d.zone = z.abbrev;
    return d;
}

DateTime DateTime::utc(int year, int month, int day, int hour, int minute, int second, int nanos) {
    return DateTime{year, month, day, hour, minute, second, nanos, 0, "UTC"};
}

// Offset and zone name take part in the comparison, so the same civil time in another zone is not
// zero.
bool DateTime::isZero() const {
    return *this == DateTime{};
}

namespace {

// `width` decimal digits of `v` (0 <= v < 10^width) at `at`.
void putDigits(char* at, int v, int width) {
    // Fills from the right, so 5 at width 2 becomes 05. Digits beyond the width would be dropped,
    // which is why rfc3339() checks the ranges first.
    for (int i = width - 1; i >= 0; --i) {
        at[i] = static_cast<char>('0' + v % 10);
        v /= 10;
    }
}

}  // namespace

std::string DateTime::rfc3339() const {
    // Fields that do not fit their fixed width take the snprintf path, which can widen: year 12345
    // keeps its five digits.
    const bool plain = year >= 0 && year <= 9999 && month >= 0 && month <= 99 && day >= 0 &&
                       day <= 99 && hour >= 0 && hour <= 99 && minute >= 0 && minute <= 99 &&
                       second >= 0 && second <= 99;
    std::string out;
    if (plain) {
        // Every cell of a time column goes through here: the digits are put in place.
        char buf[19] = {'0', '0', '0', '0', '-', '0', '0', '-', '0', '0',
                        'T', '0', '0', ':', '0', '0', ':', '0', '0'};
        putDigits(buf, year, 4);
        putDigits(buf + 5, month, 2);
        putDigits(buf + 8, day, 2);
        putDigits(buf + 11, hour, 2);
        putDigits(buf + 14, minute, 2);
        putDigits(buf + 17, second, 2);
        // The extra 16 are ten characters for the longest fraction and six for the offset, so the
        // usual result needs no second allocation.
        out.reserve(sizeof buf + 16);
        out.assign(buf, sizeof buf);
    } else {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", year, month, day, hour,
                      minute, second);
        out = buf;
    }
    appendFraction(out, nanos);
    // Only the offset decides: a zone named GMT with offset 0 is written as Z too.
    if (offsetSeconds == 0) {
        out += "Z";
        return out;
    }
    // Splitting the absolute value keeps the sign out of the minutes: -12600 gives 3 hours and 210
    // % 60 = 30 minutes, so -03:30.
    const int off = offsetSeconds < 0 ? -offsetSeconds : offsetSeconds;
    if (off / 3600 <= 99) {
        char zone[6] = {offsetSeconds < 0 ? '-' : '+', '0', '0', ':', '0', '0'};
        putDigits(zone + 1, off / 3600, 2);
        putDigits(zone + 4, off / 60 % 60, 2);
        out.append(zone, sizeof zone);
    } else {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%c%02d:%02d", offsetSeconds < 0 ? '-' : '+', off / 3600,
                      off / 60 % 60);
        out += buf;
    }
    return out;
}

std::string DateTime::display() const {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute,
                  second);
    std::string out(buf);
    appendFraction(out, nanos);
    int off = offsetSeconds < 0 ? -offsetSeconds : offsetSeconds;
    std::snprintf(buf, sizeof buf, " %c%02d%02d ", offsetSeconds < 0 ? '-' : '+', off / 3600,
                  off / 60 % 60);
    out += buf;
    if (!zone.empty()) {
        out += zone;
    } else {
        std::snprintf(buf, sizeof buf, "%c%02d%02d", offsetSeconds < 0 ? '-' : '+', off / 3600,
                      off / 60 % 60);
        out += buf;
    }
    return out;
}

std::string DateTime::sqlText() const {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute,
                  second);
    std::string out(buf);
    if (nanos != 0) {
        // Microseconds are cut, not rounded: 1500 nanoseconds give .000001. The zone is left out,
        // so the text holds the civil time alone.
        std::snprintf(buf, sizeof buf, ".%06d", nanos / 1000);
        out += buf;
    }
    return out;
}

std::optional<std::int64_t> Value::toInt64() const {
    switch (kind()) {
        case Kind::Int:
            return asInt();
        case Kind::UInt:
            // A larger value would turn negative in the cast.
            if (asUInt() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
            return static_cast<std::int64_t>(asUInt());
        case Kind::Bool:
            return asBool() ? 1 : 0;
        case Kind::Text: {
            const std::string& s = text();
            std::int64_t v = 0;
            const char* b = s.data();
            const char* e = b + s.size();
            // std::from_chars does not accept a leading plus sign.
            if (b != e && *b == '+') ++b;
            auto r = std::from_chars(b, e, v);
            // The whole text must be one number in range: an empty text, "12a" and " 5" all give
            // nullopt.
            if (r.ec != std::errc() || r.ptr != e || b == e) return std::nullopt;
            return v;
        }
        default:
            return std::nullopt;
    }
}

std::string Value::toText() const {
    switch (kind()) {
        case Kind::Null:
            return "";
        case Kind::Int:
            return std::to_string(asInt());
        case Kind::UInt:
            return std::to_string(asUInt());
        case Kind::Float:
            // Widening shows the single-precision error: 0.1f gives 0.10000000149011612 here, but
            // 0.1 in cellText() and toJson().
            return plainShortest(static_cast<double>(asFloat()));
        case Kind::Double:
            return plainShortest(asDouble());
        case Kind::Bool:
            return asBool() ? "true" : "false";
        case Kind::Text:
            if (text().size() == 1 && text()[0] == '\0') return "0";
            return text();
        case Kind::Time:
            return time().rfc3339();
    }
    return "";
}

std::string Value::cellText() const {
    switch (kind()) {
        case Kind::Null:
            return "";
        case Kind::Float:
            return shortestG(asFloat());
        case Kind::Double:
            return shortestG(asDouble());
        case Kind::Text:
            return text();
        case Kind::Time:
            return time().display();
        // Integers and booleans read the same in both forms.
        default:
            return toText();
    }
}

json::Json toJson(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::Null:
            return nullptr;
        case Value::Kind::Int:
            return v.asInt();
        case Value::Kind::UInt:
            return v.asUInt();
        case Value::Kind::Float: {
            // The single-precision number's own shortest digits (0.1f writes 0.1).
            char buf[64];
            auto r = std::to_chars(buf, buf + sizeof buf, v.asFloat());
            double d = 0;
            std::from_chars(buf, r.ptr, d);
            return d;
        }
        case Value::Kind::Double:
            return v.asDouble();
        case Value::Kind::Bool:
            return v.asBool();
        case Value::Kind::Text:
            return v.text();
        case Value::Kind::Time:
            return v.time().rfc3339();
    }
    return nullptr;
}

}  // namespace eq::db
