#pragma once
// Small request helpers shared by the data handlers.
#include <string>
#include <string_view>

#include "http/context.h"

namespace eq::data {

// "host:port" of the client.
std::string clientAddress(const http::Context& c);

// A form field: the url-encoded (or multipart) body first, then the URL query; "" when absent.
std::string formField(const http::Context& c, std::string_view name);

// The value of a form parameter: parameters named jwt_username or JwtUserName (any case) take
// the token user, never a client field; others the form field of exactly that name.
std::string formParam(const http::Context& c, std::string_view name);

}  // namespace eq::data
