#pragma once
// ParseDate: "YYYYMMDD" (exactly 8 bytes) or "YYYY-MM-DD" as local midnight.
#include <chrono>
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

}  // namespace eq::http
