/*
 * Builds the middleware that passes a request on to its handler only when its token verifies. The
 * answer code starts at 200 and any other value ends in the JSON refusal, without calling next.
 */
#include "auth/guard.h"

#include "auth/token.h"

namespace eq::auth {

http::Middleware JWT() {
    return [](http::Context& c, const http::Next& next) {
        int answerCode = 200;
        const std::string token = c.header("token");
        if (token.empty()) {
            answerCode = 400;
        } else {
            ParsedToken parsed = ParseToken(token);
            if (parsed.claims) {
                c.set("jwt_username", GetIdFromClaims("username", *parsed.claims));
            } else {
                // Only expiry is told apart; malformed tokens and bad signatures share 20001.
                answerCode = parsed.fault == TokenFault::Expired ? 20002 : 20001;
            }
        }
        if (answerCode != 200) {
            json::Json body = json::Json::object();
            body["code"] = answerCode;
            body["msg"] = "登录超时";
            body["data"] = nullptr;
            c.json(200, body);
            return;
        }
        next();
    };
}

}  // namespace eq::auth
