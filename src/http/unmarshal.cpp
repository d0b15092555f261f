/*
 * Reads single members of a JSON object into C++ values, with keys matched in any letter case. The
 * strict reader takes whole numbers only and throws the JSON library's own exceptions on a wrong
 * type or range. The two front-end readers are more lenient: each handles the one extra form it
 * accepts (digits in a string, or a number for a text) and hands everything else to the strict
 * reader.
 */
#include "http/unmarshal.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>

namespace eq::http {

const json::Json* findKey(const json::Json& obj, std::string_view key) {
    if (!obj.is_object()) return nullptr;
    // An exact match wins over one that differs in case; failing that, the first match in the
    // object's iteration order is taken.
    if (auto it = obj.find(std::string(key)); it != obj.end()) return &*it;
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        const std::string& k = it.key();
        if (k.size() == key.size() &&
            std::equal(k.begin(), k.end(), key.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) ==
                       std::tolower(static_cast<unsigned char>(b));
            })) {
            return &*it;
        }
    }
    return nullptr;
}

// Tests the value after cutting its fraction: with low 0 and highExclusive 256, 255.9 passes as
// 255 and 256 throws. The upper bound is exclusive because a limit such as 2^63 is exact as a
// double, while 2^63 - 1 is not.
void checkWholeRange(const json::Json& v, std::string_view key, double low, double highExclusive) {
    const double whole = std::trunc(v.get<double>());
    // The comparisons keep NaN out as well.
    if (whole >= low && whole < highExclusive) return;
    throw json::Json::out_of_range::create(
        406, "number " + v.dump() + " overflows the field \"" + std::string(key) + "\"", &v);
}

void wholeField(const json::Json& obj, std::string_view key, std::int64_t& out) {
    const json::Json* v = findKey(obj, key);
    // An absent key or a null leaves out as it was, so the caller's default stands.
    if (v == nullptr || v->is_null()) return;
    if (v->is_number_integer()) {
        // Without this test a value above INT64_MAX would turn negative in the conversion below.
        if (v->is_number_unsigned() && v->get<std::uint64_t>() > INT64_MAX) {
            throw json::Json::out_of_range::create(
                406, "number " + v->dump() + " overflows a whole-number field", v);
        }
        out = v->get<std::int64_t>();
        return;
    }
    if (v->is_number_float()) {
        // A number written as 3.0 or 1e3 arrives as a float and is accepted; 3.5 is refused. The
        // range must be tested before the cast, which is undefined for a double outside it.
        const double d = v->get<double>();
        // 2^63 is the first double beyond the range; the comparison keeps NaN out as well.
        if (std::trunc(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
            out = static_cast<std::int64_t>(d);
            return;
        }
        throw json::Json::type_error::create(
            302, "number " + v->dump() + " is not a whole number for \"" + std::string(key) + "\"",
            v);
    }
    throw json::Json::type_error::create(302,
                                         std::string("type must be a whole number, but is ") +
                                             v->type_name() + " for \"" + std::string(key) + "\"",
                                         v);
}

void frontEndWholeField(const json::Json& obj, std::string_view key, std::int64_t& out) {
    const json::Json* v = findKey(obj, key);
    if (v != nullptr && v->is_string()) {
        const std::string& text = v->get_ref<const std::string&>();
        const char* first = text.data();
        const char* last = first + text.size();
        std::int64_t number = 0;
        // Digits with an optional minus only: no blanks, no plus, no fraction, no exponent.
        const bool digits = !text.empty() && text != "-" &&
                            std::all_of(text.begin() + (text.front() == '-' ? 1 : 0), text.end(),
                                        [](char c) { return c >= '0' && c <= '9'; });
        if (digits) {
            const auto [end, ec] = std::from_chars(first, last, number);
            // Digits beyond the 64-bit range, such as "9223372036854775808", fail here and fall
            // through to wholeField, which refuses them as a string.
            if (ec == std::errc{} && end == last) {
                out = number;
                return;
            }
        }
    }
    wholeField(obj, key, out);
}

void frontEndTextField(const json::Json& obj, std::string_view key, std::string& out) {
    const json::Json* v = findKey(obj, key);
    if (v != nullptr && v->is_number()) {
        // The number becomes its JSON text, so 12 gives "12".
        out = v->dump();
        return;
    }
    field(obj, key, out);
}

}  // namespace eq::http
