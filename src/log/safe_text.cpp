/*
 * Cuts and escapes a text so that it stays on one log line. appendSafeText() first shortens the
 * input, then alternates between copying runs of harmless bytes and handling the single byte or
 * sequence that stopped the run. safeText() wraps it for callers that want a new string.
 */
#include "log/safe_text.h"

namespace eq::logging {
namespace {

constexpr const char* kHex = "0123456789abcdef";

// Writes the code from its highest hex digit down: 0x1b with two digits takes shifts 4 and 0 and
// gives "1b" after the prefix.
void appendEscaped(std::string& out, const char* prefix, unsigned code, int digits) {
    out += prefix;
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
        out.push_back(kHex[(code >> shift) & 0xF]);
}

}  // namespace

void appendSafeText(std::string& out, std::string_view text) {
    bool cut = false;
    // The limit applies to the input, before escaping. The output can be longer, as one control
    // byte may become four characters.
    if (text.size() > kLoggedTextMax) {
        std::size_t end = kLoggedTextMax;
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
        text = text.substr(0, end);
        cut = true;
    }
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        // A run that needs no escape goes out in one piece.
        std::size_t run = i;
        while (run < n) {
            const unsigned char c = byte(run);
            // 0xc2 and 0xe2 stop the run because they may begin a C1 control or a line separator;
            // the branches below look at the following bytes to decide.
            if (c < 0x20 || c == 0x7f || c == 0xc2 || c == 0xe2) break;
            ++run;
        }
        out.append(text.data() + i, run - i);
        i = run;
        if (i == n) break;
        const unsigned char c = byte(i);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            appendEscaped(out, "\\x", c, 2);
        } else if (c == 0xc2 && i + 1 < n && byte(i + 1) >= 0x80 && byte(i + 1) <= 0x9f) {
            // After 0xc2 the code point equals the second byte: C2 85 is U+0085.
            appendEscaped(out, "\\u", byte(i + 1), 4);  // U+0080..U+009F, NEL among them
            i += 2;
            continue;
        } else if (c == 0xe2 && i + 2 < n && byte(i + 1) == 0x80 &&
                   (byte(i + 2) == 0xa8 || byte(i + 2) == 0xa9)) {
            // For E2 80 A8 this is 0x2000 + 0xa8 - 0x80 = 0x2028.
            appendEscaped(out, "\\u", 0x2000u + byte(i + 2) - 0x80u, 4);  // U+2028, U+2029
            i += 3;
            continue;
        } else {
            // Another character that starts with 0xc2 or 0xe2, such as the euro sign E2 82 AC: its
            // lead byte goes out here and the rest with the next run.
            out.push_back(static_cast<char>(c));
        }
        ++i;
    }
    if (cut) out += "...";
}

std::string safeText(std::string_view text) {
    std::string out;
    out.reserve(text.size() < kLoggedTextMax ? text.size() : kLoggedTextMax + 3);
    appendSafeText(out, text);
    return out;
}

}  // namespace eq::logging
