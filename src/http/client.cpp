#include "http/client.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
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

std::size_t onHeader(char* data, std::size_t size, std::size_t n, void* user) {
    auto* headers = static_cast<std::vector<std::pair<std::string, std::string>>*>(user);
    std::string line(data, size * n);
    if (line.rfind("HTTP/", 0) == 0) {
        headers->clear();  // a new reply (after a 100 Continue or a redirect)
        return size * n;
    }
    auto colon = line.find(':');
    if (colon != std::string::npos) {
        std::string value = line.substr(colon + 1);
        auto b = value.find_first_not_of(" \t");
        auto e = value.find_last_not_of(" \t\r\n");
        value = b == std::string::npos ? std::string() : value.substr(b, e - b + 1);
        headers->emplace_back(line.substr(0, colon), value);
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
    // 10. Credentials go to the first host only.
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
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &result.headers);

    CURLcode rc = curl_easy_perform(h);
    if (rc != CURLE_OK) {
        result.error = curl_easy_strerror(rc);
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
