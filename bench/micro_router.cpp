// The router's lookup through the service's real route table: one request dispatched to a
// route (middleware included) and to no route.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "http/router.h"
#include "routes/routes.h"

namespace {

// The access logs write to standard output; during a run they go to /dev/null so that their
// formatting and writing are measured without flooding the benchmark's own table.
class StdoutToNull final {
public:
    StdoutToNull() {
        std::fflush(stdout);
        saved_ = ::dup(1);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::close(null);
    }
    ~StdoutToNull() {
        std::fflush(stdout);
        ::dup2(saved_, 1);
        ::close(saved_);
    }
    StdoutToNull(const StdoutToNull&) = delete;
    StdoutToNull& operator=(const StdoutToNull&) = delete;

private:
    int saved_;
};

void dispatchPath(benchmark::State& state, const char* method, const char* path) {
    const auto router = eq::routes::initRouter();
    eq::http::Request req;
    req.method = method;
    req.path = path;
    req.remoteAddr = "127.0.0.1";
    StdoutToNull quiet;
    for (auto _ : state) {
        eq::http::Response res;
        router->dispatch(req, res);
        benchmark::DoNotOptimize(res.status);
    }
}

// A guarded route without a token: lookup, middleware (access logs included), the guard's
// refusal.
void BM_RouterGuardedNoToken(benchmark::State& state) {
    dispatchPath(state, "POST", "/authdata/GetDataByName");
}
BENCHMARK(BM_RouterGuardedNoToken);

// A path that matches nothing: the whole lookup and the 404.
void BM_RouterNotFound(benchmark::State& state) {
    dispatchPath(state, "POST", "/authdata/NoSuchRoute");
}
BENCHMARK(BM_RouterNotFound);

// The lookup alone: the real table's shape (every route of the service under its groups) with
// handlers that do nothing and no middleware.
void BM_RouterLookupOnly(benchmark::State& state) {
    const auto real = eq::routes::initRouter();
    eq::http::Router router;
    for (const auto& r : real->routes()) router.add(r.method, r.path, r.group, {}, [](auto&) {});
    eq::http::Request req;
    req.method = "POST";
    req.path = "/authdata/GetDataByName";
    for (auto _ : state) {
        eq::http::Response res;
        router.dispatch(req, res);
        benchmark::DoNotOptimize(res.status);
    }
    state.counters["routes"] = static_cast<double>(real->routes().size());
}
BENCHMARK(BM_RouterLookupOnly);

}  // namespace
