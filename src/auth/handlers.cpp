#include "auth/handlers.h"

#include "auth/token.h"
#include "auth/users.h"
#include "http/envelope.h"

namespace eq::auth {

namespace {

// Characters (UTF-8 code points) of a text.
std::size_t charCount(const std::string& s) {
    std::size_t n = 0;
    for (unsigned char c : s) {
        if ((c & 0xC0) != 0x80) ++n;
    }
    return n;
}

constexpr std::size_t kMaxField = 100;
// The answer to a wrong name or password: the same for both, so it tells no names apart.
constexpr const char* kLoginRefused = "用户名或密码错误";
constexpr const char* kLoginsBusy = "too many logins from this address at once, try again later";
// A refused user name is echoed in the violation record, but never at length: a body may carry
// megabytes of it.
constexpr std::size_t kMaxEcho = 2 * kMaxField;

// The first maxChars characters of s, "..." marking a cut.
std::string echoed(const std::string& s, std::size_t maxChars) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && n++ == maxChars) {
            return s.substr(0, i) + "...";
        }
    }
    return s;
}

}  // namespace

void Auth(http::Context& c) {
    auto body = http::JsonBody(c);
    std::string username, password;
    bool bound = body.has_value() && body->is_object();
    if (bound) {
        try {
            http::field(*body, "username", username);
            http::field(*body, "password", password);
            std::int64_t ignoredId = 0, ignoredRole = 0;
            std::string ignoredKey;
            http::field(*body, "id", ignoredId);
            http::field(*body, "CaptchaKey", ignoredKey);
            http::field(*body, "role_id", ignoredRole);
        } catch (const std::exception&) {
            bound = false;
        }
    }
    if (!bound) {
        c.status(400);
        return;
    }
    std::vector<http::ValidationError> errors;
    if (charCount(username) > kMaxField) {
        errors.push_back({"username", "最长为100字符", echoed(username, kMaxEcho), 100});
    }
    if (charCount(password) > kMaxField) {
        // The submitted password is never echoed.
        errors.push_back({"password", "最长为100字符", "", 100});
    }
    http::Answer answer{c};
    if (!errors.empty()) {
        http::MarkErrors(errors);
        json::Json list = json::Json::array();
        for (const auto& e : errors) list.push_back(e.toJson());
        answer.Response(500, http::code::ERROR_ADD_FAIL, list);
        return;
    }
    const LoginCheck check = username.empty() ? LoginCheck{} : checkLogin(username, password);
    if (check.dbError) {
        // An outage answers as the other routes' database failures do, so that it is not
        // taken for a wrong password.
        answer.Response(200, http::code::ERROR, *check.dbError);
        return;
    }
    if (!check.matched) {
        answer.ResponseMsg(401, kLoginRefused);
        return;
    }
    SignedToken signed_ = GenerateToken(username);
    if (signed_.error) {
        answer.Response(500, http::code::ERROR_AUTH_TOKEN, *signed_.error);
        return;
    }
    json::Json data = json::Json::object();
    data["token"] = signed_.token;
    answer.Response(200, http::code::SUCCESS, data);
}

void LoginBusy(http::Context& c) {
    http::Answer{c}.ResponseMsg(429, kLoginsBusy);
}

void UserLogout(http::Context& c) {
    json::Json data = json::Json::object();
    data["name"] = "";
    data["avatar"] = "";
    data["introduction"] = "";
    http::Answer{c}.Response(200, http::code::SUCCESS, data);
}

void GetUserinfo(http::Context& c) {
    auto info = GetUserInfo(c.jwtUsername());
    http::Answer{c}.Response(200, http::code::SUCCESS, info ? *info : json::Json(nullptr));
}

}  // namespace eq::auth
