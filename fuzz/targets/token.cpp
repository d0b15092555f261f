// Tokens as the Authorization header brings them, through the parser and verifier with a
// fixed key and a fixed time. A forged signature stops the verifier before the claims, so the
// program also signs the fuzzer's header and claims with the key itself to reach them.
//
// Input: token text 0xFF header JSON 0xFF claims JSON.
#include "auth/token.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdint>
#include <string>

#include "auth/base64.h"
#include "fuzz_input.h"

namespace auth = eq::auth;

namespace {

constexpr std::string_view kKey = "fuzz-secret-key";
constexpr std::int64_t kNow = 1798761600;  // a fixed moment keeps a finding reproducible

std::string sign(std::string_view text) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    HMAC(EVP_sha256(), kKey.data(), static_cast<int>(kKey.size()),
         reinterpret_cast<const unsigned char*>(text.data()), text.size(), out, &len);
    return std::string(reinterpret_cast<const char*>(out), len);
}

void check(std::string_view token) {
    const auth::ParsedToken parsed = auth::ParseToken(token, kKey, kNow);
    if (parsed.claims) {
        (void)auth::GetIdFromClaims("username", *parsed.claims);
        (void)auth::GetIdFromClaims("exp", *parsed.claims);
        (void)auth::GetIdFromClaims("iss", *parsed.claims);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    eq::fuzz::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto f = eq::fuzz::fields(eq::fuzz::text(data, size), 3);
    check(f[0]);
    const std::string signedPart = auth::base64UrlEncode(f[1]) + "." + auth::base64UrlEncode(f[2]);
    check(signedPart + "." + auth::base64UrlEncode(sign(signedPart)));
    const auth::SignedToken made = auth::GenerateToken(f[0], kKey, "fuzz", kNow);
    if (!made.error) check(made.token);
    return 0;
}
