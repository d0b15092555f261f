/*
 * Repairs and shortens text for spreadsheet cells, first replacing invalid bytes and then cutting
 * on a character boundary.
 */
#include "db/cell_text.h"

namespace eq::db {

std::string validUtf8(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    const std::size_t n = s.size();
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    auto cont = [&](std::size_t k) { return k < n && (b(k) & 0xC0) == 0x80; };
    while (i < n) {
        unsigned char c = b(i);
        std::size_t len = 0;
        if (c < 0x80)
            len = 1;
        else if (c >= 0xC2 && c <= 0xDF)
            len = cont(i + 1) ? 2 : 0;
        else if (c >= 0xE0 && c <= 0xEF) {
            // A second byte below A0 after E0 would be an overlong form, and one from A0 up after
            // ED a UTF-16 surrogate; both are invalid UTF-8.
            len = cont(i + 1) && cont(i + 2) && !(c == 0xE0 && b(i + 1) < 0xA0) &&
                          !(c == 0xED && b(i + 1) >= 0xA0)
                      ? 3
                      : 0;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = cont(i + 1) && cont(i + 2) && cont(i + 3) && !(c == 0xF0 && b(i + 1) < 0x90) &&
                          !(c == 0xF4 && b(i + 1) >= 0x90)
                      ? 4
                      : 0;
        }
        if (len == 0) {
            // Only one byte is skipped, so decoding resumes at the next: E4 B8 41 becomes two
            // replacement characters and "A".
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(s, i, len);
            i += len;
        }
    }
    return out;
}

std::string utf8Prefix(std::string_view s, std::size_t maxChars) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Continuation bytes are not counted. The cut falls before the lead byte of character
        // maxChars + 1.
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && ++chars > maxChars) {
            return std::string(s.substr(0, i));
        }
    }
    return std::string(s);
}

std::string cellSafe(const std::string& s) {
    return utf8Prefix(validUtf8(s), 32767);
}

}  // namespace eq::db
