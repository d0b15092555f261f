#pragma once
// Base64 codecs for tokens (URL alphabet, no padding) and stored passwords (standard).
#include <optional>
#include <string>
#include <string_view>

namespace eq::auth {

std::string base64Encode(std::string_view bytes);     // standard, padded
std::string base64UrlEncode(std::string_view bytes);  // URL alphabet, no padding
// Strict URL-alphabet decoding without padding; nullopt on any other character.
std::optional<std::string> base64UrlDecode(std::string_view text);

}  // namespace eq::auth
