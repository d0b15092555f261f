/*
 * Converts what a workbook stores for a cell into the text a reader of the sheet would expect.
 * classifyNumberFormat decides from the format id or code whether a number is a date, a time or
 * plain, and dateTimeText uses that kind to write the serial number, falling back to numberText
 * for values it cannot date. decodeEscapes is separate and restores characters written as _xHHHH_
 * in strings. The functions keep no state and give text back unchanged when it cannot be parsed.
 */
#include "sheets/xlsx_cell_text.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace eq::sheets {
namespace {

// Built-in ids come without a format code, so the kind rests on the id alone: 14 is a date, 20 a
// time, and ids outside the ranges, such as 2, are plain.
NumberKind builtinKind(int id) {
    if ((id >= 14 && id <= 17) || (id >= 27 && id <= 31) || id == 36 || (id >= 50 && id <= 54) ||
        id == 57 || id == 58) {
        return NumberKind::Date;
    }
    if (id == 22) return NumberKind::Date;  // m/d/yy h:mm
    if ((id >= 18 && id <= 21) || (id >= 32 && id <= 35) || (id >= 45 && id <= 47) || id == 55 ||
        id == 56) {
        return NumberKind::Time;
    }
    return NumberKind::Plain;
}

bool parseDouble(std::string_view text, double& out) {
    if (text.empty()) return false;
    // from_chars does not accept a leading plus sign.
    if (text.front() == '+') text.remove_prefix(1);
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, out);
    // The whole text must be consumed, so "12abc" is refused, and isfinite rejects "inf" and
    // "nan", which from_chars would take.
    return ec == std::errc() && ptr == end && std::isfinite(out);
}

std::string twoDigits(long v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02ld", v);
    return buf;
}

void appendUtf8(std::string& out, std::uint32_t cp) {
    // A lone surrogate has no valid UTF-8 form and becomes U+FFFD. Three bytes are enough below
    // because the caller passes four hex digits, at most 0xFFFF. As an example, 0xE9 is written as
    // C3 A9.
    if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

NumberKind classifyNumberFormat(int numFmtId, std::string_view code) {
    if (numFmtId < 164) return builtinKind(numFmtId);
    // Only the first section (positive numbers) decides.
    bool date = false, time = false, month = false;
    // The skips leave i on the last character passed over and the loop's own step moves beyond it.
    // An unclosed quote or bracket ends the scan, and the letters seen so far decide.
    for (std::size_t i = 0; i < code.size(); ++i) {
        const char c = code[i];
        if (c == ';') break;
        if (c == '"') {  // literal text
            const auto close = code.find('"', i + 1);
            if (close == std::string_view::npos) break;
            i = close;
            continue;
        }
        if (c == '\\' || c == '_' || c == '*') {  // escaped, padding or fill character
            // The next character is skipped unread, so the d in "\d" does not make the format a
            // date.
            ++i;
            continue;
        }
        if (c == '[') {  // colour, locale or condition; [h] [m] [s] are elapsed times
            const auto close = code.find(']', i + 1);
            if (close == std::string_view::npos) break;
            const auto inner = code.substr(i + 1, close - i - 1);
            // Without this test the d of "[Red]" would count as a day; "[h]" consists of time
            // letters only and marks a time.
            if (!inner.empty() && inner.find_first_not_of("hHmMsS") == std::string_view::npos) {
                time = true;
            }
            i = close;
            continue;
        }
        switch (c) {
            case 'y':
            case 'Y':
            case 'd':
            case 'D':
                date = true;
                break;
            case 'h':
            case 'H':
            case 's':
            case 'S':
                time = true;
                break;
            case 'm':
            case 'M':
                month = true;
                break;
            default:
                break;
        }
    }
    if (code == "General" || code == "general") return NumberKind::Plain;
    // The order settles the letter m, which is a month or a minute. "yyyy-mm-dd hh:mm" is a date
    // because any day or year wins, "mm:ss" is a time because of the s, and "mmm" alone is a date.
    if (date) return NumberKind::Date;
    if (time) return NumberKind::Time;
    if (month) return NumberKind::Date;
    return NumberKind::Plain;
}

std::string numberText(std::string_view stored) {
    double v = 0;
    if (!parseDouble(stored, v)) return std::string(stored);
    // Also catches negative zero, which would otherwise be written as "-0".
    if (v == 0) return "0";
    char buf[400];
    // Gives the shortest digits that read back as the same double, without an exponent: "1.5E3"
    // becomes "1500" and "1E-3" becomes "0.001". The largest double has 309 digits, which the
    // buffer holds.
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    if (ec != std::errc()) return std::string(stored);
    return std::string(buf, ptr);
}

std::string dateTimeText(std::string_view stored, NumberKind kind, bool date1904) {
    double serial = 0;
    if (kind == NumberKind::Plain || !parseDouble(stored, serial) || serial < 0 ||
        serial > 2958466.0) {  // beyond 9999-12-31
        return numberText(stored);
    }
    // Rounding to whole seconds comes before the split so that a carry reaches the day:
    // 45000.9999999 becomes day 45001 at 00:00:00, not second 60 of the day before.
    const auto totalSeconds = static_cast<std::int64_t>(std::llround(serial * 86400.0));
    std::int64_t days = totalSeconds / 86400;
    const std::int64_t secs = totalSeconds % 86400;
    const std::string clock =
        twoDigits(secs / 3600) + ":" + twoDigits(secs / 60 % 60) + ":" + twoDigits(secs % 60);
    // Whole days are dropped for a time: 1.5 gives "12:00:00".
    if (kind == NumberKind::Time) return clock;

    using namespace std::chrono;
    std::string dateText;
    if (!date1904 && days == 60) {
        dateText = "1900-02-29";  // the day that the 1900 date system counts but never was
    } else {
        // In the 1900 system serial 1 is 1900-01-01, so the base is 1899-12-31. After the counted
        // but unreal day 60 the base moves back by one: 59 gives 1900-02-28 and 61 gives
        // 1900-03-01. The 1904 system starts at 0 and needs no such step.
        sys_days base = date1904 ? sys_days{1904y / January / 1}
                                 : (days < 60 ? sys_days{1899y / December / 31}
                                              : sys_days{1899y / December / 30});
        const year_month_day ymd{base + std::chrono::days{days}};
        char buf[16];
        std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                      static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
        dateText = buf;
    }
    // Midnight is left out: 45000 gives "2023-03-15" and 45000.5 gives "2023-03-15 12:00:00".
    return secs == 0 ? dateText : dateText + " " + clock;
}

std::string decodeEscapes(std::string_view text) {
    if (text.find("_x") == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An escape is seven characters long, so index i + 6 must exist before it is read.
        if (text[i] == '_' && i + 6 < text.size() && text[i + 1] == 'x' && text[i + 6] == '_') {
            std::uint32_t cp = 0;
            bool ok = true;
            for (std::size_t k = 2; k < 6; ++k) {
                const int h = hexValue(text[i + k]);
                if (h < 0) {
                    ok = false;
                    break;
                }
                cp = cp * 16 + static_cast<std::uint32_t>(h);
            }
            if (ok) {
                appendUtf8(out, cp);
                // Skips the escape so its closing underscore cannot open another one:
                // "_x005F_x000D_" becomes the literal text "_x000D_", not a carriage return.
                i += 6;
                continue;
            }
        }
        // After a malformed escape only the underscore is copied, and the scan resumes at the next
        // character, so a valid escape further on is still found.
        out += text[i];
    }
    return out;
}

}  // namespace eq::sheets
