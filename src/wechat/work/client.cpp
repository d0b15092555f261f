/*
 * Calls the server's API with an access token that is fetched on demand and shared by all callers
 * of a Client. A call gets the cached token, sends the request, and on an errcode that refuses the
 * token renews it and tries once more. The free functions judge replies without any network
 * access. The mutex guards the token and its expiry, and error texts pass through mask before call
 * returns them.
 */
#include "wechat/work/client.h"

#include "config/settings.h"
#include "json/json.h"

namespace eq::wechat::work {
namespace {

using json::Json;

// These errcodes make call renew the token and repeat the request; any other non-zero errcode is
// returned as an error straight away.
bool tokenRefused(long long code) {
    return code == 40001 || code == 40014 || code == 42001;
}

// errcode of a reply object, 0 when it has none.
long long errcodeOf(const Json& j) {
    auto it = j.find("errcode");
    return it != j.end() && it->is_number_integer() ? it->get<long long>() : 0;
}

std::string errmsgOf(const Json& j) {
    auto it = j.find("errmsg");
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// An empty `what` is found at every position and would keep the loop inserting without end; mask
// passes one while no token has been fetched yet. The search resumes behind the inserted text, so
// a replacement that contains `what` is not replaced again.
void replaceAll(std::string& text, const std::string& what, const std::string& with) {
    if (what.empty()) return;
    for (auto pos = text.find(what); pos != std::string::npos;
         pos = text.find(what, pos + with.size())) {
        text.replace(pos, what.size(), with);
    }
}

}  // namespace

// A non-empty token in the result means success, and token() tests just that. A missing token is
// an error even when errcode is 0; a missing expires_in leaves the field's default.
TokenReply decodeTokenReply(long status, std::string_view body) {
    TokenReply out;
    if (status != 200) {
        out.error = "gettoken: status " + std::to_string(status);
        return out;
    }
    const Json j = json::parseOrDiscarded(body);
    if (!j.is_object()) {
        out.error = "gettoken: reply is not a JSON object";
        return out;
    }
    const auto code = errcodeOf(j);
    auto tok = j.find("access_token");
    if (code != 0 || tok == j.end() || !tok->is_string() || tok->get<std::string>().empty()) {
        out.error = "gettoken: errcode " + std::to_string(code) + " " + errmsgOf(j);
        return out;
    }
    if (auto e = j.find("expires_in"); e != j.end() && e->is_number_integer()) {
        out.expiresIn = e->get<long long>();
    }
    out.token = tok->get<std::string>();
    return out;
}

// The body is kept when errcode is not 0, because call looks into it for a refused token. With a
// status other than 200 it stays empty, so such a reply is not retried.
Reply judgeCallReply(long status, std::string body) {
    Reply r;
    if (status != 200) {
        r.error = "status " + std::to_string(status);
        return r;
    }
    r.body = std::move(body);
    const Json j = json::parseOrDiscarded(r.body);
    if (!j.is_object()) {
        r.error = "reply is not a JSON object";
        return r;
    }
    if (const auto code = errcodeOf(j); code != 0) {
        r.error = "errcode " + std::to_string(code) + " " + errmsgOf(j);
        return r;
    }
    r.ok = true;
    return r;
}

bool asksForNewToken(std::string_view body) {
    if (body.empty()) return false;
    const Json j = json::parseOrDiscarded(body);
    return j.is_object() && tokenRefused(errcodeOf(j));
}

Config configFromSettings() {
    const auto& s = config::settings().server;
    Config c;
    c.baseUrl = s.WXworkUrl;
    c.corpId = s.WXworkCorpid;
    c.agentId = s.WXworkAgentid;
    c.secret = s.WXworkSecret;
    c.caFile = s.CaFile;
    return c;
}

// http_ reads config_.caFile, not the parameter, which has been moved from by then. This needs
// config_ to be declared before http_ in the class.
Client::Client(Config config) : config_(std::move(config)), http_(config_.caFile) {}

// Takes the mutex that token() holds, so it must not be called from inside token(); call applies
// it after token() has returned. The token is copied under the lock and the replacing is done
// outside it.
std::string Client::mask(std::string text) const {
    replaceAll(text, config_.secret, "***");
    std::string token;
    {
        std::lock_guard lock(mutex_);
        token = token_;
    }
    replaceAll(text, token, "***");
    return text;
}

// Returns "" with `error` set on failure, and then leaves the cached token and its expiry as they
// were. The lock is held during the request, so callers arriving meanwhile wait and then find the
// new token instead of each fetching one.
std::string Client::token(bool renew, const std::string& stale, std::string& error) {
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    // Another caller may have renewed it meanwhile: only a renewal of the token that failed.
    if (!token_.empty() && now < validUntil_ && !(renew && token_ == stale)) return token_;
    std::string base = config_.baseUrl.empty() ? std::string(kPublicServer) : config_.baseUrl;
    http::ClientRequest req;
    req.url = base + "/cgi-bin/gettoken?corpid=" + http::queryEscape(config_.corpId) +
              "&corpsecret=" + http::queryEscape(config_.secret);
    req.timeout = config_.timeout;
    const http::ClientResult res = http_.perform(req);
    if (!res.ok) {
        error = "gettoken: " + res.error;
        return {};
    }
    TokenReply reply = decodeTokenReply(res.status, res.body);
    if (reply.token.empty()) {
        error = std::move(reply.error);
        return {};
    }
    // Renewed shortly before the server lets it lapse (a tenth of its life, at most 5 minutes).
    const long long margin = std::min<long long>(300, reply.expiresIn / 10);
    token_ = std::move(reply.token);
    // Counted from `now`, taken before the request, so the time the exchange took shortens the
    // validity. A life of 7200 s gives a margin of 300 and 6900 s of use; 600 s gives 60 and 540.
    validUntil_ = now + std::chrono::seconds(std::max<long long>(0, reply.expiresIn - margin));
    return token_;
}

// `query` is appended as it stands, so it must be empty or start with "&" and have its values
// escaped already.
Reply Client::once(const std::string& method, const std::string& path, const std::string& query,
                   const std::string& body, const std::string& token) {
    std::string base = config_.baseUrl.empty() ? std::string(kPublicServer) : config_.baseUrl;
    http::ClientRequest req;
    req.method = method;
    req.url = base + path + "?access_token=" + http::queryEscape(token) + query;
    req.body = body;
    if (method == "POST") req.headers.emplace_back("Content-Type", "application/json");
    req.timeout = config_.timeout;
    http::ClientResult res = http_.perform(req);
    if (!res.ok) return Reply{false, {}, std::move(res.error)};
    return judgeCallReply(res.status, std::move(res.body));
}

Reply Client::call(const std::string& method, const std::string& path, const std::string& query,
                   const std::string& body) {
    std::string error;
    std::string tok = token(false, {}, error);
    if (tok.empty()) return Reply{false, {}, mask(error)};
    Reply r = once(method, path, query, body, tok);
    if (!r.ok && asksForNewToken(r.body)) {
        // Passes the refused token as the stale one: if another caller has replaced it by now, the
        // newer token comes back without a further request.
        tok = token(true, tok, error);
        if (tok.empty()) return Reply{false, {}, mask(error)};
        r = once(method, path, query, body, tok);
    }
    // The body of a failed reply served only the retry decision; the caller gets just the masked
    // error.
    if (!r.ok) {
        r.error = mask(r.error);
        r.body.clear();
    }
    return r;
}

Reply Client::listMembers(std::string_view departmentId, std::string_view fetchChild) {
    return call("GET", "/cgi-bin/user/list",
                "&department_id=" + http::queryEscape(departmentId) +
                    "&fetch_child=" + http::queryEscape(fetchChild),
                {});
}

// The body is sent unchanged, so it must already be JSON text.
Reply Client::sendMessage(const std::string& body) {
    return call("POST", "/cgi-bin/message/send", {}, body);
}

}  // namespace eq::wechat::work
