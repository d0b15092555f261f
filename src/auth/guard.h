#pragma once
// The token guard of /authdata: header "token" (any case) verified; on success the user name
// goes into the key map under "jwt_username"; otherwise HTTP 200
// {"code": 400|20001|20002, "msg": "登录超时", "data": null} and the handler does not run.
#include "http/router.h"

namespace eq::auth {

http::Middleware JWT();

}  // namespace eq::auth
