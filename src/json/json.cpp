/*
 * Turns JSON values into compact text and reads text back into values behind a nesting check. On
 * the way out, dump() and dumpTo() share one recursive writer, which sends strings and object keys
 * through writeString() and floating-point numbers through formatDouble(). On the way in, parse()
 * and parseOrDiscarded() both scan the raw text with withinDepth() before the library's parser
 * runs, and differ in how they report a refusal: one throws, the other returns a discarded value.
 * The state kept between calls is the per-thread buffer of dump().
 */
#include "json/json.h"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace eq::json {
namespace {

// Length of the valid UTF-8 sequence at s[i] (1..4), or 0 when the byte starts no valid one.
std::size_t utf8Length(std::string_view s, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const std::size_t n = s.size();
    unsigned char c = b(i);
    if (c < 0x80) return 1;
    // The bounds test comes first, so a sequence cut off by the end of the text counts as invalid
    // instead of being read past the end.
    auto cont = [&](std::size_t k) { return k < n && (b(k) & 0xC0) == 0x80; };
    // 0xC0 and 0xC1 could only start overlong forms of ASCII, so they fall through to 0, as do
    // stray continuation bytes 0x80..0xBF.
    if (c >= 0xC2 && c <= 0xDF) return cont(i + 1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (!cont(i + 1) || !cont(i + 2)) return 0;
        unsigned char c1 = b(i + 1);
        if (c == 0xE0 && c1 < 0xA0) return 0;   // overlong
        if (c == 0xED && c1 >= 0xA0) return 0;  // surrogate
        return 3;
    }
    // The second byte is limited at both ends: F0 90 starts at U+10000, below which the form is
    // overlong, and F4 8F ends at U+10FFFF, the last code point.
    if (c >= 0xF0 && c <= 0xF4) {
        if (!cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
        unsigned char c1 = b(i + 1);
        if (c == 0xF0 && c1 < 0x90) return 0;
        if (c == 0xF4 && c1 >= 0x90) return 0;
        return 4;
    }
    return 0;
}

// Must refuse every byte that writeString() escapes, since a run of accepted bytes is copied
// unchanged. 0x7F is accepted: JSON requires escapes only below 0x20.
bool plainAscii(unsigned char c, bool htmlSafe) {
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return false;
    return !htmlSafe || (c != '<' && c != '>' && c != '&');
}

}  // namespace

void writeString(std::string& out, std::string_view s, bool htmlSafe) {
    static const char* hex = "0123456789abcdef";
    out.push_back('"');
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        // A run of printable ASCII that needs no escape goes out in one piece.
        std::size_t run = i;
        while (run < n && plainAscii(static_cast<unsigned char>(s[run]), htmlSafe)) ++run;
        if (run > i) {
            out.append(s.data() + i, run - i);
            i = run;
            continue;
        }
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            switch (c) {
                case '"':
                    out += "\\\"";
                    break;
                case '\\':
                    out += "\\\\";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                default:
                    if (c < 0x20 || (htmlSafe && (c == '<' || c == '>' || c == '&'))) {
                        out += "\\u00";
                        out.push_back(hex[c >> 4]);
                        out.push_back(hex[c & 0xF]);
                    } else {
                        out.push_back(static_cast<char>(c));
                    }
            }
            ++i;
            continue;
        }
        // Bytes from 0x80 up are checked as whole sequences. A bad byte advances by one, so the
        // bytes after it are tried afresh: a text ending in E2 82 gives two replacements.
        std::size_t len = utf8Length(s, i);
        if (len == 0) {
            out += "\\ufffd";
            ++i;
            continue;
        }
        // U+2028 and U+2029 (E2 80 A8 and E2 80 A9) are legal in JSON, but older JavaScript treats
        // them as line ends inside a string literal. They are escaped whatever htmlSafe says.
        if (len == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(s[i + 2]) == 0xA8 ||
             static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
            out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
        } else {
            out.append(s.data() + i, len);
        }
        i += len;
    }
    out.push_back('"');
}

