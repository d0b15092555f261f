#pragma once
// Login, logout and user information.
#include "http/context.h"

namespace eq::auth {

void Auth(http::Context& c);         // POST /auth, POST /manage/api/login
void UserLogout(http::Context& c);   // POST /authdata/logout
void GetUserinfo(http::Context& c);  // GET /authdata/userinfo
// The answer to a login refused because its address has too many in progress already.
void LoginBusy(http::Context& c);

}  // namespace eq::auth
