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

    server_ = std::make_unique<httplib::Server>();
    http::mount(*server_, router);
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot bind a test port");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    const auto signed_ = auth::GenerateToken("tester");
    if (signed_.error) throw std::runtime_error(*signed_.error);
    token_ = signed_.token;
}

EndpointEnv::~EndpointEnv() {
    server_->stop();
    if (thread_.joinable()) thread_.join();
    db::setHandles(nullptr);
}

httplib::Client EndpointEnv::client() const {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(120, 0);
    return c;
}

}  // namespace eq::sheets::testing
