/*
 * Turns the JSON values of a request into the text arguments of a named SQL. bindArgs picks values
 * by name or by position and reads them through valueAsText, where compact fixes the key order and
 * number form; maskedText sends a copy with its secrets replaced through the same writer. No state
 * is kept between calls, and input of the wrong shape reads as empty or 0 instead of raising an
 * error.
 */
#include "data/binding.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>

namespace eq::data {
namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

// The lambda takes unsigned char because tolower is undefined for negative values, which bytes of
// non-ASCII UTF-8 can be where char is signed.
std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// A float in its shortest form: plain notation for 1e-6 <= |v| < 1e21, otherwise an exponent
// without leading zeros ("1e+21", "1e-7").
std::string floatText(double v) {
    // JSON has no notation for infinity or NaN.
    if (!std::isfinite(v)) return "null";
    char buf[64];
    const double a = std::fabs(v);
    if (a != 0 && (a < 1e-6 || a >= 1e21)) {
        auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
        std::string s(buf, r.ptr);
        auto e = s.find('e');
        // to_chars writes at least two exponent digits: "1e-07" has its "e" at 1 and a "0" at 3,
        // which is erased to give "1e-7". "1e+21" has a "2" there and stays.
        if (e != std::string::npos && e + 2 < s.size() && s[e + 2] == '0') s.erase(e + 2, 1);
        return s;
    }
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return std::string(buf, r.ptr);
}

void compact(const json::Json& v, std::string& out) {
    switch (v.type()) {
        case json::Json::value_t::object: {
            // Sorts by key through pointers, so the values are not copied and the text does not
            // depend on the order in which the object stores its members.
            std::map<std::string, const json::Json*> sorted;
            for (auto it = v.begin(); it != v.end(); ++it) sorted[it.key()] = &it.value();
            out += '{';
            bool first = true;
            for (const auto& [k, val] : sorted) {
                if (!first) out += ',';
                first = false;
                // Dumped as a JSON string so that quotes and control characters in a key are
                // escaped.
                out += json::dump(json::Json(k));
                out += ':';
                compact(*val, out);
            }
            out += '}';
            return;
        }
        case json::Json::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& e : v) {
                if (!first) out += ',';
                first = false;
                compact(e, out);
            }
            out += ']';
            return;
        }
        case json::Json::value_t::number_float:
            // A whole float loses its fraction: 100.0 is written as "100".
            out += floatText(v.get<double>());
            return;
        default:
            out += json::dump(v);
    }
}

// Matches anywhere in the key, so "access_token" is masked and so is "passenger".
bool isSecretKey(std::string_view key) {
    const std::string k = lower(key);
    for (const char* w : {"password", "pwd", "pass", "secret", "token"}) {
        if (k.find(w) != std::string::npos) return true;
    }
    return false;
}

json::Json masked(const json::Json& v) {
    if (v.is_object()) {
        json::Json out = json::Json::object();
        for (auto it = v.begin(); it != v.end(); ++it) {
            // Under a secret key the whole value is replaced, even an object or array; other
            // values are searched further down.
            out[it.key()] = isSecretKey(it.key()) ? json::Json("******") : masked(it.value());
        }
        return out;
    }
    if (v.is_array()) {
        json::Json out = json::Json::array();
        for (const auto& e : v) out.push_back(masked(e));
        return out;
    }
    return v;
}

}  // namespace

// Only a string at the top loses its quotes: "a" gives a, while the array ["a"] keeps them.
std::string valueAsText(const json::Json& value) {
    if (value.is_string()) return value.get<std::string>();
    std::string out;
    compact(value, out);
    return out;
}

std::string valueAsText(const json::Json* value) {
    return value ? valueAsText(*value) : std::string();
}

std::string memberText(const json::Json& object, std::string_view key) {
    if (!object.is_object()) return {};
    auto it = object.find(key);
    return it == object.end() ? std::string() : valueAsText(*it);
}

std::int64_t memberInt(const json::Json& object, std::string_view key) {
    if (!object.is_object()) return 0;
    auto it = object.find(key);
    if (it == object.end()) return 0;
    if (it->is_number_integer()) {
        // An unsigned value above INT64_MAX would turn negative in the conversion below, so it
        // reads as 0.
        if (it->is_number_unsigned() && it->get<std::uint64_t>() > INT64_MAX) return 0;
        return it->get<std::int64_t>();
    }
    if (!it->is_string()) return 0;
    const std::string& s = it->get_ref<const std::string&>();
    std::string_view d = s;
    if (!d.empty() && d.front() == '+') d.remove_prefix(1);
    if (d.empty()) return 0;
    std::int64_t n = 0;
    auto r = std::from_chars(d.data(), d.data() + d.size(), n);
    if (r.ec != std::errc() || r.ptr != d.data() + d.size()) return 0;
    return n;
}

json::Json parseObject(std::string_view body) {
    json::Json j = json::parseOrDiscarded(body);
    if (j.is_discarded() || !j.is_object()) return json::Json::object();
    return j;
}

// Empty items are kept, so positions still match the list: "a,,b" gives "a", "", "b", and "a,"
// gives "a" and "".
std::vector<std::string> splitParams(std::string_view paramList, bool doTrim) {
    std::vector<std::string> items;
    if (paramList.empty()) return items;
    std::size_t start = 0;
    while (true) {
        std::size_t comma = paramList.find(',', start);
        std::string_view piece = paramList.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        items.emplace_back(doTrim ? trim(piece) : piece);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return items;
}

bool isTokenUserParam(std::string_view name) {
    return lower(name) == "jwt_username";
}

// "parammaps" wins over "params" whenever it is present, even when it is no object. For the list
// "id, JWT_Username", {"id":7} and the token user "ann", the result is "7", "ann".
std::vector<std::string> bindArgs(const json::Json& body, std::string_view paramList,
                                  std::string_view tokenUser) {
    std::vector<std::string> args;
    if (!body.is_object()) return args;
    if (auto pm = body.find("parammaps"); pm != body.end()) {
        for (const std::string& item : splitParams(paramList)) {
            if (isTokenUserParam(item)) {
                // Taken from the caller's tokenUser; a value the body holds under this name is not
                // used.
                args.emplace_back(tokenUser);
            } else {
                // A missing name adds "", so the number of arguments stays equal to the number of
                // items.
                args.push_back(memberText(*pm, item));
            }
        }
        return args;
    }
    if (auto p = body.find("params"); p != body.end() && p->is_array()) {
        for (const auto& e : *p) args.push_back(valueAsText(e));
    }
    return args;
}

std::string maskedText(const json::Json& value) {
    return valueAsText(masked(value));
}

bool isPlainIdentifier(std::string_view s) {
    constexpr std::size_t kMaxIdentifier = 64;
    if (s.empty() || s.size() > kMaxIdentifier) return false;
    // Spelled-out ranges keep the test independent of the locale, unlike isalnum, and refuse bytes
    // of non-ASCII letters.
    return std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '_';
    });
}

}  // namespace eq::data
