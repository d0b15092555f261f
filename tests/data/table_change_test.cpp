// Reads after their table changed: every form answers the table's current columns under their
// own names, also where a connection still keeps the statement it prepared before the change
// (the server then re-prepares it on its own and tells the client only once).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include "harness.h"
#include "sheets/xlsx_reader.h"

namespace eq::data::test {
namespace {

using json::Json;

// The one row of dt_shape: column names with their values as a prepared read gives them, in
// the table's column order.
using Row = std::vector<std::pair<std::string, Json>>;

// JSON rows and column lists name their columns in name order; only the workbook keeps the
// result's order.
Row byName(Row row) {
    std::sort(row.begin(), row.end(),
              [](const auto& x, const auto& y) { return x.first < y.first; });
    return row;
}

Json text(const Json& v) {
    return v.is_number_integer() ? Json(std::to_string(v.get<std::int64_t>())) : v;
}

Json object(const Row& row, bool texts) {
    Json o = Json::object();
    for (const auto& [name, value] : row) o[name] = texts ? text(value) : value;
    return o;
}

// The page facts of a one-row page of 20.
Json page(const char* listKey, Json list) {
    return {{listKey, std::move(list)},
            {"total", 1},
            {"code", 0},
            {"message", "ok"},
            {"pages", 1},
            {"pageNum", 1},
            {"pageSize", 20}};
}

// Sheet1 of a workbook as rows of cell texts.
Json sheetRows(const std::string& bytes) {
    const auto layout = sheets::XlsxReader(bytes).readLayout("Sheet1");
    if (!layout) return nullptr;
    Json rows = Json::array();
    for (int r = 1; r <= 2; ++r) {
        Json row = Json::array();
        for (char c = 'A';; ++c) {
            const auto it = layout->cells.find(std::string(1, c) + std::to_string(r));
            if (it == layout->cells.end()) break;
            row.push_back(it->second.text);
        }
        rows.push_back(row);
    }
    return rows;
}

struct Form final {
    const char* what;
    std::function<Json()> read;  // the answer (a workbook: its sheet as rows of cells)
    std::function<Json(const Row&)> want;
    bool resultOrder = false;  // the row's columns in result order, not by name
};

std::vector<Form> forms() {
    const auto readByName = [](const char* returntype) {
        return [=] {
            return H()
                .postJson("/authdata/GetDataByName", {{"name", "dt_shape"},
                                                      {"returntype", returntype},
                                                      {"pagecount", 20},
                                                      {"parammaps", {{"one", 1}}}})
                .json();
        };
    };
    return {
        {"map", readByName("map"),
         [](const Row& r) { return ok(page("list", {object(r, true)})); }},
        {"list", readByName("list"),
         [](const Row& r) {
             Json lists = Json::object();
             for (const auto& [name, value] : r) lists[name] = Json::array({value});
             return ok(page("lists", lists));
         }},
        {"list-list", readByName("listlist"),
         [](const Row& r) {
             Json names = Json::array(), values = Json::array();
             for (const auto& [name, value] : r) {
                 names.push_back(name);
                 values.push_back(text(value));
             }
             Json p = page("list", Json::array({values}));
             Json answer = {{"list", p["list"]}, {"columnsname", names}};
             for (const auto& [k, v] : p.items())
                 if (k != "list") answer[k] = v;
             return ok(answer);
         }},
        {"workbook",
         [] {
             const Reply r = H().postJson(
                 "/authdata/GetDataByName",
                 {{"name", "dt_shape"}, {"returntype", "xlsx"}, {"parammaps", {{"one", 1}}}});
             return r.status == 200 && r.contentType != eq::test::kJson ? sheetRows(r.body)
                                                                        : r.json();
         },
         [](const Row& r) {
             Json names = Json::array(), cells = Json::array();
             for (const auto& [name, value] : r) {
                 names.push_back(name);
                 cells.push_back(text(value));
             }
             return Json::array({names, cells});
         },
         true},
        {"several names",
         [] {
             const Json one = {{"name", "dt_shape"}, {"pagecount", 20}, {"params", {1}}};
             return H()
                 .post("/authdata/GetDataByNames", Json::array({one}).dump(), H().token())
                 .json();
         },
         [](const Row& r) {
             return ok({{"dt_shape", page("list", {object(r, false)})}});
         }},
        {"form fields",
         [] {
             return H()
                 .postForm("/authdata/GetDataByNameForm",
                           "name=dt_shape&page=1&pageNum=1&pageSize=20&one=1")
                 .json();
         },
         [](const Row& r) {
             return Json{{"code", 200},
                         {"message", "ok"},
                         {"results", page("list", {object(r, false)})},
                         {"errorNo", 0},
                         {"success", 1}};
         }},
        {"tree",
         [] {
             return H()
                 .postJson("/authdata/GetRecuDataByName",
                           {{"name", "dt_shape_tree"}, {"idname", "id"}, {"params", {1}}})
                 .json();
         },
         [](const Row& r) {
             Json row = object(r, false);
             row["haschildren"] = 0;
             return ok(Json::array({row}));
         }},
    };
}

TEST(TableChanges, ReadsAnswerTheCurrentColumns) {
    struct Change final {
        const char* what;
        const char* sql;
        Row row;
    };
    const Change changes[] = {
        {"the table as first read",
         "DROP TABLE IF EXISTS dt_shape; CREATE TABLE dt_shape (bee INT, c VARCHAR(10)); "
         "INSERT INTO dt_shape VALUES (10, 'one')",
         {{"bee", 10}, {"c", "one"}}},
        {"dropped and made again with other columns",
         "DROP TABLE dt_shape; CREATE TABLE dt_shape (a INT, b VARCHAR(10)); "
         "INSERT INTO dt_shape VALUES (10, 'one')",
         {{"a", 10}, {"b", "one"}}},
        {"a column renamed",
         "ALTER TABLE dt_shape RENAME COLUMN a TO bee",
         {{"bee", 10}, {"b", "one"}}},
        {"renamed back", "ALTER TABLE dt_shape RENAME COLUMN bee TO a", {{"a", 10}, {"b", "one"}}},
        {"a column retyped",
         "ALTER TABLE dt_shape MODIFY a VARCHAR(10)",
         {{"a", "10"}, {"b", "one"}}},
        {"a column added",
         "ALTER TABLE dt_shape ADD COLUMN c INT DEFAULT 7",
         {{"a", "10"}, {"b", "one"}, {"c", 7}}},
        {"a column dropped", "ALTER TABLE dt_shape DROP COLUMN b", {{"a", "10"}, {"c", 7}}},
        {"made again with the columns in another order",
         "DROP TABLE dt_shape; CREATE TABLE dt_shape (c INT, a VARCHAR(10)); "
         "INSERT INTO dt_shape VALUES (7, '10')",
         {{"c", 7}, {"a", "10"}}},
    };
    const std::vector<Form> all = forms();
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        H().db().exec(change.sql);
        // Each form three times: the pool's connections that served it before the change keep
        // its statement, and the first read after the change is the one the server re-prepares.
        for (int round = 0; round < 3; ++round) {
            for (const Form& f : all) {
                SCOPED_TRACE(f.what);
                EXPECT_EQ(f.read(), f.want(f.resultOrder ? change.row : byName(change.row)));
            }
        }
    }
}

}  // namespace
}  // namespace eq::data::test
