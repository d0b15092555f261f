#pragma once
// The service's own route table (routes::initRouter, with its middleware, guards and marks) for
// endpoint tests: optionally a private database and a pool on it as the process's handles, the
// test's settings, a token signed for a test user, and request helpers that go through the
// table, in process or through a real listener on 127.0.0.1. A route missing from the table
// answers 404 here as it would in the service.
//
//   eq::test::Endpoints api({.database = "t_things", .fixtures = {"db/fixtures/things.sql"},
//                            .settings = s});
//   auto r = api.postJson("/authdata/GetDataByName", {{"name", "getThings"}});
//   EXPECT_EQ(r.contentType, eq::test::kJson);
#include <httplib.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/settings.h"
#include "db/catalog.h"
#include "db/pool.h"
#include "http/message.h"
#include "http/router.h"
#include "http/server.h"
#include "json/json.h"
#include "support/test_db.h"

namespace eq::test {

// The Content-Type of every JSON answer of the service.
inline constexpr const char* kJson = "application/json; charset=utf-8";

// One answer as the client sees it (a file answer read back into `body`).
struct Reply final {
    int status = 0;
    std::string body;
    std::string contentType;
    http::Headers headers;
    json::Json json() const { return json::Json::parse(body); }
    std::string header(const std::string& name) const { return http::headerValue(headers, name); }
};

// Every member has an initialiser, so that a designated initialiser names only what it sets.
struct EndpointSetup final {
    // A private database loaded with these fixtures, and a pool on it installed as the handles;
    // "" uses the handles the caller installed.
    std::string database{};
    std::vector<std::string> fixtures{};
    // Installed before the table is built (NoAuth, CurrentPath, the serial port and the upload
    // limits shape the table); a JwtSecret is filled in when empty. None: the caller's settings
    // as installed (with a JwtSecret of their own).
    std::optional<config::Settings> settings = config::Settings{};
    std::string user = "tester";  // the token's user name
    db::Catalog::Options catalog{};
    bool listen = false;  // also serve the table on 127.0.0.1 (see client())
};

class Endpoints final {
public:
    explicit Endpoints(EndpointSetup setup);
    ~Endpoints();  // stops the listener; drops the handles it installed
    Endpoints(const Endpoints&) = delete;
    Endpoints& operator=(const Endpoints&) = delete;

    TestDatabase& db() const { return *db_; }
    const http::Router& router() const { return *router_; }
    // Signed with the settings' JwtSecret ("" when they carry none).
    const std::string& token() const { return token_; }

    // Installs this harness's settings and handles again (another fixture of the same program
    // may have installed its own).
    void activate();
    // Replaces this harness's settings and activates them (the table keeps the shape it was
    // built with).
    void setSettings(const config::Settings& settings);

    // In process, through the table. `target` may carry a query.
    Reply request(const std::string& method, const std::string& target,
                  const std::string& body = {}, http::Headers headers = {}) const;
    // POST of `body` as `contentType`; `token` "" sends none.
    Reply post(const std::string& target, const std::string& body, const std::string& token,
               const std::string& contentType = "application/json") const;
    Reply postJson(const std::string& target, const json::Json& body, bool withToken = true) const {
        return post(target, body.dump(), withToken ? token_ : "");
    }
    Reply get(const std::string& target, bool withToken = true) const;

    // A client of the listener (EndpointSetup::listen) that sends the token with every request.
    httplib::Client client(bool withToken = true) const;
    int port() const;

private:
    std::unique_ptr<TestDatabase> db_;
    std::shared_ptr<db::Pool> pool_;
    std::optional<config::Settings> settings_;
    db::Catalog::Options catalog_;
    std::shared_ptr<http::Router> router_;
    std::unique_ptr<http::Server> server_;
    std::string token_;
};

// The answer wrapper's envelopes: {"code":200,"msg":"ok"|"fail","data":data}.
inline json::Json ok(const json::Json& data) {
    return json::Json{{"code", 200}, {"msg", "ok"}, {"data", data}};
}
inline json::Json fail(const json::Json& data) {
    return json::Json{{"code", 200}, {"msg", "fail"}, {"data", data}};
}

}  // namespace eq::test
