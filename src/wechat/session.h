#pragma once
// Mini-program login code -> openid through the code-to-session exchange.
#include <optional>
#include <string>
#include <string_view>

#include "http/context.h"

namespace eq::wechat {

struct OpenIdResult final {
    std::string openid;                // non-empty on success
    std::optional<std::string> error;  // set on failure; carries no address or secret
};

OpenIdResult SendWxAuthAPI(std::string_view code);

// POST /getopenid/:code
void GetOpenID(http::Context& c);

}  // namespace eq::wechat
