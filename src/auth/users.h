#pragma once
// Accounts in the tables user, role, user_role.
#include <optional>
#include <string>
#include <string_view>

#include "json/json.h"

namespace eq::auth {

// The user's row (typed, NULL columns and the password left out) plus "role": the active roles
// as [{"name","id"}] (null when none). nullopt when the query fails or finds no active user.
std::optional<json::Json> GetUserInfo(std::string_view username);

// The outcome of a login check: a match, a mismatch (no active user of that name, or another
// password), or the database's error text when the account could not be read, which must not
// pass for a wrong password.
struct LoginCheck final {
    bool matched = false;
    std::optional<std::string> dbError;
};
LoginCheck checkLogin(std::string_view username, std::string_view password);

}  // namespace eq::auth
