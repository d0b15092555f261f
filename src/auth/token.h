#pragma once
// HS256 tokens: header {"alg":"HS256","typ":"JWT"}, claims exactly "username", "exp" (now + 12 h)
// and "iss", signed with JwtSecret.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/json.h"

namespace eq::auth {

inline constexpr std::int64_t kTokenLifetimeSeconds = 43200;

struct Claims final {
    std::string Username;
    std::int64_t ExpiresAt = 0;  // "exp", seconds since 1970 UTC; INT64_MAX without "exp"
    std::string Issuer;          // "iss"
    json::Json raw;              // the decoded claims object
};

enum class TokenFault { None, Malformed, Signature, Expired };

struct ParsedToken final {
    std::optional<Claims> claims;  // set only when fault == None
    TokenFault fault = TokenFault::None;
    std::string error;  // text of the fault
};

struct SignedToken final {
    std::string token;
    std::optional<std::string> error;
};

// Signs with the given key, issuer and time (tests); and with the settings and now.
SignedToken GenerateToken(std::string_view username, std::string_view key, std::string_view issuer,
                          std::int64_t nowSeconds);
SignedToken GenerateToken(std::string_view username);

// Verifies: "alg" must be HS256; the signature is checked before anything in the claims;
// then the claims must parse ("username" text, "exp" number) and not be expired.
ParsedToken ParseToken(std::string_view token, std::string_view key, std::int64_t nowSeconds);
ParsedToken ParseToken(std::string_view token);  // settings key, now

// The claim's value in its default text form; "" when absent.
std::string GetIdFromClaims(std::string_view name, const Claims& claims);

// MD5 of the bytes as 32 lower-case hexadecimal characters.
std::string EncodeMD5(std::string_view text);

}  // namespace eq::auth
