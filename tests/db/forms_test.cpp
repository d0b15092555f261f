// The query forms: page clauses, totals, keys, the workbook and statements.
#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "db/query_forms.h"
#include "db/rows.h"
#include "engine_env.h"
#include "json/json.h"
#include "support/test_db.h"

namespace eq::db {
namespace {

using testing::database;
using testing::makePool;

// The forms ending in T run on a transaction here, the others on the pool.
enum class Form { Map, MapT, List, ListT, ListList, ListListT };

const char* formName(Form f) {
    switch (f) {
        case Form::Map:
            return "QueryByMap";
        case Form::MapT:
            return "QueryByMapT";
        case Form::List:
            return "QueryByList";
        case Form::ListT:
            return "QueryByListT";
        case Form::ListList:
            return "QueryByListList";
        case Form::ListListT:
            return "QueryByListListT";
    }
    // The switch covers every enumerator; this return only gives the function a value on all
    // paths.
    return "";
}

// Runs one form through a common signature, so that the tables of cases below can mix them. A
// transaction is open in either case, so the forms that take the pool need a second connection
// beside it. It is never committed, which is fine for the reads made here.
PagedResult run(Form f, Pool& pool, const std::string& sql, std::int64_t page, std::int64_t size,
                const Args& args) {
    Transaction tx = pool.begin();
    switch (f) {
        case Form::Map:
            return QueryByMap(pool, sql, page, size, args);
        case Form::MapT:
            return QueryByMapT(sql, page, size, args, tx);
        case Form::List:
            return QueryByList(pool, sql, page, size, args);
        case Form::ListT:
            return QueryByListT(sql, page, size, args, tx);
        case Form::ListList:
            return QueryByListList(pool, sql, page, size, args);
        case Form::ListListT:
            return QueryByListListT(sql, page, size, args, tx);
    }
    throw std::logic_error("form");
}

// Makes 1 and "1" compare equal, since some forms answer numbers and others the same values as
// text.
std::string text(const json::Json& v) {
    return v.is_string() ? v.get<std::string>() : json::dump(v);
}

// The ids of the page's rows, whatever the shape of "list".
std::vector<std::string> ids(const json::Json& answer, const std::string& key) {
    std::vector<std::string> out;
    const json::Json& list = answer.at(key);
    // Three shapes are told apart: an object holding one array per column, rows as arrays whose
    // column positions are given by "columnsname", and rows as objects. An empty page in the
    // column shape is {} without an "id" key, so the key is tested before it is read.
    if (list.is_object()) {
        if (list.contains("id"))
            for (const auto& v : list["id"]) out.push_back(text(v));
    } else if (answer.contains("columnsname")) {
        const auto& names = answer["columnsname"];
        // Finds the position of the id column. If the names are empty the index is not used,
        // because there are no rows to read either.
        std::size_t at = 0;
        while (at < names.size() && names[at] != "id") ++at;
        for (const auto& row : list) out.push_back(text(row.at(at)));
    } else {
        for (const auto& row : list) out.push_back(text(row.at("id")));
    }
    return out;
}

// Both ends are included, and a start above the end gives an empty list: range(0, -1) is how the
// cases write an empty page.
std::vector<std::string> range(int from, int to) {
    std::vector<std::string> out;
    for (int k = from; k <= to; ++k) out.push_back(std::to_string(k));
    return out;
}

TEST(Forms, PagesTotalsAndKeys) {
    auto pool = makePool();
    // page counts from 0 and pageNum from 1. With 53 rows and size 20, page 1 skips 20 rows and
    // gives ids 21 to 40 with pageNum 2, and pages is 53 / 20 rounded up, so 3.
    struct Case {
        Form form;
        std::int64_t page, size;
        std::int64_t total;
        // Left unset where the answer must not have these two keys at all, which is checked as
        // absence and not as null.
        std::optional<std::int64_t> pages, pageNum;
        std::int64_t pageSize;
        int firstId, lastId;  // 0,-1: empty page
    };
    const std::optional<std::int64_t> none;
    // Size 0 means different things: the map forms return the whole result without page numbers,
    // the list forms cut it into pages of 1000. Size 1 skips the count and answers total 1 and
    // pages 1 on any page, so page 3 gives id 4 with pageNum 4.
    const Case cases[] = {
        {Form::Map, 1, 20, 53, 3, 2, 20, 21, 40},     // " limit 20 , 20"
        {Form::Map, 0, 0, 53, none, none, 0, 1, 53},  // no COUNT, no clause
        {Form::Map, 0, 1, 1, 1, 1, 1, 1, 1},          // no COUNT
        {Form::Map, 3, 1, 1, 1, 4, 1, 4, 4},
        {Form::Map, 5, 20, 53, 3, 6, 20, 0, -1},    // beyond the end
        {Form::MapT, 1, 20, 53, 3, 2, 20, 21, 40},  // "  limit 20  offset 20"
        {Form::MapT, 0, 0, 53, none, none, 0, 1, 53},
        {Form::List, 0, 0, 53, 1, 1, 1000, 1, 53},  // size 0 pages by 1000
        {Form::List, 2, 20, 53, 3, 3, 20, 41, 53},  // total is the COUNT
        {Form::List, 5, 20, 53, 3, 6, 20, 0, -1},
        {Form::List, 4, 1, 1, 1, 5, 1, 5, 5},             // size 1: no COUNT
        {Form::ListT, 1, 20, 53, 3, 2, 20, 21, 40},       // " limit 20 offset 20"
        {Form::ListT, 0, -1, 53, none, none, -1, 1, 53},  // whole result
        {Form::ListT, 0, 0, 53, 1, 1, 1000, 1, 53},
        {Form::ListList, 1, 20, 53, 3, 2, 20, 21, 40},
        {Form::ListList, 0, 0, 53, 1, 1, 1000, 1, 53},
        {Form::ListListT, 2, 20, 53, 3, 3, 20, 41, 53},
        {Form::ListListT, 0, 1, 1, 1, 1, 1, 1, 1},
    };
    // Every case runs with a bound argument and without any. The limit of 53 covers the whole
    // table, so both runs must give the same pages.
    for (bool withArgs : {true, false}) {
        std::string sql = withArgs ? "SELECT id, name, val FROM db_page WHERE id <= ? ORDER BY id"
                                   : "SELECT id, name, val FROM db_page ORDER BY id";
        Args args = withArgs ? Args{Value("53")} : Args{};
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(formName(c.form)) + " page " + std::to_string(c.page) +
                         " size " + std::to_string(c.size) + (withArgs ? " args" : " plain"));
            PagedResult r = run(c.form, *pool, sql, c.page, c.size, args);
            json::Json j = r.toJson();
            // ListT is the one form that puts its rows under "lists".
            std::string key = c.form == Form::ListT ? "lists" : "list";
            EXPECT_EQ(j.at("total"), c.total);
            EXPECT_EQ(j.at("code"), 0);
            EXPECT_EQ(j.at("message"), "ok");
            EXPECT_EQ(j.at("pageSize"), c.pageSize);
            if (c.pages) {
                EXPECT_EQ(j.at("pages"), *c.pages);
                EXPECT_EQ(j.at("pageNum"), *c.pageNum);
            } else {
                EXPECT_FALSE(j.contains("pages"));
                EXPECT_FALSE(j.contains("pageNum"));
            }
            EXPECT_EQ(ids(j, key), range(c.firstId, c.lastId));
        }
    }
}

