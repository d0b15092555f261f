// A 20-row page of the bench query turned into the JSON answer of the read endpoint:
// rows of the client's result -> rows -> PagedResult -> envelope -> text.
#include <benchmark/benchmark.h>

#include <string>

#include "db/query_forms.h"
#include "db/result.h"
#include "db/row.h"
#include "json/json.h"

namespace {

using eq::db::Column;
using eq::db::DateTime;
using eq::db::Value;

// What the client delivers for page 3 of one pasture (prepared statement, typed values).
eq::db::ResultSet benchPage() {
    eq::db::ResultSet rs;
    const char* names[] = {"id",    "partcode", "partname", "spec",   "unit",        "price",
                           "stock", "updated",  "checked",  "remark", "pasturename", "updatedtext"};
    const char* types[] = {"INT", "VARCHAR",  "VARCHAR",  "VARCHAR", "VARCHAR", "DECIMAL",
                           "INT", "DATETIME", "DATETIME", "VARCHAR", "VARCHAR", "VARCHAR"};
    for (int i = 0; i < 12; ++i) rs.columns.push_back(Column{names[i], types[i]});
    for (int r = 0; r < 20; ++r) {
        const int id = 807 + 20 * r;
        std::vector<Value> row;
        row.emplace_back(id);
        row.emplace_back("BJ00000" + std::to_string(id));
        row.emplace_back(std::string("液压滤芯 ") + std::to_string(r + 1) + "号");
        row.emplace_back("Parker 937399Q / lot " + std::to_string(id));
        row.emplace_back("套");
        row.emplace_back(std::to_string(1000 + r * 37) + ".33");
        row.emplace_back(17 + r);
        row.emplace_back(DateTime::local(2023, 1, 2, 5, 44, r));
        if (r % 7 == 0)
            row.emplace_back(nullptr);
        else
            row.emplace_back(DateTime::local(2023, 6, 1, 2, 54, r));
        if (r % 3 == 0)
            row.emplace_back(nullptr);
        else
            row.emplace_back("仓库 9 区, shelf V-27");
        row.emplace_back("骑士一牧场");
        row.emplace_back("2023-01-02 05:44:39");
        rs.rows.push_back(std::move(row));
    }
    return rs;
}

// As the read endpoint answers: page 3 of 20 rows with its total, handed over as a temporary,
// wrapped as {"code","msg","data"} and written out.
std::string answer(eq::json::Json list) {
    eq::db::PagedResult page;
    page.list = std::move(list);
    page.total = 4900;
    page.pages = 245;
    page.pageNum = 3;
    page.pageSize = 20;
    eq::json::Json envelope = eq::json::Json::object();
    envelope["code"] = 200;
    envelope["msg"] = "ok";
    envelope["data"] = std::move(page).toJson();
    return eq::json::dump(envelope);
}

// Each iteration starts from a copy of the result, as the statement would hand it over.
template <class Rows>
void pageToJson(benchmark::State& state, Rows rows) {
    const auto rs = benchPage();
    for (auto _ : state) benchmark::DoNotOptimize(answer(rows(eq::db::ResultSet(rs))));
}

// The read endpoint's map form beside its transaction: text rows, built straight from the result.
void BM_PageToJson_TextRows(benchmark::State& state) {
    pageToJson(state, [](eq::db::ResultSet&& rs) { return eq::db::textRowsJson(std::move(rs)); });
}
BENCHMARK(BM_PageToJson_TextRows);

// The same through the row maps, for comparison.
void BM_PageToJson_TextRowMaps(benchmark::State& state) {
    pageToJson(state, [](eq::db::ResultSet&& rs) {
        return eq::db::toJson(eq::db::rows2textRows(std::move(rs)));
    });
}
BENCHMARK(BM_PageToJson_TextRowMaps);

// The plain map form: typed rows (numbers, RFC 3339 times).
void BM_PageToJson_TypedRows(benchmark::State& state) {
    pageToJson(state, [](eq::db::ResultSet&& rs) { return eq::db::typedRowsJson(std::move(rs)); });
}
BENCHMARK(BM_PageToJson_TypedRows);

// The last step alone: the finished JSON value to text.
void BM_PageJsonDump(benchmark::State& state) {
    const auto rs = benchPage();
    eq::db::PagedResult page;
    page.list = eq::db::toJson(eq::db::rows2mapObjects(rs));
    page.total = 4900;
    page.pageSize = 20;
    const eq::json::Json envelope = {{"code", 200}, {"msg", "ok"}, {"data", page.toJson()}};
    for (auto _ : state) benchmark::DoNotOptimize(eq::json::dump(envelope));
}
BENCHMARK(BM_PageJsonDump);

}  // namespace
