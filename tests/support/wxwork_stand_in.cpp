/*
 * Answers three WeChat Work API routes over HTTPS with prepared JSON. The constructor adds the
 * routes and starts the server, so an object is ready once built. gettoken hands out a token, and
 * the other two routes check it through tokenOk() before doing their own work. Tests change the
 * replies through setters while the server runs, so the switches, the token and the sent messages
 * are shared under mutex_.
 */
#include "support/wxwork_stand_in.h"

#include <nlohmann/json.hpp>

namespace eq::test {

WXworkStandIn::WXworkStandIn() {
    server_.on("GET", "/cgi-bin/gettoken",
               [this](const httplib::Request& req, httplib::Response& res) {
                   std::lock_guard lock(mutex_);
                   if (nonJson_) {
                       res.set_content("<html>oops</html>", "text/html");
                       return;
                   }
                   // Refused credentials return before tokens_ goes up, so tokenRequests() counts
                   // issued tokens only.
                   if (req.get_param_value("corpid") != kCorpId ||
                       req.get_param_value("corpsecret") != kSecret) {
                       res.set_content(R"({"errcode":40001,"errmsg":"invalid credential"})",
                                       "application/json");
                       return;
                   }
                   // A new token replaces the old one: once TOKEN-2 is out, TOKEN-1 gets 40014.
                   // The passing of expires_in by itself never makes a token stale here.
                   token_ = "TOKEN-" + std::to_string(++tokens_);
                   res.set_content(R"({"errcode":0,"errmsg":"ok","access_token":")" + token_ +
                                       R"(","expires_in":)" + std::to_string(expiresIn_) + "}",
                                   "application/json");
               });
    server_.on("GET", "/cgi-bin/user/list",
               [this](const httplib::Request& req, httplib::Response& res) {
                   // tokenOk() locks mutex_ itself, so it has to return before the lock below is
                   // taken; the mutex is not recursive.
                   if (!tokenOk(req, res)) return;
                   std::lock_guard lock(mutex_);
                   if (req.get_param_value("department_id") != "1" ||
                       req.get_param_value("fetch_child") != "1") {
                       res.set_content(R"({"errcode":60003,"errmsg":"department not found"})",
                                       "application/json");
                       return;
                   }
                   res.set_content(members_, "application/json");
               });
    server_.on("POST", "/cgi-bin/message/send",
               [this](const httplib::Request& req, httplib::Response& res) {
                   if (!tokenOk(req, res)) return;
                   // With false as the third argument a malformed body gives a discarded value
                   // instead of an exception. It is then no object, skips the failure check and is
                   // accepted.
                   const auto body = nlohmann::json::parse(req.body, nullptr, false);
                   std::lock_guard lock(mutex_);
                   // The whole touser text is looked up, so "u1|u2" does not match an entry "u1".
                   if (body.is_object() && failing_.count(body.value("touser", std::string()))) {
                       res.status = 500;
                       res.set_content("internal error", "text/plain");
                       return;
                   }
                   sent_.push_back(req.body);
                   res.set_content(R"({"errcode":0,"errmsg":"ok","invaliduser":""})",
                                   "application/json");
               });
    server_.start();
}

WXworkStandIn::~WXworkStandIn() {
    // server_ is declared first and so destroyed last; stopping it here keeps handlers from using
    // the mutex and other members after they are gone.
    server_.stop();
}

bool WXworkStandIn::tokenOk(const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    // This comes before the expiry check, so a pending expireTokenOnce() is not used up by a
    // non-JSON reply.
    if (nonJson_) {
        res.set_content("<html>oops</html>", "text/html");
        return false;
    }
    // The flag clears itself and token_ stays as it is, so the same token is accepted on the next
    // call.
    if (expireOnce_) {
        expireOnce_ = false;
        res.set_content(R"({"errcode":42001,"errmsg":"access_token expired"})", "application/json");
        return false;
    }
    // Without the empty check, a call with no access_token would match the empty token_ before the
    // first gettoken.
    if (token_.empty() || req.get_param_value("access_token") != token_) {
        res.set_content(R"({"errcode":40014,"errmsg":"invalid access_token"})", "application/json");
        return false;
    }
    return true;
}

int WXworkStandIn::tokenRequests() const {
    std::lock_guard lock(mutex_);
    return tokens_;
}

std::string WXworkStandIn::currentToken() const {
    std::lock_guard lock(mutex_);
    return token_;
}

void WXworkStandIn::setMembers(std::string json) {
    std::lock_guard lock(mutex_);
    members_ = std::move(json);
}

void WXworkStandIn::expireTokenOnce() {
    std::lock_guard lock(mutex_);
    expireOnce_ = true;
}

void WXworkStandIn::failSendsTo(std::string userid) {
    std::lock_guard lock(mutex_);
    // Users add up; nothing here takes one out again.
    failing_.insert(std::move(userid));
}

void WXworkStandIn::answerNonJson(bool on) {
    std::lock_guard lock(mutex_);
    nonJson_ = on;
}

void WXworkStandIn::setExpiresIn(int seconds) {
    std::lock_guard lock(mutex_);
    expiresIn_ = seconds;
}

std::vector<std::string> WXworkStandIn::sentMessages() const {
    std::lock_guard lock(mutex_);
    return sent_;
}

}  // namespace eq::test
