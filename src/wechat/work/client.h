#pragma once
// The WeChat Work server API client of one application (corp id, agent id, secret): access
// token, member list, application messages. The access token is fetched once and cached until
// shortly before the expires_in it came with; when the server answers a call with an invalid
// or expired token code (40001, 40014, 42001) the token is renewed once and the call repeated.
// One client is shared by the jobs and the sender: calls may come from several threads.
//
// Error texts never carry the address, the query, the secret or the token.
#include <chrono>
#include <mutex>
#include <string>
#include <string_view>

#include "http/client.h"

namespace eq::wechat::work {

struct Config final {
    std::string baseUrl;  // "" = the public WeChat Work server
    std::string corpId;
    std::string agentId;
    std::string secret;
    std::string caFile;  // extra trusted CA for outgoing HTTPS ("" = system store only)
    std::chrono::milliseconds timeout{30000};
};

inline constexpr std::string_view kPublicServer = "https://qyapi.weixin.qq.com";

// From section server: WXworkUrl, WXworkCorpid, WXworkAgentid, WXworkSecret, CaFile.
Config configFromSettings();

struct Reply final {
    bool ok = false;
    std::string body;   // the server's JSON text when ok
    std::string error;  // why not, when !ok
};

// The decoding steps of the client, apart from the calls.
//
// A gettoken reply: the token and its life in seconds (7200 when not given), or the error
// ("gettoken: status 500", "gettoken: errcode 40013 invalid corpid", ...) with an empty token.
struct TokenReply final {
    std::string token;
    long long expiresIn = 7200;
    std::string error;
};
TokenReply decodeTokenReply(long status, std::string_view body);
// The reply of a call (member list, message): ok with the body when the status is 200 and the
// body a JSON object with errcode 0 or none; otherwise the error ("status 502", "reply is not a
// JSON object", "errcode 81013 user not found"), the body kept for asksForNewToken().
Reply judgeCallReply(long status, std::string body);
// True when a reply body refuses the token as invalid or expired (40001, 40014, 42001).
bool asksForNewToken(std::string_view body);

class Client final {
public:
    explicit Client(Config config);
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    const Config& config() const { return config_; }

    // GET /cgi-bin/user/list with department_id and fetch_child: the reply's JSON text.
    Reply listMembers(std::string_view departmentId, std::string_view fetchChild);
    // POST /cgi-bin/message/send with `body` (a UserMsg).
    Reply sendMessage(const std::string& body);

    // Replaces the secret and the current token in `text` (for log lines built by callers).
    std::string mask(std::string text) const;

private:
    Reply call(const std::string& method, const std::string& path, const std::string& query,
               const std::string& body);
    Reply once(const std::string& method, const std::string& path, const std::string& query,
               const std::string& body, const std::string& token);
    // The cached token, fetched when missing, expired or `renew`; "" with `error` on failure.
    std::string token(bool renew, const std::string& stale, std::string& error);

    const Config config_;
    const http::Client http_;
    mutable std::mutex mutex_;
    std::string token_;
    std::chrono::steady_clock::time_point validUntil_{};
};

}  // namespace eq::wechat::work
