// Parameter binding of a named-SQL request: the body parsed, the arguments built from the
// entry's parameter list.
#include <benchmark/benchmark.h>

#include <string>

#include "data/binding.h"

namespace {

const std::string kBody =
    R"({"name":"getPartsByPasture","offset":3,"pagecount":20,"returntype":"map",)"
    R"("parammaps":{"pastureId":"7","partName":"轴承","startDate":"2024-01-01",)"
    R"("endDate":"2024-12-31","stock":5,"enable":1}})";
const std::string kParams = "pastureId, partName,startDate ,endDate,stock,enable,jwt_username";

void BM_BindArgs(benchmark::State& state) {
    const auto body = eq::data::parseObject(kBody);
    for (auto _ : state) benchmark::DoNotOptimize(eq::data::bindArgs(body, kParams, "bench"));
}
BENCHMARK(BM_BindArgs);

// What a request pays before the query: parse the body, read the page fields, bind.
void BM_ParseAndBind(benchmark::State& state) {
    for (auto _ : state) {
        const auto body = eq::data::parseObject(kBody);
        benchmark::DoNotOptimize(eq::data::memberText(body, "name"));
        benchmark::DoNotOptimize(eq::data::memberInt(body, "offset"));
        benchmark::DoNotOptimize(eq::data::memberInt(body, "pagecount"));
        benchmark::DoNotOptimize(eq::data::bindArgs(body, kParams, "bench"));
    }
}
BENCHMARK(BM_ParseAndBind);

}  // namespace
