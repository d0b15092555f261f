#pragma once
// A plain-text mail with at most one attached file, and its Internet message form: subject
// and attachment name as RFC 2047 UTF-8 words (the name also as an RFC 2231 parameter), the
// body as UTF-8 text in base64, a Date and a Message-ID header.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace eq::mail {

struct Attachment final {
    std::string fileName;
    std::string bytes;
};

struct Message final {
    std::string from;
    std::vector<std::string> to;
    std::string subject;
    std::string body;
    std::optional<Attachment> attachment;
};

// An address that may go into MAIL FROM, RCPT TO and the headers: not empty, no blanks, no
// control characters, no angle brackets or commas.
bool plainAddress(const std::string& address);

// The message with CRLF line ends, ready for DATA.
std::string renderMessage(const Message& m, std::chrono::system_clock::time_point now);

// "=?UTF-8?B?...?=" words (folded), or the text itself when it is printable ASCII.
// Words are separated by a folded line end, or by a blank when `fold` is false.
std::string encodeWords(const std::string& text, bool fold = true);

}  // namespace eq::mail
