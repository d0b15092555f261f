#include "auth/users.h"

#include "auth/password.h"
#include "db/handles.h"
#include "db/rows.h"
#include "log/log.h"

namespace eq::auth {
namespace {

// Checked in place of a stored password when no active account has the name, so that an unknown
// name costs the same key derivation as a wrong password and names cannot be told by timing.
// The same iterations as every new stored password; no password matches it in practice.
constexpr std::string_view kDummyStored =
    "pbkdf2_sha256$260000$eqDummyAccountSalt$ypbrbbQ+goafrXwDNbNyzdfDlTkOmmwaMcSpV2Ay6o0=";

}  // namespace

std::optional<json::Json> GetUserInfo(std::string_view username) {
    std::vector<db::TypedRow> users;
    try {
        users =
            db::QueryTyped(db::dbs(), "SELECT * FROM  `user` WHERE `username` = ? and `enable` >0 ",
                           {db::Value(username)});
    } catch (const std::exception& e) {
        EQ_ERROR("GetUserInfo", e.what());
        return std::nullopt;
    }
    if (users.empty()) return std::nullopt;
    db::TypedRow row = std::move(users.front());
    row.erase("password");
    json::Json info = db::toJson(row);
    try {
        auto roles = db::QueryTyped(
            db::dbs(),
            "SELECT r.`name`,r.`id` FROM `user` u JOIN `user_role` ur ON u.`id`=ur.`user_id` JOIN "
            "`role` r ON r.id=ur.`role_id` WHERE r.`enable`>0 AND u.username=?",
            {db::Value(username)});
        info["role"] = roles.empty() ? json::Json(nullptr) : db::toJson(roles);
    } catch (const std::exception& e) {
        EQ_ERROR("GetUserInfo role", e.what());
    }
    return info;
}

LoginCheck checkLogin(std::string_view username, std::string_view password) {
    std::vector<db::TextRow> rows;
    try {
        rows = db::MapStrList(db::dbs(),
                              "SELECT `password` FROM `user` WHERE `username` = ? AND `enable` > 0",
                              {db::Value(username)});
    } catch (const std::exception& e) {
        EQ_ERROR("login", e.what());
        return {false, std::string(e.what())};
    }
    if (rows.empty()) {
        verifyPassword(password, kDummyStored);
        return {};
    }
    bool ok = false;
    for (const auto& row : rows) {
        if (verifyPassword(password, db::textOf(row, "password"))) ok = true;
    }
    return {ok, std::nullopt};
}

}  // namespace eq::auth