void writeInteger(std::string& out, std::int64_t v) {
    // The longest value, -9223372036854775808, takes 20 characters. to_chars writes no terminating
    // zero, so r.ptr marks the end.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

namespace {

// Recurses once per nesting level, so stack use follows the depth of the value. Values from
// parse() are bounded by kMaxDepth; a tree built in code has no such check here.
void write(std::string& out, const Json& v, bool htmlSafe) {
    switch (v.type()) {
        case Json::value_t::null:
        case Json::value_t::discarded:
            out += "null";
            break;
        case Json::value_t::boolean:
            out += v.get<bool>() ? "true" : "false";
            break;
        case Json::value_t::number_integer:
            writeInteger(out, v.get<std::int64_t>());
            break;
        // Kept apart from the signed case: 18446744073709551615 passed through writeInteger()
        // would come out as -1.
        case Json::value_t::number_unsigned: {
            char buf[24];
            auto r = std::to_chars(buf, buf + sizeof buf, v.get<std::uint64_t>());
            out.append(buf, r.ptr);
            break;
        }
        case Json::value_t::number_float:
            out += formatDouble(v.get<double>());
            break;
        case Json::value_t::string:
            writeString(out, v.get_ref<const std::string&>(), htmlSafe);
            break;
        case Json::value_t::binary:
            out += "null";
            break;
        case Json::value_t::array: {
            out.push_back('[');
            bool first = true;
            for (const auto& e : v) {
                if (!first) out.push_back(',');
                first = false;
                write(out, e, htmlSafe);
            }
            out.push_back(']');
            break;
        }
        case Json::value_t::object: {
            out.push_back('{');
            bool first = true;
            for (auto it = v.begin(); it != v.end(); ++it) {
                if (!first) out.push_back(',');
                first = false;
                writeString(out, it.key(), htmlSafe);
                out.push_back(':');
                write(out, it.value(), htmlSafe);
            }
            out.push_back('}');
            break;
        }
    }
}

// At most kMaxMessageBytes of a message, cut before a UTF-8 sequence, "..." marking the cut.
std::string shortText(std::string_view message) {
    constexpr std::size_t kMaxMessageBytes = 200;
    if (message.size() <= kMaxMessageBytes) return std::string(message);
    // message[end] is the first byte dropped. While it is a continuation byte the cut would split
    // a character, so the end moves back to that character's lead byte. With the dots the result
    // is at most 203 bytes.
    std::size_t end = kMaxMessageBytes;
    while (end > 0 && (static_cast<unsigned char>(message[end]) & 0xC0) == 0x80) --end;
    return std::string(message.substr(0, end)) + "...";
}

}  // namespace

bool withinDepth(std::string_view text, std::size_t maxDepth) noexcept {
    // Only brackets outside strings count; a text the parser would refuse anyway may be
    // counted loosely, since it never becomes a value.
    std::size_t depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        switch (c) {
            case '"':
                inString = true;
                break;
            case '[':
            case '{':
                // The bound itself is allowed: with maxDepth 2, "[[" passes and the third "["
                // returns false.
                if (++depth > maxDepth) return false;
                break;
            case ']':
            case '}':
                // depth is unsigned; without the test a stray closing bracket would wrap it to a
                // huge number and the next opening one would misjudge the depth.
                if (depth > 0) --depth;
                break;
            default:
                break;
        }
    }
    return true;
}

Json parse(std::string_view text) {
    // Has to run before Json::parse, because the check is there to stop a deep value from being
    // built at all.
    if (!withinDepth(text)) {
        throw ParseError("JSON nested deeper than " + std::to_string(kMaxDepth) + " levels");
    }
    try {
        return Json::parse(text);
    } catch (const Json::exception& e) {
        throw ParseError(shortText(e.what()));
    }
}

Json parseOrDiscarded(std::string_view text) {
    if (!withinDepth(text)) return Json(Json::value_t::discarded);
    // The false turns exceptions off: a syntax error comes back as a discarded value, the same
    // result as the depth refusal above.
    return Json::parse(text, nullptr, false);
}

std::string formatDouble(double v) {
    // JSON has no text for NaN or the infinities.
    if (!std::isfinite(v)) return "null";
    char buf[64];
    double a = std::fabs(v);
    std::to_chars_result r;
    // Zero is excluded because it is below 1e-6 and would otherwise come out as "0e+00". At the
    // edges, 1e-6 gives "0.000001" and 1e21 gives "1e+21".
    if (a != 0 && (a < 1e-6 || a >= 1e21)) {
        r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
        std::string s(buf, r.ptr);
        // 1e-07 -> 1e-7 (an exponent with a single significant digit loses its zero)
        std::size_t n = s.size();
        if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') s.erase(n - 2, 1);
        return s;
    }
    // Without a precision, to_chars gives the shortest digits that read back the same, so 5.0
    // becomes "5". The range test above keeps the fixed form short enough for buf: below 1e21
    // there are at most 21 digits before the point.
    r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return std::string(buf, r.ptr);
}

void dumpTo(std::string& out, const Json& value, bool htmlSafe) {
    write(out, value, htmlSafe);
}

Json objectWithRoom(std::size_t keys) {
    Json j = Json::object();
    j.get_ref<Json::object_t&>().reserve(keys);
    return j;
}

// The largest dump buffer a thread keeps between answers.
constexpr std::size_t kKeptBufferBytes = 1 << 20;

// Going through the vector base class bypasses the ordered map's own emplace, which searches for
// the key. A key already present would therefore be stored, and written, twice. The value must be
// an object, or get_ref throws.
void appendNewMember(Json& object, std::string key, Json value) {
    using Members = std::vector<std::pair<const std::string, Json>>;
    Members& members = object.get_ref<Json::object_t&>();
    members.emplace_back(std::move(key), std::move(value));
}

std::string dump(const Json& value, bool htmlSafe) {
    // Written into a buffer kept per thread, then copied once at its final size: the text
    // does not grow through a series of ever larger allocations on every answer.
    thread_local std::string buffer;
    // clear() keeps the capacity, which is what lets the next dump on this thread write without
    // allocating again.
    buffer.clear();
    write(buffer, value, htmlSafe);
    std::string out(buffer);
    // Swapping with an empty string releases the memory, so one very large answer does not stay
    // allocated for the life of the thread.
    if (buffer.capacity() > kKeptBufferBytes) std::string().swap(buffer);
    return out;
}

}  // namespace eq::json
