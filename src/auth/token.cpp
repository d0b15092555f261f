/*
 * Issues and checks HS256 tokens, and makes MD5 hex digests. Signing and checking share one HMAC
 * object per thread. A check first looks at the thread's last verified token and, on a miss, goes
 * through segments, header, signature, claims and expiry in that order. A rejected token comes
 * back as a value with a fault kind and a text. The short overloads fill in the configured secret
 * and the current time, then call the long ones.
 */
#include "auth/token.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/md5.h>
#include <openssl/params.h>

#include <chrono>
#include <cstdio>
#include <limits>
#include <memory>

#include "auth/base64.h"
#include "config/settings.h"

namespace eq::auth {

namespace {

// Lets unique_ptr free the context, so the early returns in setKey release one that was only
// partly set up.
struct MacCtxFree {
    void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
};
struct MacFree {
    void operator()(EVP_MAC* m) const { EVP_MAC_free(m); }
};

// One HMAC-SHA256 context per thread with its key already set up; a check signs and verifies
// with the same secret each time, so only the first call of a thread (or a new key) pays for
// fetching the algorithm and hashing the key pads.
class HmacSha256 final {
public:
    // Computes the MAC of data, or nullopt when OpenSSL fails. Each failure leaves ctx_ empty, so
    // the next call sets the key up again instead of continuing from a half-used state.
    std::optional<std::string> sign(std::string_view key, std::string_view data) {
        // ctx_ is tested as well as the key: after a failed setKey key_ is empty and would equal
        // an empty key. With an unchanged key, the init call below passes a null key, which keeps
        // the current one and restarts the message.
        if (!ctx_ || key != key_) {
            if (!setKey(key)) return std::nullopt;
        } else if (EVP_MAC_init(ctx_.get(), nullptr, 0, nullptr) != 1) {  // same key, fresh state
            ctx_.reset();
            return std::nullopt;
        }
        unsigned char out[EVP_MAX_MD_SIZE];
        std::size_t len = 0;
        if (EVP_MAC_update(ctx_.get(), reinterpret_cast<const unsigned char*>(data.data()),
                           data.size()) != 1 ||
            EVP_MAC_final(ctx_.get(), out, &len, sizeof out) != 1) {
            ctx_.reset();
            return std::nullopt;
        }
        return std::string(reinterpret_cast<char*>(out), len);
    }

private:
    // Drops the old context and key first and stores the new pair only after the init has
    // succeeded, so ctx_ is never paired with a key it was not set up with.
    bool setKey(std::string_view key) {
        ctx_.reset();
        key_.clear();
        if (!mac_) mac_.reset(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
        if (!mac_) return false;
        std::unique_ptr<EVP_MAC_CTX, MacCtxFree> ctx(EVP_MAC_CTX_new(mac_.get()));
        if (!ctx) return false;
        char digest[] = "SHA256";
        const OSSL_PARAM params[] = {
            OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
            OSSL_PARAM_construct_end()};
        static const unsigned char kEmpty = 0;  // an empty key is still a key, never "none"
        const auto* bytes =
            key.empty() ? &kEmpty : reinterpret_cast<const unsigned char*>(key.data());
        if (EVP_MAC_init(ctx.get(), bytes, key.size(), params) != 1) return false;
        ctx_ = std::move(ctx);
        key_.assign(key);
        return true;
    }

    // Kept across key changes, so the algorithm is fetched once per object.
    std::unique_ptr<EVP_MAC, MacFree> mac_;
    std::unique_ptr<EVP_MAC_CTX, MacCtxFree> ctx_;
    std::string key_;
};

std::optional<std::string> hmacSha256(std::string_view key, std::string_view data) {
    // An OpenSSL context holds the state of a running computation; one per thread avoids a lock
    // around each signature.
    thread_local HmacSha256 hmac;
    return hmac.sign(key, data);
}

std::int64_t nowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string issuer() {
    const auto& iss = config::settings().server.JwtIssuer;
    return iss.empty() ? std::string("eqserver") : iss;
}

// Leaves claims unset, which is what callers test to tell failure from success.
ParsedToken fault(TokenFault f, std::string text) {
    ParsedToken p;
    p.fault = f;
    p.error = std::move(text);
    return p;
}

}  // namespace

// The MAC covers the encoded text "header.claims", not the JSON itself, and is appended as the
// third segment. With now = 1000 the "exp" claim is 44200. If signing fails, the token is empty
// and error is set.
SignedToken GenerateToken(std::string_view username, std::string_view key, std::string_view iss,
                          std::int64_t now) {
    json::Json header = json::Json::object();
    header["alg"] = "HS256";
    header["typ"] = "JWT";
    json::Json claims = json::Json::object();
    claims["username"] = std::string(username);
    claims["exp"] = now + kTokenLifetimeSeconds;
    claims["iss"] = std::string(iss);
    const std::string signingInput =
        base64UrlEncode(json::dump(header)) + "." + base64UrlEncode(json::dump(claims));
    auto mac = hmacSha256(key, signingInput);
    if (!mac) return {{}, std::string("token signing failed")};
    return {signingInput + "." + base64UrlEncode(*mac), std::nullopt};
}

SignedToken GenerateToken(std::string_view username) {
    return GenerateToken(username, config::settings().app.JwtSecret, issuer(), nowSeconds());
}

namespace {

// A client sends the same token with every request: the last token verified on each thread is
// kept with its key and claims, so that a repeat costs a constant-time comparison and the
// expiry check instead of the signature and two JSON parses.
struct VerifiedToken final {
    // Owned copies, because the views passed to ParseToken may end with the call while this entry
    // lives on.
    std::string token;
    std::string key;
    Claims claims;
};

// Equal sizes are a precondition of CRYPTO_memcmp, so differing lengths return early.
bool sameBytes(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

ParsedToken verify(std::string_view token, std::string_view key, std::int64_t now);

}  // namespace

// Answers from the thread's last verified token when both token and key match; a changed secret
// therefore misses and takes the full path. A token that fails verification does not replace the
// kept one.
ParsedToken ParseToken(std::string_view token, std::string_view key, std::int64_t now) {
    thread_local std::optional<VerifiedToken> last;
    if (last && sameBytes(last->token, token) && sameBytes(last->key, key)) {
        // Time moves on after a token is stored, so expiry is checked on each hit: with ExpiresAt
        // 1500 it passes at 1500 and fails at 1501.
        if (now > last->claims.ExpiresAt) return fault(TokenFault::Expired, "token is expired");
        ParsedToken ok;
        ok.claims = last->claims;
        return ok;
    }
    ParsedToken parsed = verify(token, key, now);
    if (parsed.claims) last = VerifiedToken{std::string(token), std::string(key), *parsed.claims};
    return parsed;
}

namespace {

ParsedToken verify(std::string_view token, std::string_view key, std::int64_t now) {
    const auto dot1 = token.find('.');
    // Without a first dot, dot2 takes npos too, so the next test covers both cases. "a.b" and
    // "a.b.c.d" are refused there, while empty segments are left to the later steps.
    const auto dot2 = dot1 == std::string_view::npos ? dot1 : token.find('.', dot1 + 1);
    if (dot2 == std::string_view::npos || token.find('.', dot2 + 1) != std::string_view::npos) {
        return fault(TokenFault::Malformed, "token contains an invalid number of segments");
    }
    const std::string_view headerPart = token.substr(0, dot1);
    const std::string_view claimsPart = token.substr(dot1 + 1, dot2 - dot1 - 1);
    const std::string_view sigPart = token.substr(dot2 + 1);

    auto headerText = base64UrlDecode(headerPart);
    if (!headerText) return fault(TokenFault::Malformed, "malformed token header");
    json::Json header;
    try {
        header = json::parse(*headerText);
    } catch (const std::exception&) {
        return fault(TokenFault::Malformed, "malformed token header");
    }
    // The accepted algorithm is fixed here, so a token cannot choose how it is checked: "none" is
    // refused. The type tests come first because the value is then read as a string.
    if (!header.is_object() || !header.contains("alg") || !header["alg"].is_string() ||
        header["alg"].get<std::string>() != "HS256") {
        return fault(TokenFault::Signature, "signing method not accepted");
    }
    auto sig = base64UrlDecode(sigPart);
    // Computed over the received text up to the second dot rather than over re-encoded JSON, so
    // spacing and member order in the JSON make no difference.
    auto mac = hmacSha256(key, token.substr(0, dot2));
    if (!sig || !mac || sig->size() != mac->size() ||
        CRYPTO_memcmp(sig->data(), mac->data(), mac->size()) != 0) {
        return fault(TokenFault::Signature, "signature is invalid");
    }
    auto claimsText = base64UrlDecode(claimsPart);
    json::Json raw;
    try {
        // Sends undecodable text down the same path as a JSON parse error.
        if (!claimsText) throw std::runtime_error("claims");
        raw = json::parse(*claimsText);
    } catch (const std::exception&) {
        return fault(TokenFault::Malformed, "malformed token claims");
    }
    if (!raw.is_object()) return fault(TokenFault::Malformed, "malformed token claims");
    Claims claims;
    // An absent "username" or "iss" leaves its field empty; one of another type makes the token
    // malformed.
    if (raw.contains("username")) {
        if (!raw["username"].is_string()) return fault(TokenFault::Malformed, "bad username");
        claims.Username = raw["username"].get<std::string>();
    }
    if (raw.contains("iss")) {
        if (!raw["iss"].is_string()) return fault(TokenFault::Malformed, "bad issuer");
        claims.Issuer = raw["iss"].get<std::string>();
    }
    // "exp" is optional among the registered claims: a correctly signed token without it does
    // not expire (this service always sets it). One that is present must be a number.
    if (!raw.contains("exp")) {
        claims.ExpiresAt = std::numeric_limits<std::int64_t>::max();
    } else if (!raw["exp"].is_number()) {
        return fault(TokenFault::Malformed, "bad expiry");
    } else {
        // A fractional expiry is cut to whole seconds: 1700.9 counts as 1700.
        claims.ExpiresAt = raw["exp"].is_number_float()
                               ? static_cast<std::int64_t>(raw["exp"].get<double>())
                               : raw["exp"].get<std::int64_t>();
    }
    if (now > claims.ExpiresAt) return fault(TokenFault::Expired, "token is expired");
    // Moved only after the last read of raw, since its contents are gone from the local
    // afterwards.
    claims.raw = std::move(raw);
    ParsedToken ok;
    ok.claims = std::move(claims);
    return ok;
}

}  // namespace

ParsedToken ParseToken(std::string_view token) {
    return ParseToken(token, config::settings().app.JwtSecret, nowSeconds());
}

// Strings come back without quotes and other values as JSON text: the number 7 gives "7" and a
// present null gives "null", unlike the empty text for an absent claim.
std::string GetIdFromClaims(std::string_view name, const Claims& claims) {
    const std::string key(name);
    if (!claims.raw.is_object() || !claims.raw.contains(key)) return {};
    const auto& v = claims.raw[key];
    if (v.is_string()) return v.get<std::string>();
    return json::dump(v);
}

std::string EncodeMD5(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(text.data(), text.size(), digest, &len, EVP_md5(), nullptr);
    std::string out;
    // Room for two digits and the terminator. The zero padding in the format keeps two characters
    // per byte, so 10 becomes "0a".
    char buf[3];
    for (unsigned int i = 0; i < len; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", digest[i]);
        out += buf;
    }
    return out;
}

}  // namespace eq::auth