TEST(Forms, ExactAnswersOfEachShape) {
    auto pool = makePool();
    const std::string sql = "SELECT id, name, val FROM db_page WHERE id <= ? ORDER BY id";
    const Args args{Value("3")};
    // val is NULL in the first row: it is in no column list.
    const std::pair<Form, const char*> cases[] = {
        {Form::Map,
         R"({"list":[{"id":1,"name":"n1"},{"id":2,"name":"n2","val":20},{"id":3,"name":"n3","val":30}],"total":3,"code":0,"message":"ok","pages":1,"pageNum":1,"pageSize":20})"},
        {Form::MapT,
         R"({"list":[{"id":"1","name":"n1"},{"id":"2","name":"n2","val":"20"},{"id":"3","name":"n3","val":"30"}],"total":3,"code":0,"message":"ok","pages":1,"pageNum":1,"pageSize":20})"},
        {Form::List,
         R"({"list":{"id":[1,2,3],"name":["n1","n2","n3"]},"total":3,"code":0,"message":"ok","pages":1,"pageNum":1,"pageSize":20})"},
        {Form::ListT,
         R"({"lists":{"id":[1,2,3],"name":["n1","n2","n3"]},"total":3,"code":0,"message":"ok","pages":1,"pageNum":1,"pageSize":20})"},
        {Form::ListList,
         R"({"list":[[1,"n1"],[2,"n2"],[3,"n3"]],"columnsname":["id","name"],"total":3,"code":0,"message":"ok","pages":1,"pageNum":1,"pageSize":20})"},
        {Form::ListListT,
         R"({"list":[["1","n1"],["2","n2"],["3","n3"]],"columnsname":["id","name"],"total":3,"code":0,"message":"ok","pages":1,"pageNum":1,"pageSize":20})"},
    };
    for (const auto& [form, want] : cases) {
        EXPECT_EQ(json::dump(run(form, *pool, sql, 0, 20, args).toJson()), want) << formName(form);
    }
    // A column that is NULL only in later rows keeps its nulls in the column lists.
    auto later = QueryByList(
        *pool, "SELECT id, IF(id = 2, NULL, id) AS v FROM db_page WHERE id <= ?", 0, 0, {Value(3)});
    EXPECT_EQ(json::dump(later.list), R"({"id":[1,2,3],"v":[1,null,3]})");
    // Empty pages.
    EXPECT_EQ(
        json::dump(QueryByList(*pool, sql, 0, 20, {Value(0)}).toJson()),
        R"({"list":{},"total":0,"code":0,"message":"ok","pages":0,"pageNum":1,"pageSize":20})");
    EXPECT_EQ(
        json::dump(QueryByMap(*pool, sql, 0, 20, {Value(0)}).toJson()),
        R"({"list":[],"total":0,"code":0,"message":"ok","pages":0,"pageNum":1,"pageSize":20})");
}

