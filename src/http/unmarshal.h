#pragma once
// Unmarshal: copies loosely typed JSON into a record by key, keys matched without regard to
// case. A record provides `void from_json(const eq::json::Json&, T&)` written with
// eq::http::field(), e.g.
//   friend void from_json(const eq::json::Json& j, Proof& p) {
//       eq::http::field(j, "pastureId", p.pastureId);
//       eq::http::field(j, "date", p.date);
//   }
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "json/json.h"

namespace eq::http {

// The value of `key` in object `obj`: exact key first, else the first key equal without regard
// to ASCII case; nullptr when absent or when obj is not an object.
const json::Json* findKey(const json::Json& obj, std::string_view key);

// Throws nlohmann::json::exception (out_of_range 406) when the floating-point number v, cut
// to its whole part, lies outside [low, highExclusive) or is no finite number.
void checkWholeRange(const json::Json& v, std::string_view key, double low, double highExclusive);

// Reads `key` (case-insensitive) into out when present and not null; throws
// nlohmann::json::exception on a type mismatch (a number into text, ...). A floating-point
// number read into a whole-number field keeps its whole part (2.9 gives 2) and throws when that
// does not fit the field (1e300).
template <class T>
void field(const json::Json& obj, std::string_view key, T& out) {
    const json::Json* v = findKey(obj, key);
    if (v == nullptr || v->is_null()) return;
    if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
        if (v->is_number_float()) {
            checkWholeRange(*v, key, static_cast<double>(std::numeric_limits<T>::min()),
                            static_cast<double>(std::numeric_limits<T>::max()) + 1.0);
        }
    }
    v->get_to(out);
}

// Strict whole-number read of `key` (case-insensitive) when present and not null: only a JSON
// number without a fraction is taken (3 and 3.0 alike); a fraction (0.5), a boolean, a text or
// any other value throws nlohmann::json::exception, where field() would convert the first two
// silently. Records whose peers must not see 0.5 become 0 use this for their whole numbers.
void wholeField(const json::Json& obj, std::string_view key, std::int64_t& out);

// The front end's forms, for records filled from what a client booked: like wholeField, but a
// text holding a whole decimal number ("12", "-3", within the range) is taken as that number;
// like field() into text, but a number is taken as its JSON text ("7", "2.5"). Every other
// mismatch throws as wholeField and field() do.
void frontEndWholeField(const json::Json& obj, std::string_view key, std::int64_t& out);
void frontEndTextField(const json::Json& obj, std::string_view key, std::string& out);

// Decodes into dst. Returns nullopt on success, else "util Unmarshal: <cause>".
template <class T>
std::optional<std::string> Unmarshal(const json::Json& src, T& dst) {
    try {
        if (!src.is_null()) from_json(src, dst);
        return std::nullopt;
    } catch (const std::exception& e) {
        return std::string("util Unmarshal: ") + e.what();
    }
}

// The source as JSON text (a byte list or a text).
template <class T>
std::optional<std::string> Unmarshal(std::string_view text, T& dst) {
    json::Json j;
    try {
        j = json::parse(text);
    } catch (const std::exception& e) {
        return std::string("util Unmarshal: ") + e.what();
    }
    return Unmarshal(j, dst);
}

}  // namespace eq::http
