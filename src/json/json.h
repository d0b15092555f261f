#pragma once
// The one JSON writer of the service. Every answer and every row goes through dump():
//  - invalid UTF-8 is replaced by U+FFFD (one per bad byte) instead of throwing;
//  - keys keep their insertion order (ordered_json);
//  - numbers in their shortest exact form: integers (also beyond 2^53) exactly, floating-point
//    numbers as the fewest digits that read back the same, 5.0 as 5, exponents only below
//    1e-6 or from 1e21 (1e-7, 1e+21);
//  - compact, no blanks; htmlSafe writes "<", ">" and "&" as \u003c, \u003e and \u0026.
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

namespace eq::json {

using Json = nlohmann::ordered_json;

// The one JSON reader for text from outside (request bodies, tokens, peer replies). Arrays and
// objects nested deeper than kMaxDepth are refused before any value is built: copies, masks and
// writers walk values recursively, and a body of a few hundred kilobytes of "[" would otherwise
// run them off the end of a worker's stack. No real request comes near the bound.
inline constexpr std::size_t kMaxDepth = 512;

// Thrown by parse() for a text it refuses. The message never holds more than a short piece of
// the text (the parser's own message quotes the token it stopped at, which may be a whole
// multi-megabyte string), since callers answer it to the client.
class ParseError final : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Parses text; throws ParseError.
Json parse(std::string_view text);
// Parses text; a discarded value (is_discarded()) for any text parse() refuses.
Json parseOrDiscarded(std::string_view text);
// True when no array or object in text (read as JSON) is nested deeper than maxDepth.
bool withinDepth(std::string_view text, std::size_t maxDepth = kMaxDepth) noexcept;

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
// Appends a string's JSON text (quoted and escaped by the same rules) or an integer's: for
// answers written straight into text, member by member, without a value tree.
void writeString(std::string& out, std::string_view s, bool htmlSafe = false);
void writeInteger(std::string& out, std::int64_t v);
// The shortest exact text of a double in the form above ("5", "0.1", "1e-7").
std::string formatDouble(double v);

}  // namespace eq::json