// A page written straight into text is the page's JSON dumped, in every form and page shape;
// the map form's page kept as its result (PageRows::Text) gives the same bytes both ways.
TEST(Forms, WrittenPagesAreTheirJsonDumped) {
    auto pool = makePool();
    const std::string sql = "SELECT id, name, val FROM db_page WHERE id <= ? ORDER BY id";
    const Form forms[] = {Form::Map,   Form::MapT,     Form::List,
                          Form::ListT, Form::ListList, Form::ListListT};
    struct Page {
        std::int64_t page, size;
        const char* upTo;
    };
    // In order: a page that holds everything, a page from the middle (ids 5 and 6 of 9), size 1
    // without a count, size 0, where the forms differ most, and an empty page.
    const Page pages[] = {{0, 20, "3"}, {2, 2, "9"}, {0, 1, "9"}, {0, 0, "5"}, {0, 20, "0"}};
    for (const Form form : forms) {
        for (const auto& p : pages) {
            const PagedResult r = run(form, *pool, sql, p.page, p.size, {Value(p.upTo)});
            std::string written;
            r.writeTo(written);
            EXPECT_EQ(written, json::dump(r.toJson())) << formName(form) << " " << p.size;
        }
    }
    for (const auto& p : pages) {
        const Args args{Value(p.upTo)};
        // This overload takes the pool in place of a transaction. The two calls differ only in how
        // the page is kept, so any difference in the bytes comes from that.
        const PagedResult asText = QueryByMapT(sql, p.page, p.size, args, *pool, PageRows::Text);
        const std::string json = json::dump(QueryByMapT(sql, p.page, p.size, args, *pool).toJson());
        std::string written;
        asText.writeTo(written);
        EXPECT_EQ(written, json) << p.size;
        // Asked after writeTo() on purpose: writing the page must not use up the result it is kept
        // in.
        EXPECT_EQ(json::dump(asText.toJson()), json) << p.size;
    }
    // The checks above only compare two ways with each other. This fixed text also catches both
    // being wrong in the same way. Three rows at size 2 make 2 pages.
    EXPECT_EQ(
        [&] {
            std::string out;
            QueryByMapT(sql, 0, 2, {Value("3")}, *pool, PageRows::Text).writeTo(out);
            return out;
        }(),
        R"({"list":[{"id":"1","name":"n1"},{"id":"2","name":"n2","val":"20"}],"total":3,"code":0,"message":"ok","pages":2,"pageNum":1,"pageSize":2})");
}

TEST(Forms, NegativeSizeReachesTheDatabase) {
    auto pool = makePool();
    const std::string sql = "SELECT id FROM db_page WHERE id <= ?";
    // A negative size is passed on into the LIMIT clause, which MySQL rejects, so the error comes
    // from the database. ListT is different: the page cases above show it returning the whole
    // result for -1.
    EXPECT_THROW(QueryByMap(*pool, sql, 0, -1, {Value(5)}), Error);
    EXPECT_THROW(QueryByList(*pool, sql, 0, -1, {Value(5)}), Error);
    EXPECT_THROW(QueryByListList(*pool, sql, 0, -1, {Value(5)}), Error);
}

