// The page writer, fed straight from the fetch, against the JSON values that the forms built
// from the row maps before it: the same bytes for every shape and cell form.
#include "db/page_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/rows.h"
#include "engine_env.h"
#include "json/json.h"

namespace eq::db {
namespace {

using testing::makePool;

// Holds no WHERE clause: the cases append their own, once with a placeholder and once with a
// literal, so the same columns go through both ways of running a query.
const char* kSelect =
    "SELECT id, i, big, ubig, f, d, dec1, t, b, bit1, tm, dt, dtm, ts, n FROM db_types";

// The earlier builders of each shape, over the row maps.
json::Json columnLists(const std::vector<TypedRow>& rows) {
    // Column names are known only from the rows, so an empty page gives {} and not a set of empty
    // lists.
    json::Json lists = json::Json::object();
    if (rows.empty()) return lists;
    // The first row alone decides which lists exist. A later row without one of these names adds
    // null, which keeps every list as long as the page has rows.
    for (const auto& [name, v] : rows.front()) {
        json::Json col = json::Json::array();
        for (const auto& row : rows) {
            auto it = row.find(name);
            col.push_back(it == row.end() ? json::Json(nullptr) : toJson(it->second));
        }
        lists[name] = std::move(col);
    }
    return lists;
}

// Typed and text rows share this builder; they differ in how a cell is converted and in what
// stands for a missing one. names is an output: it is taken from the first row and fixes the cell
// order of all rows.
template <class Row, class Convert, class Missing>
json::Json arrays(const std::vector<Row>& rows, std::vector<std::string>& names, Convert convert,
                  Missing missing) {
    // The caller passes the same vector for the typed and the text rows, so names left from the
    // first call would otherwise be doubled by the second.
    names.clear();
    if (!rows.empty())
        for (const auto& [name, v] : rows.front()) names.push_back(name);
    json::Json out = json::Json::array();
    for (const auto& row : rows) {
        json::Json a = json::Json::array();
        // Going by names and not by the row keeps a column at the same index in each array, even
        // when a row lacks a cell before it.
        for (const auto& name : names) {
            auto it = row.find(name);
            a.push_back(it == row.end() ? missing() : convert(it->second));
        }
        out.push_back(std::move(a));
    }
    return out;
}

TEST(PageWriter, WritesWhatTheRowMapsGave) {
    auto pool = makePool();
    struct Case {
        const char* name;
        std::string sql;
        Args args;
    };
    const Case cases[] = {
        {"every column type, prepared",
         std::string(kSelect) + " WHERE id >= ? ORDER BY id",
         {Value("1")}},
        {"every column type, plain", std::string(kSelect) + " WHERE id >= 1 ORDER BY id", {}},
        {"no rows", std::string(kSelect) + " WHERE id >= ?", {Value("99")}},
        // The first row lacks a column that the second has, and the reverse.
        {"members missing from a row",
         "SELECT IF(id = 1, NULL, 'x') AS late, IF(id = 1, 'y', NULL) AS early, id FROM db_types "
         "WHERE id >= ? ORDER BY id",
         {Value(1)}},
        {"NULLs, decimals, floats and dates",
         "SELECT NULL AS n, CAST(? AS DECIMAL(10,3)) AS dec3, 1.5e0 AS dbl, "
         "CAST(0.1 AS FLOAT) AS flt, CAST('2024-02-29' AS DATE) AS day, "
         "CAST('-00:00:01.5' AS TIME(1)) AS tm",
         {Value("-0.5")}},
        {"escapes and UTF-8",
         "SELECT CONCAT('q\"b\\\\', CHAR(10), CHAR(1), '</x>&') AS e, CONVERT(? USING utf8mb4) "
         "AS u, X'E280A9' AS sep, X'C328FF' AS bad",
         {Value("中文 \xE2\x80\xA8 ok")}},
        {"a repeated name keeps its last kept column",
         "SELECT ? AS a, 2 AS a, 1.5e0 AS a, 'x' AS \"b\"\"\", NULL AS c, NULL AS a",
         {Value("one")}},
        {"texts longer than the fetch buffer", "SELECT t, b FROM db_big WHERE id = ?", {Value(1)}},
    };
    for (const auto& c : cases) {
        // The statement runs again for each form below, so the comparison holds only while the
        // rows come back in the same order; hence the ORDER BY in cases that read several rows of
        // db_types.
        const ResultSet typed = pool->query(c.sql, c.args);
        const ResultSet texts = pool->queryTexts(c.sql, c.args);
        const auto typedRows = rows2mapObjects(typed);
        const auto textRows = rows2textRows(texts);
        std::vector<std::string> names;
        struct Form {
            const char* name;
            PageShape shape;
            CellForm form;
            std::string want;
            std::vector<std::string> names;
        };
        std::vector<Form> forms;
        // ResultSet(typed) hands over a copy: typed itself is still needed for the row count and
        // for feed() below. The names stay empty here because only the Arrays shape compares them.
        forms.push_back({"typed objects",
                         PageShape::Objects,
                         CellForm::Typed,
                         json::dump(typedRowsJson(ResultSet(typed))),
                         {}});
        forms.push_back({"text objects",
                         PageShape::Objects,
                         CellForm::Text,
                         json::dump(textRowsJson(ResultSet(texts))),
                         {}});
        forms.push_back({"typed lists",
                         PageShape::Lists,
                         CellForm::Typed,
                         json::dump(columnLists(typedRows)),
                         {}});
        // arrays() fills names while it builds the text, so it must finish before both are copied
        // into the form.
        std::string want = json::dump(arrays(
            typedRows, names, [](const Value& v) { return toJson(v); },
            [] { return json::Json(nullptr); }));
        forms.push_back({"typed arrays", PageShape::Arrays, CellForm::Typed, want, names});
        // This call clears and refills names; the typed form above already holds its own copy. A
        // text cell has no null, so a missing one becomes an empty string.
        want = json::dump(arrays(
            textRows, names, [](const std::string& v) { return json::Json(v); },
            [] { return json::Json(""); }));
        forms.push_back({"text arrays", PageShape::Arrays, CellForm::Text, want, names});
        for (const auto& f : forms) {
            PageWriter fetched(f.shape, f.form);
            // The fetch keeps texts for the text forms and typed values for the others, the same
            // pairing that feed() gets below from texts and typed.
            pool->each(c.sql, c.args, fetched, f.form == CellForm::Text ? Keep::Texts : Keep::All);
            EXPECT_EQ(fetched.text(), f.want) << c.name << ", " << f.name;
            EXPECT_EQ(fetched.rows(), typed.rows.size()) << c.name << ", " << f.name;
            // Arrays carry no column names in their output, so names() is the only place where a
            // reader can learn which cell is which.
            if (f.shape == PageShape::Arrays) {
                EXPECT_EQ(fetched.names(), f.names) << c.name << ", " << f.name;
            }
            // Fed from a result already held, the same.
            PageWriter held(f.shape, f.form);
            feed(held, f.form == CellForm::Text ? texts : typed);
            EXPECT_EQ(held.text(), f.want) << c.name << ", " << f.name;
        }
    }
}

TEST(PageWriter, ShapesOfASmallPage) {
    auto pool = makePool();
    // The name id occurs twice and the later column wins: row 2 gives 2 * 10 = 20, not 2. Its v is
    // NULL, which Objects leaves out, Lists and typed arrays write as null, and text arrays write
    // as "".
    const std::string sql =
        "SELECT id, IF(id = 2, NULL, CONCAT('v', id)) AS v, id * 10 AS id FROM db_page "
        "WHERE id <= ? ORDER BY id";
    struct Case {
        PageShape shape;
        CellForm form;
        const char* want;
    };
    const Case cases[] = {
        {PageShape::Objects, CellForm::Typed,
         R"([{"id":10,"v":"v1"},{"id":20},{"id":30,"v":"v3"}])"},
        {PageShape::Objects, CellForm::Text,
         R"([{"id":"10","v":"v1"},{"id":"20"},{"id":"30","v":"v3"}])"},
        {PageShape::Lists, CellForm::Typed, R"({"id":[10,20,30],"v":["v1",null,"v3"]})"},
        {PageShape::Arrays, CellForm::Typed, R"([[10,"v1"],[20,null],[30,"v3"]])"},
        {PageShape::Arrays, CellForm::Text, R"([["10","v1"],["20",""],["30","v3"]])"},
    };
    for (const auto& c : cases) {
        PageWriter w(c.shape, c.form);
        // No Keep is passed, so the text forms run here with the default of each() too.
        pool->each(sql, {Value(3)}, w);
        EXPECT_EQ(w.text(), c.want);
        EXPECT_EQ(w.rows(), 3u);
    }
    // No id is 0 or less, so no row arrives and Lists ends as {}, just as columnLists gives for no
    // rows.
    PageWriter empty(PageShape::Lists, CellForm::Typed);
    pool->each(sql, {Value(0)}, empty);
    EXPECT_EQ(empty.text(), "{}");
}

// A prepared statement keeps its result's columns from one execution to the next; when a
// column of the table under it changes its type, the next execution reads it as the new type.
TEST(PageWriter, ColumnsFollowATableThatChanged) {
    // With a single connection every run of the select, and each ALTER between them, uses the same
    // one, so the statement prepared by the first run is the one met again later.
    PoolOptions one;
    one.maxOpen = 1;
    one.maxIdle = 1;
    auto pool = makePool(one);
    pool->exec("DROP TABLE IF EXISTS db_layout");
    pool->exec("CREATE TABLE db_layout (a INT, b VARCHAR(10))");
    pool->exec("INSERT INTO db_layout VALUES (1, '7')");
    // The text must stay the same from run to run, since a different text would be prepared anew
    // and would not show whether kept columns are refreshed.
    const std::string sql = "SELECT * FROM db_layout WHERE a >= ?";
    const auto page = [&] {
        PageWriter w(PageShape::Objects, CellForm::Typed);
        pool->each(sql, {Value(0)}, w);
        return w.text();
    };
    EXPECT_EQ(page(), R"([{"a":1,"b":"7"}])");
    // The first run that can reuse the kept columns, with the table still unchanged.
    EXPECT_EQ(page(), R"([{"a":1,"b":"7"}])");
    // The client library passes on a new type of a column (not a new name or a new column).
    pool->exec("ALTER TABLE db_layout MODIFY b INT");
    // The stored 7 is the same, but as an INT it loses its quotes.
    EXPECT_EQ(page(), R"([{"a":1,"b":7}])");
    pool->exec("ALTER TABLE db_layout MODIFY a VARCHAR(4)");
    // Now a turns from number to text, while b keeps its earlier change. The row still matches, as
    // '1' compares with 0 as a number.
    EXPECT_EQ(page(), R"([{"a":"1","b":7}])");
    pool->exec("DROP TABLE db_layout");
}

}  // namespace
}  // namespace eq::db
