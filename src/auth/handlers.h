#pragma once
// Login, logout and user information.
#include "http/context.h"

namespace eq::auth {

void Auth(http::Context& c);         // POST /auth, POST /manage/api/login
void UserLogout(http::Context& c);   // POST /authdata/logout
void GetUserinfo(http::Context& c);  // GET /authdata/userinfo

}  // namespace eq::auth