TEST(Forms, SemicolonIsRefusedBeforeAnyDatabaseAccess) {
    // A pool on a port nobody listens on: any statement would fail with a connection error.
    Dsn nowhere = parseDsn("u:p@tcp(127.0.0.1:1)/none");
    // Building a pool does not connect, so the unreachable address does no harm by itself.
    Pool pool(nowhere, PoolOptions{});
    const std::string sql = "SELECT 1 AS x; DELETE FROM db_page";
    // The exact text matters: a connection failure is thrown as an Error too, and only the message
    // shows that the statement was refused first. Returning without an exception counts as a
    // failure.
    auto expectRefused = [](auto&& f) {
        try {
            f();
            ADD_FAILURE() << "accepted";
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), "can not have ;");
        }
    };
    // The T forms need an open transaction, and beginning one does connect, so it comes from the
    // real database.
    auto realPool = makePool();
    Transaction tx = realPool->begin();
    expectRefused([&] { QueryByMap(pool, sql, 0, 20, {}); });
    expectRefused([&] { QueryByList(pool, sql, 0, 20, {}); });
    expectRefused([&] { QueryByListList(pool, sql, 0, 20, {}); });
    expectRefused([&] { QueryByMapT(sql, 0, 20, {}, tx); });
    expectRefused([&] { QueryByListT(sql, 0, 20, {}, tx); });
    expectRefused([&] { QueryByListListT(sql, 0, 20, {}, tx); });
    expectRefused([&] { QueryByXlsx(pool, sql, {}); });
    expectRefused([&] { QueryByMapMenu(pool, sql, 0, 1, {}); });
    // A semicolon inside a literal or, in the next call, inside a comment is refused as well. The
    // check looks for the character and does not parse the SQL.
    expectRefused([&] { ExecQuery(pool, "SELECT ';'", {}); });
    expectRefused([&] { ExecQueryT("-- ;\nSELECT 1", {}, tx); });
    // None of the refused calls on this pool opened a connection.
    EXPECT_EQ(pool.stats().open, 0);
}

TEST(Forms, ExecQueryAndExecQueryT) {
    auto pool = makePool();
    ExecResult first = ExecQuery(*pool, "INSERT INTO db_log (note) VALUES (?)", {Value("a")});
    EXPECT_EQ(first.rowsAffected, 1);
    // The table's counter is not assumed to start at 1; the ids below are checked relative to this
    // one.
    EXPECT_GT(first.lastInsertId, 0);
    EXPECT_EQ(json::dump(first.toJson()), R"({"result":{},"LastInsertId":)" +
                                              std::to_string(first.lastInsertId) +
                                              R"(,"RowsAffected":1})");
    ExecResult plain = ExecQuery(*pool, "INSERT INTO db_log (note) VALUES ('b')", {});
    EXPECT_EQ(plain.lastInsertId, first.lastInsertId + 1);
    // The condition matches no row, so both numbers are 0: an update does not repeat the id of the
    // insert before it.
    ExecResult none = ExecQuery(*pool, "UPDATE db_log SET note = ? WHERE id < 0", {Value("x")});
    EXPECT_EQ(none.rowsAffected, 0);
    EXPECT_EQ(none.lastInsertId, 0);
    {
        Transaction tx = pool->begin();
        ExecResult r = ExecQueryT("INSERT INTO db_log (note) VALUES (?)", {Value("c")}, tx);
        EXPECT_EQ(r.lastInsertId, first.lastInsertId + 2);
        EXPECT_THROW(ExecQueryT("INSERT INTO db_log (nope) VALUES (?)", {Value("d")}, tx), Error);
        // The transaction goes on after a failed statement.
        ExecQueryT("UPDATE db_log SET note = ? WHERE id = ?", {Value("cc"), Value(r.lastInsertId)},
                   tx);
        // The check below reads outside this transaction, so its rows have to be committed first.
        // The result holds "cc" and no "d", which shows that the failed insert cost only itself.
        tx.commit();
    }
    EXPECT_EQ(database().scalar("SELECT GROUP_CONCAT(note ORDER BY id) FROM db_log"), "a,b,cc");
}

