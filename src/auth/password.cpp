/*
 * Derives keys from passwords with PBKDF2-HMAC-SHA256 and writes or checks the stored text that
 * holds them. Hashing and verifying share one derivation step, so both add to the process-wide
 * round counter. The iteration count and salt are read back from the stored text, so hashes made
 * with another count still verify.
 */
#include "auth/password.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <atomic>
#include <charconv>
#include <stdexcept>

#include "auth/base64.h"

namespace eq::auth {

namespace {

std::atomic<std::uint64_t> rounds{0};

std::string derive(std::string_view password, std::string_view salt, int iterations) {
    // Counted before the derivation, so a failed one is included. Relaxed order is enough for a
    // plain total that guards no other data.
    rounds.fetch_add(static_cast<std::uint64_t>(iterations), std::memory_order_relaxed);
    unsigned char key[32];
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                          reinterpret_cast<const unsigned char*>(salt.data()),
                          static_cast<int>(salt.size()), iterations, EVP_sha256(), sizeof key,
                          key) != 1) {
        throw std::runtime_error("password hashing failed");
    }
    return std::string(reinterpret_cast<char*>(key), sizeof key);
}

}  // namespace

std::uint64_t derivationRounds() {
    return rounds.load(std::memory_order_relaxed);
}

std::string hashPassword(std::string_view password, std::string_view salt, int iterations) {
    return "pbkdf2_sha256$" + std::to_string(iterations) + "$" + std::string(salt) + "$" +
           base64Encode(derive(password, salt, iterations));
}

std::string hashPassword(std::string_view password, int iterations) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char raw[22];
    if (RAND_bytes(raw, sizeof raw) != 1) throw std::runtime_error("no random bytes");
    std::string salt;
    // The alphabet has no "$", which would otherwise end the salt field early when the stored text
    // is split.
    for (unsigned char b : raw) salt += alphabet[b % 62];
    return hashPassword(password, salt, iterations);
}

bool verifyPassword(std::string_view password, std::string_view stored) {
    // pbkdf2_sha256$<iterations>$<salt>$<hash>
    constexpr std::string_view tag = "pbkdf2_sha256$";
    if (stored.substr(0, tag.size()) != tag) return false;
    std::string_view rest = stored.substr(tag.size());
    auto d1 = rest.find('$');
    if (d1 == std::string_view::npos) return false;
    auto d2 = rest.find('$', d1 + 1);
    if (d2 == std::string_view::npos) return false;
    int iterations = 0;
    auto iterText = rest.substr(0, d1);
    auto [p, ec] = std::from_chars(iterText.data(), iterText.data() + iterText.size(), iterations);
    // The parse must consume the whole field, so "1000x" and an empty count are refused. The upper
    // bound limits how long one stored value can keep a check running.
    if (ec != std::errc() || p != iterText.data() + iterText.size() || iterations < 1 ||
        iterations > 10'000'000) {
        return false;
    }
    std::string_view salt = rest.substr(d1 + 1, d2 - d1 - 1);
    std::string_view hash = rest.substr(d2 + 1);
    if (salt.empty()) return false;
    const std::string expected = base64Encode(derive(password, salt, iterations));
    // Lengths are compared first because CRYPTO_memcmp reads the same number of bytes from both
    // sides.
    return expected.size() == hash.size() &&
           CRYPTO_memcmp(expected.data(), hash.data(), hash.size()) == 0;
}

}  // namespace eq::auth
