#pragma once
// The route table: builds the one HTTP engine with the middleware, the static routes and every
// route of every area. Each area offers its handlers (functions taking eq::http::Context&) and
// routes.cpp registers them in table order.
#include <memory>

#include "http/router.h"

namespace eq::routes {

// Reads RunMode, NoAuth, PortName and CurrentPath from the settings.
// Throws std::runtime_error for an unknown RunMode.
std::shared_ptr<http::Router> initRouter();

}  // namespace eq::routes
