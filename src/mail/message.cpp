/*
 * Builds the CRLF text of a mail from a Message and a given time. renderMessage writes the top
 * headers, then either the base64 body alone or a multipart/mixed frame with the body and the
 * attachment; the small helpers each encode one piece of that. From and To go into the headers
 * unescaped, so a caller passes the addresses through plainAddress first, as sendMail does.
 */
#include "mail/message.h"

#include <openssl/rand.h>

#include <cstdio>
#include <ctime>

#include "auth/base64.h"

namespace eq::mail {
namespace {

bool printableAscii(const std::string& s) {
    for (unsigned char c : s) {
        if (c < 0x20 || c > 0x7E) return false;
    }
    return true;
}

// Base64 in lines of 76 characters.
std::string base64Lines(const std::string& bytes) {
    const std::string b = auth::base64Encode(bytes);
    std::string out;
    // Every line, the last shorter one too, ends in CRLF, so a boundary appended afterwards starts
    // on its own line. 100 bytes become 136 characters: lines of 76 and 60. Empty input gives no
    // line.
    for (std::size_t i = 0; i < b.size(); i += 76) out += b.substr(i, 76) + "\r\n";
    return out;
}

// Gives two digits per byte, so 16 bytes make 32 characters.
std::string randomHex(std::size_t bytes) {
    std::string raw(bytes, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes));
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : raw) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string rfc5322Date(std::chrono::system_clock::time_point now) {
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    localtime_r(&t, &tm);
    static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // tm_gmtoff is in seconds; the sign is printed apart from the digits, so offsets under an hour
    // keep it. -12600 gives -210 minutes and prints -0330.
    const long off = tm.tm_gmtoff / 60;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", days[tm.tm_wday],
                  tm.tm_mday, months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                  tm.tm_sec, off < 0 ? '-' : '+', (off < 0 ? -off : off) / 60,
                  (off < 0 ? -off : off) % 60);
    return buf;
}

// RFC 2231 value: UTF-8'' and percent-escapes of everything but unreserved characters.
std::string extendedValue(const std::string& text) {
    std::string out = "UTF-8''";
    static const char* hex = "0123456789ABCDEF";
    // The unsigned type keeps c >> 4 within 0..15 for bytes above 0x7F; "é" (C3 A9) becomes
    // %C3%A9.
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// A quoted-string parameter value of the plain fallback.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

bool plainAddress(const std::string& address) {
    if (address.empty() || address.size() > 320) return false;
    // Line ends would start a new header, angle brackets would end the envelope address early, and
    // a comma would split the To list. Bytes above 0x7F pass, and no '@' is demanded.
    for (unsigned char c : address) {
        if (c <= 0x20 || c == 0x7F || c == '<' || c == '>' || c == ',' || c == '"') return false;
    }
    return true;
}

std::string encodeWords(const std::string& text, bool fold) {
    // Printable text is returned unfolded at any length. CR and LF are not printable, so text
    // holding them is encoded and cannot break the header.
    if (printableAscii(text)) return text;
    // Words of at most 45 bytes (60 base64 characters), cut between UTF-8 sequences.
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t end = std::min(text.size(), i + 45);
        // text[end] is the first byte after the word; while it is a continuation byte (10xxxxxx),
        // the cut lies inside a character and moves back. With 44 ASCII letters before "é", end
        // goes from 45 to 44, and "é" opens the next word.
        while (end < text.size() && end > i &&
               (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
            --end;
        }
        // Malformed text made of continuation bytes can push the cut back to i; taking the full
        // piece keeps the loop advancing.
        if (end == i) end = std::min(text.size(), i + 45);
        if (!out.empty()) out += fold ? "\r\n " : " ";
        out += "=?UTF-8?B?" + auth::base64Encode(text.substr(i, end - i)) + "?=";
        i = end;
    }
    return out;
}

std::string renderMessage(const Message& m, std::chrono::system_clock::time_point now) {
    std::string domain = "localhost";
    // Without an '@', or with nothing after the last one, the Message-ID keeps "localhost".
    if (const auto at = m.from.rfind('@'); at != std::string::npos && at + 1 < m.from.size()) {
        domain = m.from.substr(at + 1);
    }
    std::string to;
    for (const auto& addr : m.to) to += (to.empty() ? "" : ",\r\n ") + addr;

    std::string out;
    out += "Date: " + rfc5322Date(now) + "\r\n";
    out += "From: " + m.from + "\r\n";
    out += "To: " + to + "\r\n";
    out += "Subject: " + encodeWords(m.subject) + "\r\n";
    out += "Message-ID: <" + randomHex(16) + "@" + domain + ">\r\n";
    out += "MIME-Version: 1.0\r\n";

    // Starts with its own Content headers, so it serves both as the end of the top headers of a
    // simple mail and as the first part of a multipart one.
    const std::string textPart =
        "Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
        base64Lines(m.body);
    if (!m.attachment) return out + textPart;

    const std::string boundary = "=_eq_" + randomHex(12);
    out += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
    out += "--" + boundary + "\r\n" + textPart;
    const std::string& name = m.attachment->fileName;
    // Not folded, because the words go inside a quoted string, where a line break does not belong.
    const std::string fallback = quoted(encodeWords(name, false));
    out += "--" + boundary + "\r\n";
    out +=
        "Content-Type: application/vnd.openxmlformats-officedocument.spreadsheetml.sheet;\r\n"
        " name=" +
        fallback + "\r\n";
    // Readers that know RFC 2231 take filename*; others fall back to filename.
    out += "Content-Disposition: attachment;\r\n filename*=" + extendedValue(name) +
           ";\r\n filename=" + fallback + "\r\n";
    out += "Content-Transfer-Encoding: base64\r\n\r\n";
    out += base64Lines(m.attachment->bytes);
    // The trailing "--" marks the last boundary.
    out += "--" + boundary + "--\r\n";
    return out;
}

}  // namespace eq::mail
