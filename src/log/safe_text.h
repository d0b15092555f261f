#pragma once
// Client text as a log line carries it. A value with a line end would let a client write a line
// of its own choosing (a forged access line, a forged error) into a log that operators and tools
// read line by line, and a megabyte value logged whole on every request fills the disk: each
// value is cut at a fixed length and its control characters are written as escapes.
#include <cstddef>
#include <string>
#include <string_view>

namespace eq::logging {

// Bytes of one value that a log line keeps; a longer value is cut (before a UTF-8 sequence)
// and "..." marks the cut.
inline constexpr std::size_t kLoggedTextMax = 2048;

// Appends the text cut and escaped: "\n", "\r" and "\t" as those two characters, other bytes
// below 0x20 and 0x7f as "\xHH", the C1 controls and the Unicode line and paragraph separators
// as "\uHHHH". Everything else, invalid UTF-8 included, is kept as it is.
void appendSafeText(std::string& out, std::string_view text);
std::string safeText(std::string_view text);

}  // namespace eq::logging
