#pragma once
// ParseDate: "YYYYMMDD" (exactly 8 bytes) or "YYYY-MM-DD" as local midnight; the dates of HTTP
// headers.
#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace eq::http {

struct ParsedDate final {
    std::chrono::system_clock::time_point time{};  // zero (epoch) on failure
    std::optional<std::string> error;              // "util ParseDate <text>: <cause>"
    // Local calendar fields of the parsed date.
    int year = 0, month = 0, day = 0;
};

// On failure also prints one console entry with the error text.
ParsedDate ParseDate(std::string_view text);

// "Thu, 17 Dec 2026 08:00:00 GMT"
std::string httpDate(std::time_t t);
// The present as an HTTP date, for the Date header of every answer.
std::string httpDateNow();
// An HTTP date in the form above; nullopt for any other text.
std::optional<std::time_t> parseHttpDate(const std::string& text);

}  // namespace eq::http
