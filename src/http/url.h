#pragma once
// Small URL helpers: query parsing, percent-decoding, attachment headers.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace eq::http {

// "a=1&b=x%20y" -> {("a","1"),("b","x y")}; "+" reads as a blank.
std::vector<std::pair<std::string, std::string>> parseQuery(std::string_view text);
std::string percentDecode(std::string_view text, bool plusAsSpace);
// `attachment; filename="..."; filename*=UTF-8''...` for a download name.
std::string contentDisposition(const std::string& downloadName);

}  // namespace eq::http
