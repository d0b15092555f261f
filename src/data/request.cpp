/*
 * Reads the client address and form values for the data handlers; formParam looks at the token
 * user's names before it falls back to formField.
 */
#include "data/request.h"

#include <algorithm>

#include "data/binding.h"

namespace eq::data {

std::string clientAddress(const http::Context& c) {
    return c.request().remoteAddr + ":" + std::to_string(c.request().remotePort);
}

std::string formField(const http::Context& c, std::string_view name) {
    // A field present but empty in the body still wins over the query.
    if (c.hasFormValue(name)) return c.formValue(name);
    return c.query(name);
}

std::string formParam(const http::Context& c, std::string_view name) {
    std::string l(name);
    std::transform(l.begin(), l.end(), l.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    if (isTokenUserParam(name) || l == "jwtusername") return c.jwtUsername();
    return formField(c, name);
}

}  // namespace eq::data
