#pragma once
// The HTTP engine: routes by method and path segments (":name" one segment, "*name" the rest),
// route groups with their own middleware, global middleware around every request (matched or
// not), the trailing-slash redirect and "404 page not found". HTTP and HTTPS listeners hand
// every request to dispatch().
#include <httplib.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "http/context.h"

namespace eq::http {

using Handler = std::function<void(Context&)>;
using Next = std::function<void()>;
// A middleware step runs `next()` to pass the request on; not calling it stops the chain.
using Middleware = std::function<void(Context&, const Next& next)>;

// One registered route, as listed by Router::routes().
struct RouteInfo final {
    std::string method;
    std::string path;      // full path, group prefix included
    std::string group;     // group prefix ("" for the root)
    bool guarded = false;  // the group carries middleware of its own (the token guard)
};

class Router;

// A set of routes sharing a path prefix and middleware (run after the global middleware).
class Group final {
public:
    Group(Router& router, std::string prefix, std::vector<Middleware> middleware);

    void handle(const std::string& method, const std::string& path, Handler handler);
    void get(const std::string& path, Handler handler) { handle("GET", path, std::move(handler)); }
    void post(const std::string& path, Handler handler) {
        handle("POST", path, std::move(handler));
    }
    const std::string& prefix() const { return prefix_; }

private:
    Router& router_;
    std::string prefix_;
    std::vector<Middleware> middleware_;
};

class Router final {
public:
    Router();
    ~Router();
    Router(const Router&) = delete;
    Router& operator=(const Router&) = delete;

    // Global middleware, in order, around every request (also unmatched ones).
    void use(Middleware middleware);

    // Routes at the root (no prefix, no extra middleware).
    void handle(const std::string& method, const std::string& path, Handler handler);
    void get(const std::string& path, Handler handler) { handle("GET", path, std::move(handler)); }
    void post(const std::string& path, Handler handler) {
        handle("POST", path, std::move(handler));
    }

    Group group(std::string prefix, std::vector<Middleware> middleware = {});

    // Registers a route with group information and route-specific middleware.
    // Throws std::logic_error on a conflicting or malformed path.
    void add(const std::string& method, const std::string& path, const std::string& group,
             std::vector<Middleware> middleware, Handler handler);

    // Every route in registration order.
    const std::vector<RouteInfo>& routes() const { return routes_; }

    // Runs one request through the engine. Never throws.
    void dispatch(const httplib::Request& request, httplib::Response& response) const;

private:
    struct Node;
    struct Route;
    std::unique_ptr<Node> rootFor(const std::string& method);
    const Route* match(const std::string& method, const std::string& path,
                       std::vector<std::pair<std::string, std::string>>& params) const;

    std::vector<Middleware> global_;
    std::vector<std::pair<std::string, std::unique_ptr<Node>>> trees_;  // per method
    std::vector<RouteInfo> routes_;
};

// Registers the router as the one handler of every method on a listening server.
// The router must outlive the server's run.
void mount(httplib::Server& server, std::shared_ptr<const Router> router);

}  // namespace eq::http
