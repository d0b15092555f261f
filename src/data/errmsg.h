#pragma once
// The error catalogue: turns a database error text into the text a user sees, through table
// err_msg (err = the matched text, unique; msg = the text shown). Texts the catalogue lacks are
// answered unchanged and registered in the background (msg = err) so that they can be edited.
#include <cstddef>
#include <string>
#include <string_view>

namespace eq::data {

// Longest `err` the catalogue stores, in characters (the column's length). Longer texts are cut
// to this length for the lookup and the registration.
inline constexpr std::size_t kErrMsgMaxChars = 700;

// The text to show for `text`; never fails. May queue one background registration.
std::string geterrmsg(std::string_view text);

// The text geterrmsg matches: the input, or "Duplicate entry :" + the key part of a MySQL
// duplicate-key text. Pure; exposed for tests.
std::string errWorkingText(std::string_view text);

// True when `text` is empty or begins with a CJK ideograph (U+4E00..U+9FA5): such texts are
// already meant for users and are passed through unchanged.
bool errPassesUnchanged(std::string_view text);

// `text` cut to at most `maxChars` UTF-8 characters (never inside a character).
std::string cutToChars(std::string_view text, std::size_t maxChars);

// Blocks until every queued registration has been written (tests, orderly shutdown).
void waitForErrMsgRegistrations();

}  // namespace eq::data
