#include "http/client.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "config/settings.h"

namespace eq::http {

namespace {

void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::size_t onBody(char* data, std::size_t size, std::size_t n, void* user) {
    static_cast<std::string*>(user)->append(data, size * n);
    return size * n;
}

struct CurlUrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

using Url = std::unique_ptr<CURLU, CurlUrlDeleter>;

// An address, with `location` resolved against it when given (a relative one as a redirect
// would be); null when either cannot be parsed.
Url parsed(const char* base, const std::string& location = {}) {
    Url u(curl_url());
    if (!u || base == nullptr || curl_url_set(u.get(), CURLUPART_URL, base, 0) != CURLUE_OK) {
        return nullptr;
    }
    if (!location.empty() &&
        curl_url_set(u.get(), CURLUPART_URL, location.c_str(), 0) != CURLUE_OK) {
        return nullptr;
    }
    return u;
}

std::string part(const Url& u, CURLUPart which, unsigned int flags = 0) {
    char* text = nullptr;
    if (!u || curl_url_get(u.get(), which, &text, flags) != CURLUE_OK) return {};
    std::string out(text);
    curl_free(text);
    return out;
}

// Scheme, host (lower case) and port (the scheme's default when none is given); "" when the
// address cannot be parsed.
std::string originOf(const Url& u) {
    if (!u) return {};
    std::string origin = part(u, CURLUPART_SCHEME) + "|" + part(u, CURLUPART_HOST) + "|" +
                         part(u, CURLUPART_PORT, CURLU_DEFAULT_PORT);
    for (char& c : origin) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return origin;
}

// What the header callback keeps of the replies of one exchange.
struct HeaderState final {
    CURL* curl = nullptr;
    const ClientRequest* request = nullptr;
    std::string origin;  // of the request's own address
    std::vector<std::pair<std::string, std::string>>* headers = nullptr;
    long status = 0;  // of the reply whose head is being read
    std::string refusal;
    std::string refusedLocation;
};

// At the end of a redirect's head, before curl follows it: the narrower rules of the request.
// Returns the refusal, "" when the redirect may be followed.
std::string refusal(HeaderState& st) {
    const ClientRequest& r = *st.request;
    if (st.status < 300 || st.status > 399 || st.status == 304) return {};
    if (!r.keepMethod && !r.sameOrigin) return {};
    std::string location;
    for (const auto& [k, v] : *st.headers) {
        if (k.size() == 8 && std::equal(k.begin(), k.end(), "location", [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) == b;
            })) {
            location = v;
        }
    }
    if (location.empty()) return {};  // nothing to follow
    const std::string code = std::to_string(st.status);
    const bool toGet = st.status == 301 || st.status == 302 || st.status == 303;
    char* current = nullptr;
    curl_easy_getinfo(st.curl, CURLINFO_EFFECTIVE_URL, &current);
    std::string why;
    if (r.keepMethod && toGet && r.method != "GET" && r.method != "HEAD") {
        why = "redirect (" + code + ") would turn the " + r.method + " into a GET: not followed";
    } else if (r.sameOrigin) {
        const std::string target = originOf(parsed(current, location));
        if (target.empty() || target != st.origin) {
            why = "redirect (" + code + ") to another scheme, host or port: not followed";
        }
    }
    if (!why.empty()) {
        st.refusedLocation = part(parsed(current, location), CURLUPART_URL);
        if (st.refusedLocation.empty()) st.refusedLocation = location;
    }
    return why;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t n, void* user) {
    auto* st = static_cast<HeaderState*>(user);
    std::string line(data, size * n);
    if (line.rfind("HTTP/", 0) == 0) {
        st->headers->clear();  // a new reply (after a 100 Continue or a redirect)
        const auto blank = line.find(' ');
        st->status =
            blank == std::string::npos ? 0 : std::strtol(line.c_str() + blank, nullptr, 10);
        return size * n;
    }
    if (line == "\r\n" || line == "\n") {
        st->refusal = refusal(*st);
        return st->refusal.empty() ? size * n : 0;  // 0 ends the exchange before curl follows
    }
    auto colon = line.find(':');
    if (colon != std::string::npos) {
        std::string value = line.substr(colon + 1);
        auto b = value.find_first_not_of(" \t");
        auto e = value.find_last_not_of(" \t\r\n");
        value = b == std::string::npos ? std::string() : value.substr(b, e - b + 1);
        st->headers->emplace_back(line.substr(0, colon), value);
    }
    return size * n;
}

// Adds the extra CA file to the TLS context that curl built from the system store.
CURLcode addCa(CURL*, void* sslctx, void* user) {
    const auto* file = static_cast<const std::string*>(user);
    auto* ctx = static_cast<SSL_CTX*>(sslctx);
    if (SSL_CTX_load_verify_locations(ctx, file->c_str(), nullptr) != 1) {
        return CURLE_SSL_CACERT_BADFILE;
    }
    return CURLE_OK;
}

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

std::string ClientResult::header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
        if (k.size() == name.size() &&
            std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) ==
                       std::tolower(static_cast<unsigned char>(b));
            })) {
            return v;
        }
    }
    return {};
}

void initCurl() {
    globalInit();
}

void applyTrust(void* curl, const std::string& caFile) {
    CURL* h = static_cast<CURL*>(curl);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caFile.empty()) {
        curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, addCa);
        curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &caFile);
    }
}

Client::Client(std::string caFile) : caFile_(std::move(caFile)) {
    globalInit();
}

Client Client::fromSettings() {
    return Client(config::settings().server.CaFile);
}

ClientResult Client::perform(const ClientRequest& request) const {
    ClientResult result;
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) {
        result.error = curl_easy_strerror(CURLE_FAILED_INIT);
        return result;
    }
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    applyTrust(h, caFile_);
    if (request.timeout.count() > 0) {
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    }
    // Redirects are followed as the common platform clients do: 307 and 308 repeat the request
    // with its method and body, 301, 302 and 303 turn a POST into a GET without body; at most
    // 10. Basic authentication goes to the first scheme, host and port only. A request may
    // narrow this (keepMethod, sameOrigin): the header callback then refuses the redirect.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    if (request.method == "GET") {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else {
        // A POST is left to curl by name: a custom method would be kept on every redirect.
        if (request.method == "POST") {
            curl_easy_setopt(h, CURLOPT_POST, 1L);
        } else {
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        }
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body.size()));
    }
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    curl_slist* list = nullptr;
    bool hasExpect = false;
    for (const auto& [k, v] : request.headers) {
        list = curl_slist_append(list, (k + ": " + v).c_str());
        if (k == "Expect") hasExpect = true;
    }
    if (!hasExpect) list = curl_slist_append(list, "Expect:");
    headers.reset(list);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
    std::string userpwd;
    if (request.basicAuth) {
        curl_easy_setopt(h, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
        curl_easy_setopt(h, CURLOPT_USERNAME, request.basicAuth->first.c_str());
        curl_easy_setopt(h, CURLOPT_PASSWORD, request.basicAuth->second.c_str());
    }
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &result.body);
    HeaderState state;
    state.curl = h;
    state.request = &request;
    state.origin = originOf(parsed(request.url.c_str()));
    state.headers = &result.headers;
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &state);

    CURLcode rc = curl_easy_perform(h);
    if (rc != CURLE_OK) {
        result.error = state.refusal.empty() ? curl_easy_strerror(rc) : state.refusal;
        result.refusedLocation = state.refusedLocation;
        result.body.clear();
        return result;
    }
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &result.status);
    result.ok = true;
    return result;
}

std::string queryEscape(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

}  // namespace eq::http
