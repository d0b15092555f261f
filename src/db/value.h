#pragma once
// One value as it comes from MySQL or goes to it as an argument.
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "json/json.h"

namespace eq::db {

// A point in time as civil fields in a zone with a fixed offset.
struct DateTime final {
    int year = 1, month = 1, day = 1, hour = 0, minute = 0, second = 0;
    int nanos = 0;
    int offsetSeconds = 0;     // east of UTC
    std::string zone = "UTC";  // abbreviation ("CST"); "UTC" with offset 0 renders "Z"

    // Civil time in the process's local time zone (offset and abbreviation looked up).
    static DateTime local(int year, int month, int day, int hour, int minute, int second,
                          int nanos = 0);
    static DateTime utc(int year, int month, int day, int hour, int minute, int second,
                        int nanos = 0);
    bool isZero() const;  // 0001-01-01 00:00:00 UTC, what a zero date reads as

    // 2023-05-01T08:30:00+08:00, up to nine fraction digits without trailing zeros, "Z" for UTC.
    std::string rfc3339() const;
    // 2023-05-01 08:30:00 +0800 CST (fraction only when not zero): the workbook cell text.
    std::string display() const;
    // 2023-05-01 08:30:00 (for binding and SQL texts).
    std::string sqlText() const;

    bool operator==(const DateTime&) const = default;
};

class Value final {
public:
    enum class Kind { Null, Int, UInt, Float, Double, Bool, Text, Time };

    Value() = default;
    Value(std::nullptr_t) {}
    template <std::integral T>
    Value(T v) {
        if constexpr (std::same_as<T, bool>)
            v_ = v;
        else if constexpr (std::is_signed_v<T>)
            v_ = static_cast<std::int64_t>(v);
        else
            v_ = static_cast<std::uint64_t>(v);
    }
    Value(float v) : v_(v) {}
    Value(double v) : v_(v) {}
    Value(std::string v) : v_(std::move(v)) {}
    Value(std::string_view v) : v_(std::string(v)) {}
    Value(const char* v) : v_(std::string(v)) {}
    Value(DateTime v) : v_(std::move(v)) {}

    Kind kind() const { return static_cast<Kind>(v_.index()); }
    bool isNull() const { return kind() == Kind::Null; }

    // Unchecked accessors (std::bad_variant_access on the wrong kind).
    std::int64_t asInt() const { return std::get<std::int64_t>(v_); }
    std::uint64_t asUInt() const { return std::get<std::uint64_t>(v_); }
    float asFloat() const { return std::get<float>(v_); }
    double asDouble() const { return std::get<double>(v_); }
    bool asBool() const { return std::get<bool>(v_); }
    const std::string& text() const { return std::get<std::string>(v_); }
    std::string takeText() && { return std::move(std::get<std::string>(v_)); }
    const DateTime& time() const { return std::get<DateTime>(v_); }

    // An integer from Int, UInt within range, Bool, or a decimal text; nullopt otherwise.
    std::optional<std::int64_t> toInt64() const;
    // The full text form: NULL "", integers decimal, floats shortest plain decimal (a float is
    // widened to double first), text itself (one zero byte gives "0"), times RFC 3339.
    std::string toText() const;
    // The default text form of the workbook cells: NULL "", floats shortest %g-like
    // (1.23456789e+06), float keeps single precision, times display().
    std::string cellText() const;

    bool operator==(const Value&) const = default;

private:
    std::variant<std::monostate, std::int64_t, std::uint64_t, float, double, bool, std::string,
                 DateTime>
        v_;
};

// JSON of one value: null, number (float in its single-precision shortest form), string, bool,
// RFC 3339 text for times.
json::Json toJson(const Value& v);

}  // namespace eq::db
