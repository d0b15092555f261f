#pragma once
// The four steps every request passes, in this order: key-map access log, standard access log,
// CORS, fault recovery.
#include <string>

#include "http/router.h"

namespace eq::http {

// After the request: "   map[key:value ...] \n" from the request's key map, to standard output.
Middleware keyMapLog();
// After the request: one access line (time, status, latency, client, method, path) to stdout.
Middleware accessLog();
// The CORS headers when "Origin" is sent; every OPTIONS request answers 200 "Options Request!".
Middleware Cors();
// A fault in a later step: printed to standard error, answered 500 without body when nothing
// was answered yet.
Middleware recovery();

// The key-map text "map[a:1 b:2]" of the access log.
std::string keyMapText(const Context& c);

}  // namespace eq::http