// Returns the XML of the first sheet, or an empty text if the archive cannot be opened or has no
// such entry. The comparison of cells then fails and the test does not crash.
std::string sheetXml(const std::string& path) {
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &err);
    if (!z) return "";
    zip_stat_t st;
    std::string out;
    if (zip_stat(z, "xl/worksheets/sheet1.xml", 0, &st) == 0) {
        zip_file_t* f = zip_fopen(z, "xl/worksheets/sheet1.xml", 0);
        // The entry's uncompressed size comes from zip_stat, so the buffer is made large enough
        // before one read fills it.
        out.resize(st.size);
        zip_fread(f, out.data(), st.size);
        zip_fclose(f);
    }
    zip_close(z);
    return out;
}

// Cells by reference ("A1" -> text) of inline-string cells.
std::vector<std::pair<std::string, std::string>> cells(const std::string& xml) {
    std::vector<std::pair<std::string, std::string>> out;
    // Group 1 is the cell reference and group 2 its text. Cells without an inline string do not
    // match and are left out, which is how a NULL shows in the lists below. The text is taken as
    // it stands in the XML, with any entities still escaped.
    std::regex re(R"re(<c r="([A-Z]+[0-9]+)"[^>]*><is><t[^>]*>([^<]*)</t></is></c>)re");
    // A default-built iterator marks the end. The iterators point into xml, so that text has to
    // outlive the loop, as the parameter does.
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), re); it != std::sregex_iterator();
         ++it)
        out.emplace_back((*it)[1], (*it)[2]);
    return out;
}

TEST(Forms, WorkbookOfEveryColumnType) {
    auto pool = makePool();
    const char* sql =
        "SELECT id, i, big, ubig, f, d, dec1, t, tm, dt, dtm, ts, n FROM db_types WHERE id >= ? "
        "ORDER BY id";
    std::string path;
    {
        Workbook wb = QueryByXlsx(*pool, sql, {Value(1)});
        // Copied out because the check after this block needs the path once the workbook is gone.
        path = wb.path();
        std::string bytes = wb.bytes();
        ASSERT_GT(bytes.size(), 100u);
        // Every zip archive with entries starts with these two letters, and an xlsx file is a zip
        // archive.
        EXPECT_EQ(bytes.substr(0, 2), "PK");
        // Row 1 holds the column names, and the cells follow row by row from left to right. M2, H3
        // and L3 are missing because those values are NULL. D2 is 2^64 - 1 and C3 is 2^53 + 1,
        // which a double cannot hold, so whole numbers must not pass through one. The decimal
        // column does take floating-point form, as 1.23456789e+06 shows.
        std::vector<std::pair<std::string, std::string>> want = {
            {"A1", "id"},
            {"B1", "i"},
            {"C1", "big"},
            {"D1", "ubig"},
            {"E1", "f"},
            {"F1", "d"},
            {"G1", "dec1"},
            {"H1", "t"},
            {"I1", "tm"},
            {"J1", "dt"},
            {"K1", "dtm"},
            {"L1", "ts"},
            {"M1", "n"},
            {"A2", "1"},
            {"B2", "7"},
            {"C2", "3000000000"},
            {"D2", "18446744073709551615"},
            {"E2", "0.1"},
            {"F2", "5"},
            {"G2", "1.23456789e+06"},
            {"H2", "中文"},
            {"I2", "12:34:56.789"},
            {"J2", "0001-01-01 00:00:00 +0000 UTC"},
            {"K2", "2023-05-01 08:30:00 +0800 CST"},
            {"L2", "2023-05-01 08:30:00 +0800 CST"},
            {"A3", "2"},
            {"B3", "-5"},
            {"C3", "9007199254740993"},
            {"D3", "0"},
            {"E3", "-1.5"},
            {"F3", "1e-07"},
            {"G3", "-0.05"},
            {"I3", "-01:00:00.500"},
            {"J3", "2024-02-29 00:00:00 +0800 CST"},
            {"K3", "2024-02-29 23:59:59 +0800 CST"},
            {"M3", "x"},
        };
        EXPECT_EQ(cells(sheetXml(path)), want);
    }
    EXPECT_FALSE(std::filesystem::exists(path));  // deleted with the object
    // Without arguments the column types still decide (text values converted).
    Workbook plain = QueryByXlsx(*pool, "SELECT big, f, dec1 FROM db_types WHERE id = 1", {});
    std::vector<std::pair<std::string, std::string>> want = {
        {"A1", "big"},        {"B1", "f"},   {"C1", "dec1"},
        {"A2", "3000000000"}, {"B2", "0.1"}, {"C2", "1.23456789e+06"}};
    // The same texts as C2, E2 and G2 in the run with an argument.
    EXPECT_EQ(cells(sheetXml(plain.path())), want);
}

}  // namespace
}  // namespace eq::db
