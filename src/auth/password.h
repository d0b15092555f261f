#pragma once
// Stored passwords: "pbkdf2_sha256$<iterations>$<salt>$<base64 of the 32-byte key>".
#include <cstdint>
#include <string>
#include <string_view>

namespace eq::auth {

inline constexpr int kPasswordIterations = 260000;

// A new stored form with a random salt.
std::string hashPassword(std::string_view password, int iterations = kPasswordIterations);
// The stored form with the given salt (ASCII text without "$").
std::string hashPassword(std::string_view password, std::string_view salt, int iterations);
// Constant-time check; false for any malformed stored form.
bool verifyPassword(std::string_view password, std::string_view stored);

// Key-derivation rounds run by this process so far. A login must cost the same for a name that
// has no account as for one that has: this makes that observable without a stopwatch.
std::uint64_t derivationRounds();

}  // namespace eq::auth
