/*
 * Builds the service's route table and sends requests through it, either by direct dispatch or
 * over a loopback listener. The constructor's order matters: settings and handles are installed
 * process-wide before the table is built, the token is signed under the installed settings, and
 * the listener starts last. get and post assemble headers and pass through request, while client
 * talks to the listener.
 */
#include "support/endpoints.h"

#include <stdexcept>

#include "auth/token.h"
#include "db/handles.h"
#include "routes/routes.h"

namespace eq::test {

namespace {

// Every guard needs a key: tests that do not care get this one.
void giveKey(std::optional<config::Settings>& s) {
    // An absent optional is left alone, so the caller's installed settings apply with their own
    // key.
    if (s && s->app.JwtSecret.empty()) s->app.JwtSecret = "endpoint-test-secret";
}

}  // namespace

Endpoints::Endpoints(EndpointSetup setup)
    : settings_(std::move(setup.settings)), catalog_(setup.catalog) {
    giveKey(settings_);
    if (!setup.database.empty()) {
        db_ = std::make_unique<TestDatabase>(setup.database, std::move(setup.fixtures));
        pool_ = db::Pool::open(db_->dsn() + "&parseTime=True&loc=Local");
    }
    activate();
    router_ = routes::initRouter();
    // Asks the installed settings rather than settings_, which may be absent. Without a secret,
    // token_ stays empty.
    if (!config::settings().app.JwtSecret.empty()) {
        const auto signed_ = auth::GenerateToken(setup.user);
        if (signed_.error) throw std::runtime_error(*signed_.error);
        token_ = signed_.token;
    }
    if (setup.listen) {
        // Port 0 lets the kernel pick a free port, which port() reports later. bind returns a
        // text, and a non-empty one means failure.
        server_ = std::make_unique<http::Server>(http::ServerOptions{}, router_);
        if (!server_->bind("127.0.0.1", 0).empty()) {
            throw std::runtime_error("cannot bind a test port");
        }
        server_->start();
    }
}

// The listener stops before the handles are withdrawn, since its requests use them. Handles
// installed by a caller (no pool_ here) stay, and so do the settings.
Endpoints::~Endpoints() {
    if (server_) server_->stop();
    if (pool_) db::setHandles(nullptr);
}

void Endpoints::activate() {
    if (settings_) config::setSettings(*settings_);
    if (pool_) db::setHandles(pool_, nullptr, catalog_);
}

// token_ is not signed again, so it fits the new settings only while their JwtSecret equals the
// earlier one.
void Endpoints::setSettings(const config::Settings& settings) {
    settings_ = settings;
    giveKey(settings_);
    activate();
}

Reply Endpoints::request(const std::string& method, const std::string& target,
                         const std::string& body, http::Headers headers) const {
    http::Request req;
    req.method = method;
    req.target = target;
    // "/a?x=1" gives "/a"; without a '?' find returns npos and substr keeps the whole target.
    req.path = target.substr(0, target.find('?'));
    req.body = body;
    req.headers = std::move(headers);
    req.remoteAddr = "127.0.0.1";
    req.remotePort = 50000;
    http::Response res;
    router_->dispatch(req, res);
    return {res.status, res.bodyText(), res.header("Content-Type"), res.headers};
}

Reply Endpoints::post(const std::string& target, const std::string& body, const std::string& token,
                      const std::string& contentType) const {
    http::Headers headers{{"Content-Type", contentType}};
    if (!token.empty()) headers.emplace_back("token", token);
    return request("POST", target, body, std::move(headers));
}

Reply Endpoints::get(const std::string& target, bool withToken) const {
    http::Headers headers;
    if (withToken) headers.emplace_back("token", token_);
    return request("GET", target, {}, std::move(headers));
}

httplib::Client Endpoints::client(bool withToken) const {
    httplib::Client c("127.0.0.1", port());
    c.set_read_timeout(120, 0);
    if (withToken) c.set_default_headers({{"token", token_}});
    return c;
}

int Endpoints::port() const {
    if (!server_) throw std::logic_error("the endpoints were set up without a listener");
    return server_->port();
}

}  // namespace eq::test
