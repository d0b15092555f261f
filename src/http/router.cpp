/*
 * Stores routes as one segment tree per method and runs each request through the middleware chain
 * to its handler. add() splits a path and hangs a heap-held Route on the node it ends at; match()
 * walks the same tree for a request, and run() then executes the global middleware, the route's
 * own and a last handler. Raw pointers to a Route are kept in byPath_ for the mark functions and
 * handed out in its traits, which works because a Route stays at one address. Nothing here locks,
 * so registering and marking must be finished before requests run on other threads.
 */
#include "http/router.h"

#include <cstdio>
#include <exception>
#include <map>
#include <stdexcept>

namespace eq::http {

// Built by position in add() and for the unmatched route in dispatch(), so a change to the member
// order must be repeated in both. overLimit and busy stay empty until a mark function fills them.
struct Router::Route {
    std::vector<Middleware> middleware;
    Handler handler;
    RouteTraits traits;
    Handler overLimit;
    Handler busy;
};

// A tree of path segments. The last segment of a path with a final "/" is "".
struct Router::Node {
    // Tried before param, and param before catchAll, so an exact segment wins over a parameter.
    std::map<std::string, std::unique_ptr<Node>> statics;
    std::unique_ptr<Node> param;  // ":name"
    // One name for the whole param branch: "/a/:id" and "/a/:id/x" share the node, and add()
    // refuses "/a/:key" beside them.
    std::string paramName;
    std::unique_ptr<Route> catchAll;  // "*name": the rest of the path
    std::string catchAllName;
    std::unique_ptr<Route> route;  // a route ends here
};

namespace {

// "/a/b/" -> {"a","b",""}; "/" -> {""}
std::vector<std::string> splitPath(const std::string& path) {
    // The path must begin with "/", which the callers check: the scan starts at 1, past that
    // slash. Empty segments are kept, so "/a//b" gives {"a","","b"} and does not match "/a/b".
    std::vector<std::string> out;
    std::size_t pos = 1;
    while (true) {
        std::size_t slash = path.find('/', pos);
        if (slash == std::string::npos) {
            out.push_back(path.substr(pos));
            break;
        }
        out.push_back(path.substr(pos, slash - pos));
        pos = slash + 1;
    }
    return out;
}

}  // namespace

// Keeps a reference to the router, which must therefore outlive the group.
Group::Group(Router& router, std::string prefix, std::vector<Middleware> middleware)
    : router_(router), prefix_(std::move(prefix)), middleware_(std::move(middleware)) {}

// Prefix and path are joined as they stand, with no slash put between them: "/api" and "/x" give
// "/api/x". Each route gets its own copy of the group's middleware.
void Group::handle(const std::string& method, const std::string& path, Handler handler) {
    router_.add(method, prefix_ + path, prefix_, middleware_, std::move(handler));
}

// Defined here, where Node and Route are complete, because the unique_ptr members need the full
// types to destroy them.
Router::Router() = default;
Router::~Router() = default;

// The list is read when a request runs, so a step added here also applies to routes registered
// earlier.
void Router::use(Middleware middleware) {
    global_.push_back(std::move(middleware));
}

void Router::handle(const std::string& method, const std::string& path, Handler handler) {
    add(method, path, "", {}, std::move(handler));
}

Group Router::group(std::string prefix, std::vector<Middleware> middleware) {
    return Group(*this, std::move(prefix), std::move(middleware));
}

void Router::add(const std::string& method, const std::string& path, const std::string& group,
                 std::vector<Middleware> middleware, Handler handler) {
    if (path.empty() || path[0] != '/') throw std::logic_error("route path must begin with /");
    Node* tree = nullptr;
    for (auto& [m, n] : trees_) {
        if (m == method) tree = n.get();
    }
    if (tree == nullptr) {
        trees_.emplace_back(method, std::make_unique<Node>());
        tree = trees_.back().second.get();
    }
    // Must be read before the middleware is moved into the route below.
    const bool guarded = !middleware.empty();
    auto route =
        std::make_unique<Route>(Route{std::move(middleware), std::move(handler), {}, {}, {}});
    route->traits.guarded = guarded;
    // Points into the heap object, so it stays valid when the unique_ptr moves into the tree.
    route->traits.handler = &route->handler;
    auto segs = splitPath(path);
    Node* node = tree;
    for (std::size_t i = 0; i < segs.size(); ++i) {
        const std::string& s = segs[i];
        // The final segment of "/a/" is empty, hence the check before looking at its first
        // character.
        if (!s.empty() && s[0] == '*') {
            if (i + 1 != segs.size())
                throw std::logic_error("catch-all must end the path: " + path);
            if (node->catchAll) throw std::logic_error("conflicting route: " + path);
            node->catchAllName = s.substr(1);
            // The raw pointer has to be taken before the move on the next line empties `route`.
            byPath_.emplace_back(method + " " + path, route.get());
            node->catchAll = std::move(route);
            routes_.push_back({method, path, group, guarded});
            return;
        }
        if (!s.empty() && s[0] == ':') {
            if (s.size() == 1) throw std::logic_error("unnamed parameter: " + path);
            if (node->param && node->paramName != s.substr(1)) {
                throw std::logic_error("conflicting parameter name: " + path);
            }
            if (!node->param) {
                node->param = std::make_unique<Node>();
                node->paramName = s.substr(1);
            }
            node = node->param.get();
        } else {
            // operator[] inserts a null pointer for a new segment, which the next line fills.
            auto& child = node->statics[s];
            if (!child) child = std::make_unique<Node>();
            node = child.get();
        }
    }
    if (node->route) throw std::logic_error("duplicate route: " + method + " " + path);
    byPath_.emplace_back(method + " " + path, route.get());
    node->route = std::move(route);
    routes_.push_back({method, path, group, guarded});
}

namespace {

using Params = std::vector<std::pair<std::string, std::string>>;

// Depth-first search with backtracking. With "/a/new/x" and "/a/:id/y" registered, "/a/new/y"
// first enters "new", fails at "y", then succeeds through the parameter with id = "new". A failed
// call leaves `params` as it found it. It is a template because a free function cannot name
// Router's private Node and Route.
template <class NodeT, class RouteT>
const RouteT* matchNode(const NodeT* node, const std::vector<std::string>& segs, std::size_t i,
                        Params& params) {
    // Null when the path stops at an inner node, which sends the caller on to its next
    // alternative.
    if (i == segs.size()) return node->route.get();
    const std::string& s = segs[i];
    if (auto it = node->statics.find(s); it != node->statics.end()) {
        if (const RouteT* r = matchNode<NodeT, RouteT>(it->second.get(), segs, i + 1, params)) {
            return r;
        }
    }
    // A parameter needs at least one character: "/a/" does not match "/a/:id".
    if (node->param && !s.empty()) {
        params.emplace_back(node->paramName, s);
        if (const RouteT* r = matchNode<NodeT, RouteT>(node->param.get(), segs, i + 1, params)) {
            return r;
        }
        params.pop_back();
    }
    if (node->catchAll) {
        std::string rest;
        for (std::size_t k = i; k < segs.size(); ++k) rest += "/" + segs[k];
        params.emplace_back(node->catchAllName, rest);
        return node->catchAll.get();
    }
    return nullptr;
}

// The trailing-slash redirect's target, built from the target as sent, still percent-encoded:
// the decoded path may hold CR, LF or NUL (%0d%0a), which must never reach a header.
std::string redirectLocation(const Request& request) {
    const std::size_t q = request.target.find('?');
    std::string location = request.target.empty() ? request.path : request.target.substr(0, q);
    // Decided on the decoded path, since that is what match() saw; the sent target may spell the
    // same slash as "%2F".
    const bool slash = !request.path.empty() && request.path.back() == '/';
    if (!slash) {
        location += '/';
    } else if (!location.empty() && location.back() == '/') {
        location.pop_back();
    } else if (location.size() >= 3 &&
               iequals(std::string_view(location).substr(location.size() - 3), "%2f")) {
        location.resize(location.size() - 3);  // the final "/" was sent encoded
    }
    // The query goes back after the changed path: "/a%2f?x=1" becomes "/a?x=1".
    if (q != std::string::npos) location += request.target.substr(q);
    return location;
}

}  // namespace

const Router::Route* Router::match(const std::string& method, const std::string& path,
                                   Params& params) const {
    if (path.empty() || path[0] != '/') return nullptr;
    for (const auto& [m, tree] : trees_) {
        // Methods are compared exactly, so a HEAD request does not reach a route registered for
        // GET.
        if (m != method) continue;
        params.clear();
        return matchNode<Node, Route>(tree.get(), splitPath(path), 0, params);
    }
    return nullptr;
}

namespace {

// The lists run in the order given, then `last` if each step called its `next`. `next` refers to
// locals of this call, so a step must call it before returning and not store it.
void runChain(Context& c, const std::vector<const std::vector<Middleware>*>& lists,
              const Handler& last) {
    // Flatten the steps, then walk them with a recursive `next`.
    std::vector<const Middleware*> steps;
    for (const auto* list : lists) {
        for (const auto& m : *list) steps.push_back(&m);
    }
    std::function<void(std::size_t)> step = [&](std::size_t i) {
        if (i == steps.size()) {
            last(c);
            return;
        }
        // A second call of `next` by the same step does nothing, so the rest of the chain cannot
        // run twice.
        bool called = false;
        (*steps[i])(c, [&] {
            if (called) return;
            called = true;
            step(i + 1);
        });
    };
    step(0);
}

}  // namespace

void Router::markUpload(const std::string& method, const std::string& path, std::int64_t maxBytes,
                        UploadRefusals refusals) {
    // Zero in the traits means "not an upload route", so it cannot serve as a limit.
    if (maxBytes <= 0) throw std::logic_error("upload limit must be above 0: " + path);
    for (auto& [key, route] : byPath_) {
        // Compares with the path as registered, such as "/files/:id", not with a request's path.
        if (key == method + " " + path) {
            route->traits.uploadLimit = maxBytes;
            route->traits.longRunning = true;
            route->traits.share = Share::Pool;
            route->traits.multipartOnly = refusals.multipartOnly;
            // The traits pointer is set only for a handler that was given; null leaves the answer
            // to the listener.
            if (refusals.overLimit) {
                route->overLimit = std::move(refusals.overLimit);
                route->traits.overLimit = &route->overLimit;
            }
            if (refusals.decodeBusy) {
                route->busy = std::move(refusals.decodeBusy);
                route->traits.busy = &route->busy;
                route->traits.decodes = true;
            }
            return;
        }
    }
    throw std::logic_error("no such route to mark: " + method + " " + path);
}

const char* shareName(Share share) {
    switch (share) {
        case Share::Login:
            return "login";
        case Share::Outside:
            return "outside";
        case Share::Public:
            return "public";
        // Leaves the switch for the final return, which also covers a value outside the enum.
        case Share::Pool:
            break;
    }
    return "pool";
}

void Router::markLongRunning(const std::string& method, const std::string& path, Share share,
                             Handler busy) {
    for (auto& [key, route] : byPath_) {
        if (key == method + " " + path) {
            route->traits.longRunning = true;
            route->traits.share = share;
            // Without `busy`, an answer set by an earlier mark stays in place.
            if (busy) {
                route->busy = std::move(busy);
                route->traits.busy = &route->busy;
            }
            return;
        }
    }
    throw std::logic_error("no such route to mark: " + method + " " + path);
}

// Returns a copy, but its handler pointers lead into the Route and are valid only while the router
// lives.
RouteTraits Router::traits(const std::string& method, const std::string& path) const {
    Params params;
    const Route* route = match(method, path, params);
    return route == nullptr ? RouteTraits{} : route->traits;
}

void Router::dispatch(const Request& request, Response& response) const {
    Params params;
    const Route* route = match(request.method, request.path, params);

    // "/" is left out because removing its slash would leave no path to look up.
    if (route == nullptr && request.path != "/" && !request.path.empty()) {
        // The trailing-slash redirect: the same path with or without a final "/".
        std::string other = request.path.back() == '/'
                                ? request.path.substr(0, request.path.size() - 1)
                                : request.path + "/";
        Params ignored;
        if (!other.empty() && match(request.method, other, ignored) != nullptr) {
            // 307 makes the client repeat the same method and body, while a 301 may turn a POST
            // into a GET.
            const int code = request.method == "GET" ? 301 : 307;
            response.status = code;
            // Answered here without run(), so no middleware step sees a redirected request.
            response.setHeader("Location", redirectLocation(request));
            return;
        }
    }
    if (route != nullptr) {
        run(request, response, *route, std::move(params), route->handler);
    } else {
        static const Route unmatched{{},
                                     [](Context& ctx) {
                                         // A global step may have answered before passing the
                                         // request on; its answer is kept.
                                         if (!ctx.answered()) ctx.text(404, "404 page not found");
                                     },
                                     {},
                                     {},
                                     {}};
        run(request, response, unmatched, std::move(params), unmatched.handler);
    }
}

bool Router::dispatchHead(const Request& request, Response& response,
                          const Handler* instead) const {
    Params params;
    const Route* route = match(request.method, request.path, params);
    if (route == nullptr) return false;
    // Ends the chain by marking the context, which run() reads as "not answered yet". The later
    // dispatch() starts the chain again from its first step, so steps ahead of the handler run
    // twice for such a request.
    static const Handler holdBack = [](Context& c) { c.deferToBody(); };
    return run(request, response, *route, std::move(params), instead ? *instead : holdBack);
}

// Returns false only when the chain was held back for the body; an exception counts as answered
// and gives true.
bool Router::run(const Request& request, Response& response, const Route& route, Params params,
                 const Handler& last) const {
    try {
        Context c(request, response);
        c.setParams(std::move(params));
        runChain(c, {&global_, &route.middleware}, last);
        if (c.deferredToBody()) {
            // Clears what the steps wrote to the response, such as headers, so that the second
            // pass starts from an empty one.
            response = Response{};
            return false;
        }
        // A negative status means none was set; a chain that ends without answering gives 200.
        if (!c.answered() && response.status < 0) response.status = 200;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "http: request failed outside the handler chain: %s\n", e.what());
        // A status set before the exception is kept.
        if (response.status < 0) response.status = 500;
    } catch (...) {
        std::fprintf(stderr, "http: request failed outside the handler chain\n");
        if (response.status < 0) response.status = 500;
    }
    return true;
}

}  // namespace eq::http
