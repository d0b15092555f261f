/*
 * Exchanges a login code for an openid with one HTTP request and answers the client with the
 * openid or an error text. SendWxAuthAPI sets `error` on every path that yields no openid, and
 * GetOpenID relies on that alone to tell the two outcomes apart.
 */
#include "wechat/session.h"

#include <chrono>
#include <cstdio>
#include <iostream>

#include "config/settings.h"
#include "http/client.h"
#include "http/envelope.h"
#include "json/json.h"
#include "log/log.h"

namespace eq::wechat {

namespace {
constexpr const char* kDefaultSessionUrl = "https://api.weixin.qq.com/sns/jscode2session";
}

OpenIdResult SendWxAuthAPI(std::string_view code) {
    const auto& s = config::settings().server;
    const std::string base = s.WxSessionUrl.empty() ? kDefaultSessionUrl : s.WxSessionUrl;
    http::ClientRequest req;
    // Each configured or client-supplied value is escaped, so a "&" inside the code cannot start
    // another parameter.
    req.url = base + "?appid=" + http::queryEscape(s.WxAppId) +
              "&secret=" + http::queryEscape(s.WxAppSecret) +
              "&js_code=" + http::queryEscape(code) + "&grant_type=authorization_code";
    // A timeout of zero or below counts as not set and becomes 30 seconds.
    req.timeout = std::chrono::seconds(s.WxTimeout > 0 ? s.WxTimeout : 30);

    OpenIdResult out;
    const http::ClientResult reply = http::Client::fromSettings().perform(req);
    if (!reply.ok) {
        console::line("SendWxAuthAPI request failed: " + reply.error);
        out.error = reply.error;
        return out;
    }
    json::Json body;
    try {
        body = json::parse(reply.body);
    } catch (const std::exception& e) {
        console::line(std::string("SendWxAuthAPI reply is not JSON: ") + e.what());
        out.error = e.what();
        return out;
    }
    if (!body.is_object()) {
        console::line("SendWxAuthAPI reply is not a JSON object");
        out.error = "reply is not a JSON object";
        return out;
    }
    // Success is decided by a non-empty string openid, not by the reply's status or an error code.
    if (auto it = body.find("openid");
        it != body.end() && it->is_string() && !it->get<std::string>().empty()) {
        out.openid = it->get<std::string>();
        return out;
    }
    std::cout << json::dump(body) << std::endl;
    if (auto it = body.find("errmsg"); it != body.end() && it->is_string()) {
        out.error = it->get<std::string>();
    } else {
        out.error = "openid为空";
    }
    return out;
}

// Both outcomes answer 200 with the SUCCESS code, so the client has to look at which key is
// present, "openid" or "err".
void GetOpenID(http::Context& c) {
    OpenIdResult r = SendWxAuthAPI(c.param("code"));
    json::Json data = json::Json::object();
    if (!r.error) {
        data["openid"] = r.openid;
    } else {
        data["err"] = "openid 获取失败 :" + *r.error;
    }
    http::Answer{c}.Response(200, http::code::SUCCESS, data);
}

}  // namespace eq::wechat
