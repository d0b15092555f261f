/*
 * Starts a real HTTP server on a loopback port over a private test database, for tests that call
 * the sheet endpoints as a client would. The constructor works in a fixed order: settings and
 * database handles first, then the routes, then the server, and last a token signed under those
 * settings. Clients made by client() connect to the port that was bound. The destructor undoes the
 * shared state, since settings and handles belong to the whole process.
 */
#include "endpoint_env.h"

#include <chrono>
#include <stdexcept>

#include "auth/guard.h"
#include "auth/token.h"
#include "config/settings.h"
#include "db/handles.h"
#include "http/router.h"
#include "sheets/handlers.h"

namespace eq::sheets::testing {

EndpointEnv::EndpointEnv(const std::string& dbName, std::vector<std::string> fixtures)
    : db_(std::make_unique<test::TestDatabase>(dbName, std::move(fixtures))) {
    config::Settings s;
    s.app.JwtSecret = "sheets-test-secret";
    s.server.NoAuth = 1;
    config::setSettings(s);
    db::setHandles(db::Pool::open(db_->dsn() + "&parseTime=True&loc=Local"));

    auto router = std::make_shared<http::Router>();
    auto authdata = router->group("/authdata", {auth::JWT()});
    authdata.post("/GetUpkeepPlan", GetUpkeepPlan);
    authdata.post("/ImportExcel", ImportExcel);
    auto data = router->group("/data");
    data.post("/ImportExcel", ImportExcel);

    // The body limit is 1 MiB above the largest file, which leaves room for the other form fields
    // and the multipart framing around the file.
    router->markUpload("POST", "/authdata/ImportExcel", importMaxSize() + (1 << 20));
    router->markUpload("POST", "/data/ImportExcel", importMaxSize() + (1 << 20));
    server_ = std::make_unique<http::Server>(http::ServerOptions{}, router);
    // Port 0 lets the system choose a free port, so the number is known only after bind.
    if (!server_->bind("127.0.0.1", 0).empty()) throw std::runtime_error("cannot bind a test port");
    port_ = server_->port();
    server_->start();

    const auto signed_ = auth::GenerateToken("tester");
    if (signed_.error) throw std::runtime_error(*signed_.error);
    token_ = signed_.token;
}

EndpointEnv::~EndpointEnv() {
    // The server stops before the handles are cleared, so it is not taking requests without a
    // pool. db_ is declared first in the class and therefore destroyed last.
    server_->stop();
    db::setHandles(nullptr);
}

httplib::Client EndpointEnv::client() const {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(120, 0);
    return c;
}

}  // namespace eq::sheets::testing
