#pragma once
// The HTTP engine: routes by method and path segments (":name" one segment, "*name" the rest),
// route groups with their own middleware, global middleware around every request (matched or
// not), the trailing-slash redirect and "404 page not found". HTTP and HTTPS listeners hand
// every request to dispatch().
//
// Route marks (set after registration, by method and the full registered path):
//   router.markUpload("POST", "/authdata/ImportExcel", maxBytes, {overLimit, multipartOnly});
//       an upload route: its body may be up to maxBytes (every other route is held to the
//       listener's BodyMaxSize), and its handler runs on the blocking pool (below). A body
//       announced over maxBytes gets `overLimit`'s answer (after the token guard), and with
//       multipartOnly a body of another type gets the handler's own answer, both from the head,
//       without reading the body.
//       With a `decodeBusy` answer the route decodes (a picture, a workbook): its request waits
//       for a decode slot without a thread (memory/decode_slots.h) before its handler runs on
//       the pool, and `decodeBusy` answers at once when the decode queue is full.
//   router.markLongRunning("POST", "/authdata/downloadmailreport");
//   router.markLongRunning("POST", "/auth", Share::Login, busy);
//       a long-running route: its handler runs on one of the listener's bounded thread shares
//       (below) and the answer is posted back, so the other connections of its event loop are
//       never stalled by it. `busy` answers a request its share refuses (login: too many from
//       its address; public: the queue is full); without it the listener answers 503.
// Both throw std::logic_error for a route that is not registered.
//
// Shares: each a bounded set of threads of its own, so that one kind of slow work cannot take
// the threads another kind needs.
//   Pool     uploads, downloads, workbook building (WorkerThreads)
//   Login    password checks, which cost tens of milliseconds of CPU each (LoginThreads): a
//            flood of wrong passwords queues behind this small share instead of taking the rest;
//            at most LoginsPerAddress from one address wait or run, addresses are served in
//            turn, and a login whose client has gone is dropped before its check
//   Public   the routes without a login that wait on a peer or a device: the WeChat code lookup
//            and the serial receiver (PublicThreads, at most PublicQueue waiting, addresses in
//            turn): floods of them never take the threads of the logged-in outside work
//   Outside  logged-in calls that wait on something beyond this process: a peer server, a
//            remote database host (OutsideThreads): a peer that never answers holds only these
//            threads
// The login and public shares drop queued requests whose client has closed (thread_share.h).
#include <cstdint>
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

// The thread share a long-running route runs on (see the top of this file).
enum class Share { Pool, Login, Outside, Public };

// "pool", "login", "outside", "public".
const char* shareName(Share share);

// What the listener needs to know about a request's route before it reads the body.
struct RouteTraits final {
    std::int64_t uploadLimit = 0;  // above 0: an upload route with this body limit
    bool longRunning = false;      // runs off the event loop, on the share below
    Share share = Share::Pool;
    bool guarded = false;  // its group's middleware (the token guard) runs first
    // Every body that is not multipart/form-data is answered by the handler from the head
    // alone (it refuses such a body without looking at it), so the body is never read.
    bool multipartOnly = false;
    const Handler* handler = nullptr;    // the route's own handler
    const Handler* overLimit = nullptr;  // the route's own answer to a body over its limit
    // The route's own answer when its share or the decode queue refuses the request; nullptr:
    // the listener's 503.
    const Handler* busy = nullptr;
    bool decodes = false;  // waits for a decode slot (without a thread) before it runs
};

// What an upload route answers from a request's head alone (see markUpload).
struct UploadRefusals final {
    // Answers a body whose Content-Length is over the route's limit; empty: 413.
    Handler overLimit;
    bool multipartOnly = false;
    // Set: the route decodes, and this answers when the decode queue is full.
    Handler decodeBusy;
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

    // Marks a registered route (see the top of this file). maxBytes must be above 0.
    void markUpload(const std::string& method, const std::string& path, std::int64_t maxBytes,
                    UploadRefusals refusals = {});
    void markLongRunning(const std::string& method, const std::string& path,
                         Share share = Share::Pool, Handler busy = {});
    // The marks of the route a request reaches (defaults when it reaches none).
    RouteTraits traits(const std::string& method, const std::string& path) const;

    // Runs one request through the engine. Never throws.
    void dispatch(const Request& request, Response& response) const;
    // Runs a request whose body has not been read through its route's chain (nothing for a
    // request that reaches no route: false). With `instead`, the chain ends in it in place of
    // the route's handler and the request is answered: true. Without, the chain ends where the
    // handler would run: when a step answers first (the token guard refusing), true; when the
    // chain gets there, false, and nothing is answered or logged: read the body and dispatch().
    // Never throws.
    bool dispatchHead(const Request& request, Response& response, const Handler* instead) const;

private:
    struct Node;
    struct Route;
    bool run(const Request& request, Response& response, const Route& route,
             std::vector<std::pair<std::string, std::string>> params, const Handler& last) const;
    std::unique_ptr<Node> rootFor(const std::string& method);
    const Route* match(const std::string& method, const std::string& path,
                       std::vector<std::pair<std::string, std::string>>& params) const;

    std::vector<Middleware> global_;
    std::vector<std::pair<std::string, std::unique_ptr<Node>>> trees_;  // per method
    std::vector<RouteInfo> routes_;
    std::vector<std::pair<std::string, Route*>> byPath_;  // "METHOD path" -> route
};

}  // namespace eq::http
