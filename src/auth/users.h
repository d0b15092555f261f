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

// True when an active user of that name exists and the password matches its stored form.
bool checkLogin(std::string_view username, std::string_view password);

}  // namespace eq::auth
