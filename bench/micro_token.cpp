// The token check of every guarded request, and signing at log-in.
#include <benchmark/benchmark.h>

#include <string>

#include "auth/token.h"

namespace {

constexpr std::int64_t kNow = 1700000000;
const std::string kKey = "bench-secret-0123456789abcdef";

void BM_ParseToken(benchmark::State& state) {
    // Signed once outside the timed loop, so only the check is measured. It gets a time 60 seconds
    // after signing.
    const auto signedToken = eq::auth::GenerateToken("bench", kKey, "eqserver", kNow);
    for (auto _ : state)
        benchmark::DoNotOptimize(eq::auth::ParseToken(signedToken.token, kKey, kNow + 60));
}
BENCHMARK(BM_ParseToken);

void BM_GenerateToken(benchmark::State& state) {
    // The same fixed inputs on each pass keep the measured work the same between runs.
    for (auto _ : state)
        benchmark::DoNotOptimize(eq::auth::GenerateToken("bench", kKey, "eqserver", kNow));
}
BENCHMARK(BM_GenerateToken);

}  // namespace
