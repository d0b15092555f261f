#pragma once
// Guards for texts that go into .xlsx cells and sheet names: the sheet XML must be valid UTF-8,
// and a cell holds at most 32767 characters. Shared by every workbook writer.
#include <string>
#include <string_view>

namespace eq::db {

// Valid UTF-8 for the sheet's XML: each bad byte becomes U+FFFD.
std::string validUtf8(const std::string& s);

// validUtf8, cut to the 32767 characters a cell can hold (never inside a UTF-8 sequence).
std::string cellSafe(const std::string& s);

// The first `maxChars` characters of valid UTF-8 text (never inside a UTF-8 sequence).
std::string utf8Prefix(std::string_view s, std::size_t maxChars);

}  // namespace eq::db
