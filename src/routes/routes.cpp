#include "routes/routes.h"

#include <stdexcept>

#include "auth/guard.h"
#include "auth/handlers.h"
#include "config/settings.h"
#include "http/middleware.h"
#include "http/static_files.h"
#include "log/log.h"
#include "wechat/session.h"

namespace eq::routes {

namespace {

void swaggerViewer(http::Context& c) {
    c.data(200, "text/html; charset=utf-8",
           "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>API</title></head>"
           "<body><p>No API document is registered.</p></body></html>");
}

void checkRunMode(const std::string& mode) {
    if (mode.empty() || mode == "debug" || mode == "release" || mode == "test") return;
    throw std::runtime_error("http mode unknown: " + mode +
                             " (available mode: debug release test)");
}

}  // namespace

std::shared_ptr<http::Router> initRouter() {
    const auto& s = config::settings();
    auto router = std::make_shared<http::Router>();
    http::Router& r = *router;

    r.use(http::keyMapLog());
    r.use(http::accessLog());
    r.use(http::Cors());
    r.use(http::recovery());
    checkRunMode(s.server.RunMode);

    http::registerStaticRoutes(r, s.CurrentPath);

    r.post("/auth", auth::Auth);
    r.get("/swagger/*any", swaggerViewer);

    if (!s.comm.PortName.empty()) {
        // Serial routes: GET/POST /comm/:id/:x/:y/ and /cps/:id/:limit.
    }

    auto manage = r.group("/manage/api");
    manage.post("/login", auth::Auth);

    auto authdata = r.group("/authdata", {auth::JWT()});
    authdata.get("/userinfo", auth::GetUserinfo);
    authdata.post("/logout", auth::UserLogout);

    if (s.server.NoAuth > 0) {
        auto data = r.group("/data");
        (void)data;
    }

    r.post("/getopenid/:code", wechat::GetOpenID);

    if (s.server.NoAuth > 0) {
        auto thi = r.group("/thi");
        (void)thi;
    }

    auto openapi = r.group("/openapi");
    (void)openapi;

    if (s.server.NoAuth > 0) {
        leveled::warn("NoAuth is above 0: the groups /data and /thi answer without a token");
        EQ_INFO("NoAuth is above 0: the groups /data and /thi answer without a token");
    }
    return router;
}

}  // namespace eq::routes
