#pragma once
// The one outgoing HTTP(S) client of the service (libcurl). Certificates are always verified;
// the setting CaFile adds one more trusted CA (for local stand-ins). Error texts are
// curl_easy_strerror texts: no address or query ever appears in them.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace eq::http {

struct ClientRequest final {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;  // "Name", "value"
    std::string body;
    std::optional<std::pair<std::string, std::string>> basicAuth;  // user, password
    std::chrono::milliseconds timeout{0};                          // whole exchange; 0 = no limit
    // Narrower redirect rules for requests whose method or body matter. A redirect they refuse
    // is not followed: the exchange fails with a text saying why (no address in it) and
    // ClientResult::refusedLocation names the target.
    bool keepMethod = false;  // refuse a 301, 302 or 303 that would turn the method into a GET
    bool sameOrigin = false;  // refuse a redirect to another scheme, host or port: the body
                              // carries credentials (basic authentication never goes there)
};

struct ClientResult final {
    bool ok = false;    // a reply arrived (any status)
    std::string error;  // transport failure text when !ok
    long status = 0;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string refusedLocation;  // the target of a refused redirect (see ClientRequest)
    std::string header(std::string_view name) const;  // case-insensitive, "" when absent
};

class Client final {
public:
    // caFile: extra trusted CA in PEM ("" = the system store only).
    explicit Client(std::string caFile = {});
    // Client with CaFile from the settings.
    static Client fromSettings();
    ClientResult perform(const ClientRequest& request) const;

private:
    std::string caFile_;
};

// The TLS trust of every outgoing connection, on a curl handle (CURL*): peer and host name
// verified against the system store plus `caFile` when not empty (it must outlive the
// transfer). The SMTP client uses it too.
void applyTrust(void* curl, const std::string& caFile);
// curl_global_init, once per process (before the first handle of any curl user).
void initCurl();

// Escapes a text as one URL query value (RFC 3986 unreserved kept).
std::string queryEscape(std::string_view text);

}  // namespace eq::http
