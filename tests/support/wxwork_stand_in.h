#pragma once
// A local HTTPS stand-in of the WeChat Work server API (gettoken, user/list, message/send),
// built on StandInServer. It issues tokens "TOKEN-1", "TOKEN-2", ..., counts token requests,
// refuses calls with a stale token (40014), and can answer errcode 42001 once, a status 500 for
// one recipient, or a non-JSON body.
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "support/stand_in_server.h"

namespace eq::test {

class WXworkStandIn final {
public:
    static constexpr const char* kCorpId = "ww-corp-0001";
    static constexpr const char* kSecret = "S3cr3t-app-secret-value";
    static constexpr const char* kAgentId = "1000002";

    WXworkStandIn();
    ~WXworkStandIn();

    std::string baseUrl() const { return server_.baseUrl(); }
    const std::string& caFile() const { return server_.caFile(); }

    int tokenRequests() const;
    std::string currentToken() const;
    // The JSON body of /cgi-bin/user/list.
    void setMembers(std::string json);
    // The next call of user/list or message/send answers errcode 42001.
    void expireTokenOnce();
    // Sends to this user answer status 500.
    void failSendsTo(std::string userid);
    // Every reply is "<html>oops</html>" with status 200.
    void answerNonJson(bool on);
    // Tokens are issued with this expires_in (default 7200).
    void setExpiresIn(int seconds);

    // Bodies of the message/send requests that were accepted, in order.
    std::vector<std::string> sentMessages() const;
    // Every request as received (method, target with query).
    std::vector<RecordedRequest> requests() const { return server_.requests(); }

private:
    bool tokenOk(const httplib::Request& req, httplib::Response& res);

    StandInServer server_{true};
    mutable std::mutex mutex_;
    int tokens_ = 0;
    std::string token_;
    std::string members_ = R"({"errcode":0,"errmsg":"ok","userlist":[]})";
    bool expireOnce_ = false;
    bool nonJson_ = false;
    int expiresIn_ = 7200;
    std::set<std::string> failing_;
    std::vector<std::string> sent_;
};

}  // namespace eq::test
