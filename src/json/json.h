#pragma once
// The one JSON writer of the service. Every answer and every row goes through dump():
//  - invalid UTF-8 is replaced by U+FFFD (one per bad byte) instead of throwing;
//  - keys keep their insertion order (ordered_json);
//  - numbers in their shortest exact form: integers (also beyond 2^53) exactly, floating-point
//    numbers as the fewest digits that read back the same, 5.0 as 5, exponents only below
//    1e-6 or from 1e21 (1e-7, 1e+21);
//  - compact, no blanks; htmlSafe writes "<", ">" and "&" as \u003c, \u003e and \u0026.
#include <nlohmann/json.hpp>
#include <string>

namespace eq::json {

using Json = nlohmann::ordered_json;

std::string dump(const Json& value, bool htmlSafe = false);
// An empty object with room for `keys` members. An ordered object is a vector of (const key,
// value) pairs that copies every member, values and all, when it grows; objects that hold a
// large value (a page's rows) are made with room for all their keys first.
Json objectWithRoom(std::size_t keys);
// Appends a member to an object without looking for the key: only for keys known to be new
// (such as the sorted columns of a row), where a lookup per member would be wasted.
void appendNewMember(Json& object, std::string key, Json value);
// Appends to out (same rules).
void dumpTo(std::string& out, const Json& value, bool htmlSafe = false);
// The shortest exact text of a double in the form above ("5", "0.1", "1e-7").
std::string formatDouble(double v);

}  // namespace eq::json
