// Every column type read with and without arguments, in every row shape.
#include "db/rows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/query_forms.h"
#include "engine_env.h"
#include "json/json.h"

namespace eq::db {
namespace {

using testing::makePool;

// Reads one fifteen-column SELECT through the row helpers, once with a bound argument and once as
// plain text, and compares the rows, dumped as JSON, with exact strings. The two ways differ on
// purpose: in typed rows a prepared statement gives numbers where the plain one gives the same
// columns as text. Shape tables hold the expected rows for both ways, and withArg and withoutArg
// build the two statements from this column list. Two further tests hold the direct JSON
// converters to the row maps and to the bytes of the text writer. The database tests take a pool
// from makePool and count on db_types, db_big and db_page being filled.
const char* kSelect =
    "SELECT id, i, big, ubig, f, d, dec1, t, b, bit1, tm, dt, dtm, ts, n FROM db_types";

// The tests bind 1 as text here, so both statements pick the same rows. The ORDER BY is needed
// because the expected lists are compared position by position.
std::string withArg() {
    return std::string(kSelect) + " WHERE id >= ? ORDER BY id";
}
std::string withoutArg() {
    return std::string(kSelect) + " WHERE id >= 1 ORDER BY id";
}

// One way of running the SELECT and what it must give: args picks withArg or withoutArg, rows
// holds one JSON text per row in id order, and name only labels a failure.
struct Shape {
    const char* name;
    bool args;
    std::vector<std::string> rows;  // the JSON of each row
};

// Dumping row by row keeps the comparison between vectors of strings, so a failure shows the
// differing row apart from the others.
std::vector<std::string> dumpEach(const json::Json& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(json::dump(r));
    return out;
}

// The page converters that build the JSON rows straight from a result agree with the row maps
// they stand for: sorted names, a repeated name keeps its last kept column, NULLs (and, in text
// rows, floating-point and date-time values) left out.
TEST(Rows, JsonRowsAgreeWithTheRowMaps) {
    // Columns b and a both appear twice, so each row below has to settle which value stands under
    // the repeated name.
    ResultSet rs;
    for (const char* name : {"b", "a", "b", "c", "a", "z"})
        rs.columns.push_back(Column{name, "VARCHAR"});
    const DateTime when = DateTime::local(2024, 5, 15, 8, 0, 0);
    // In the first row b holds 1 and then 2.5f. The typed form keeps 2.5f, but the text form drops
    // floating-point values before it settles repeats, so b stays "1". Its a is "x" and then NULL,
    // and the NULL does not wipe out the earlier value. The expected text also has no z for the
    // bool and no c for the unsigned 1 << 63 in the third row.
    rs.rows = {
        {Value(1), Value("x"), Value(2.5f), Value(nullptr), Value(nullptr), Value(true)},
        {Value(nullptr), Value(7), Value("t"), Value(when), Value("later"), Value(1.25)},
        {Value("only"), Value(nullptr), Value(nullptr), Value(std::uint64_t{1} << 63), Value(-3),
         Value(nullptr)},
        {},
    };
    // The last row must have a value for each of the six columns. A default Value is NULL, so the
    // row comes out as {}.
    rs.rows.back().resize(6);
    // The converters are handed rvalues, so each gets its own copy and rs stays whole for the map
    // forms and the checks further down.
    ResultSet typed = rs, text = rs;
    EXPECT_EQ(json::dump(typedRowsJson(std::move(typed))), json::dump(toJson(rows2mapObjects(rs))));
    EXPECT_EQ(json::dump(textRowsJson(std::move(text))), json::dump(toJson(rows2textRows(rs))));
    // Agreement alone would still hold if both forms changed in the same way. The literal text
    // pins the result itself.
    EXPECT_EQ(json::dump(textRowsJson(ResultSet(rs))),
              R"([{"a":"x","b":"1"},{"a":"later","b":"t"},{"a":"-3","b":"only"},{}])");
    std::string written;
    writeTextRows(written, rs);
    EXPECT_EQ(written, R"([{"a":"x","b":"1"},{"a":"later","b":"t"},{"a":"-3","b":"only"},{}])");
}

// Text rows written straight into the answer text are the bytes of the JSON rows dumped, for
// every kind of value the database gives: the table's statements are run as the map form runs
// them (only text and integer values converted) and the JSON rows are made from the same
// statement with every value converted.
TEST(Rows, WrittenTextRowsAreTheDumpedJsonRows) {
    auto pool = makePool();
    // An empty want means that only the agreement of the two forms is checked, which suits rows
    // too long to spell out here.
    struct Case {
        const char* name;
        std::string sql;
        Args args;
        std::string want;
    };
    const Case cases[] = {
        {"every column type, prepared", withArg(), {Value("1")}, ""},
        {"every column type, plain", withoutArg(), {}, ""},
        {"no rows", withArg(), {Value("99")}, "[]"},
        {"NULLs, decimals and dropped columns",
         "SELECT NULL AS n, CAST(? AS DECIMAL(10,3)) AS dec3, 1.5e0 AS dbl, NOW() AS now, "
         "CAST('2024-02-29' AS DATE) AS day, CAST('-00:00:01.5' AS TIME(1)) AS tm",
         {Value("-0.5")},
         R"([{"dec3":"-0.500","tm":"-00:00:01.5"}])"},
        {"escapes and UTF-8",
         "SELECT CONCAT('q\"b\\\\', CHAR(10), CHAR(13), CHAR(9), CHAR(1), '</x>&') AS e, "
         "CONVERT(? USING utf8mb4) AS u, X'E280A9' AS sep, X'C328FF' AS bad",
         {Value("中文 \xE2\x80\xA8 ok")},
         R"([{"bad":"\ufffd(\ufffd","e":"q\"b\\\n\r\t\u0001</x>&","sep":"\u2029","u":"中文 \u2028 ok"}])"},
        {"a repeated name keeps its last kept column",
         "SELECT ? AS a, 2 AS a, 1.5e0 AS a, 'x' AS \"b\"\"\", NULL AS c",
         {Value("one")},
         R"([{"a":"2","b\"":"x"}])"},
        {"blob column", "SELECT t, b FROM db_big WHERE id = ?", {Value(1)}, ""},
    };
    for (const auto& c : cases) {
        std::string written;
        // The statement runs twice, once for each form. NOW() may differ between the runs, but
        // date-time values are left out of text rows, so the bytes still match.
        writeTextRows(written, pool->queryTexts(c.sql, c.args));
        EXPECT_EQ(written, json::dump(textRowsJson(pool->query(c.sql, c.args)))) << c.name;
        if (!c.want.empty()) {
            EXPECT_EQ(written, c.want) << c.name;
        }
    }
}

TEST(Rows, TypedRowsWithAndWithoutArguments) {
    auto pool = makePool();
    // Both rows leave NULL columns out: n in the first, b and ts in the second. The prepared f is
    // a float widened to double, hence 0.10000000149011612, while the plain one is the server's
    // own text 0.1. The value 9007199254740993 is 2^53 + 1, which a double cannot hold, so its
    // exact digits show that big never passes through one. The largest ubig is a string even in
    // the prepared form, while the ubig of 0 is a number.
    const Shape shapes[] = {
        {"typed, prepared",
         true,
         {R"({"b":"\ufffd\u0000","big":3000000000,"bit1":"\u0000","d":5,"dec1":"1234567.89","dt":"0001-01-01T00:00:00Z","dtm":"2023-05-01T08:30:00+08:00","f":0.10000000149011612,"i":7,"id":1,"t":"中文","tm":"12:34:56.789","ts":"2023-05-01T08:30:00+08:00","ubig":"18446744073709551615"})",
          R"({"big":9007199254740993,"bit1":"\u0001","d":1e-7,"dec1":"-0.05","dt":"2024-02-29T00:00:00+08:00","dtm":"2024-02-29T23:59:59+08:00","f":-1.5,"i":-5,"id":2,"n":"x","t":"","tm":"-01:00:00.500","ubig":0})"}},
        {"typed, plain",
         false,
         {R"({"b":"\ufffd\u0000","big":"3000000000","bit1":"\u0000","d":"5","dec1":"1234567.89","dt":"0001-01-01T00:00:00Z","dtm":"2023-05-01T08:30:00+08:00","f":"0.1","i":"7","id":"1","t":"中文","tm":"12:34:56.789","ts":"2023-05-01T08:30:00+08:00","ubig":"18446744073709551615"})",
          R"({"big":"9007199254740993","bit1":"\u0001","d":"0.0000001","dec1":"-0.05","dt":"2024-02-29T00:00:00+08:00","dtm":"2024-02-29T23:59:59+08:00","f":"-1.5","i":"-5","id":"2","n":"x","t":"","tm":"-01:00:00.500","ubig":"0"})"}},
    };
    for (const auto& s : shapes) {
        auto rows =
            s.args ? QueryTyped(*pool, withArg(), {Value("1")}) : QueryTyped(*pool, withoutArg());
        EXPECT_EQ(dumpEach(toJson(rows)), s.rows) << s.name;
    }
}

TEST(Rows, TextRowsWithAndWithoutArguments) {
    auto pool = makePool();
    // The prepared rows lack f and d because those arrive as floating-point values, which text
    // rows drop. In the plain rows the same columns arrive as text and stay. The date-time columns
    // dt, dtm and ts are missing from both, while tm, a plain time, is kept.
    const Shape shapes[] = {
        {"text, prepared",
         true,
         {R"({"b":"\ufffd\u0000","big":"3000000000","bit1":"\u0000","dec1":"1234567.89","i":"7","id":"1","t":"中文","tm":"12:34:56.789","ubig":"18446744073709551615"})",
          R"({"big":"9007199254740993","bit1":"\u0001","dec1":"-0.05","i":"-5","id":"2","n":"x","t":"","tm":"-01:00:00.500","ubig":"0"})"}},
        {"text, plain",
         false,
         {R"({"b":"\ufffd\u0000","big":"3000000000","bit1":"\u0000","d":"5","dec1":"1234567.89","f":"0.1","i":"7","id":"1","t":"中文","tm":"12:34:56.789","ubig":"18446744073709551615"})",
          R"({"big":"9007199254740993","bit1":"\u0001","d":"0.0000001","dec1":"-0.05","f":"-1.5","i":"-5","id":"2","n":"x","t":"","tm":"-01:00:00.500","ubig":"0"})"}},
    };
    for (const auto& s : shapes) {
        auto rows =
            s.args ? MapStrList(*pool, withArg(), {Value("1")}) : MapStrList(*pool, withoutArg());
        EXPECT_EQ(dumpEach(toJson(rows)), s.rows) << s.name;
        // The statement matches two rows, so this also shows that MapStr returns the first of them
        // and not the last.
        TextRow first =
            s.args ? MapStr(*pool, withArg(), {Value("1")}) : MapStr(*pool, withoutArg());
        EXPECT_EQ(json::dump(toJson(first)), s.rows[0]) << s.name;
    }
}

TEST(Rows, FullTextRows) {
    auto pool = makePool();
    auto rows = Rows2Strings(pool->query(withArg(), {Value("1")}));
    // Full text rows keep every column: NULL turns into an empty string, as in n of the first row
    // and b and ts of the second. A bit1 of one zero byte reads "0", while the byte 1 stays as it
    // is.
    std::vector<std::string> want = {
        R"({"b":"\ufffd\u0000","big":"3000000000","bit1":"0","d":"5","dec1":"1234567.89","dt":"0001-01-01T00:00:00Z","dtm":"2023-05-01T08:30:00+08:00","f":"0.10000000149011612","i":"7","id":"1","n":"","t":"中文","tm":"12:34:56.789","ts":"2023-05-01T08:30:00+08:00","ubig":"18446744073709551615"})",
        R"({"b":"","big":"9007199254740993","bit1":"\u0001","d":"0.0000001","dec1":"-0.05","dt":"2024-02-29T00:00:00+08:00","dtm":"2024-02-29T23:59:59+08:00","f":"-1.5","i":"-5","id":"2","n":"x","t":"","tm":"-01:00:00.500","ts":"","ubig":"0"})"};
    EXPECT_EQ(dumpEach(toJson(rows)), want);
}

TEST(Rows, ColumnTypedRowsOfTheTreeForm) {
    auto pool = makePool();
    // The two expected lists are the same, because here the column type decides the value and not
    // the way it arrived. dec1 becomes a number, f is 0.1 even when prepared, and NULL columns
    // stay in the row as null.
    const Shape shapes[] = {
        {"column-typed, prepared",
         true,
         {R"({"b":"\ufffd\u0000","big":3000000000,"bit1":"\u0000","d":5,"dec1":1234567.89,"dt":"0001-01-01T00:00:00Z","dtm":"2023-05-01T08:30:00+08:00","f":0.1,"i":7,"id":1,"n":null,"t":"中文","tm":"12:34:56.789","ts":"2023-05-01T08:30:00+08:00","ubig":18446744073709551615})",
          R"({"b":null,"big":9007199254740993,"bit1":"\u0001","d":1e-7,"dec1":-0.05,"dt":"2024-02-29T00:00:00+08:00","dtm":"2024-02-29T23:59:59+08:00","f":-1.5,"i":-5,"id":2,"n":"x","t":"","tm":"-01:00:00.500","ts":null,"ubig":0})"}},
        {"column-typed, plain",
         false,
         {R"({"b":"\ufffd\u0000","big":3000000000,"bit1":"\u0000","d":5,"dec1":1234567.89,"dt":"0001-01-01T00:00:00Z","dtm":"2023-05-01T08:30:00+08:00","f":0.1,"i":7,"id":1,"n":null,"t":"中文","tm":"12:34:56.789","ts":"2023-05-01T08:30:00+08:00","ubig":18446744073709551615})",
          R"({"b":null,"big":9007199254740993,"bit1":"\u0001","d":1e-7,"dec1":-0.05,"dt":"2024-02-29T00:00:00+08:00","dtm":"2024-02-29T23:59:59+08:00","f":-1.5,"i":-5,"id":2,"n":"x","t":"","tm":"-01:00:00.500","ts":null,"ubig":0})"}},
    };
    for (const auto& s : shapes) {
        // The two numbers are offset and count. A count of 0 sets no limit, and with it the offset
        // of -3 has no effect either: both rows come back.
        auto rows = s.args ? QueryByMapMenu(*pool, withArg(), 0, 0, {Value("1")})
                           : QueryByMapMenu(*pool, withoutArg(), -3, 0, {});
        EXPECT_EQ(dumpEach(toJson(rows)), s.rows) << s.name;
    }
    // offset and count: " limit 1,1"
    auto second = QueryByMapMenu(*pool, withArg(), 1, 1, {Value("1")});
    // An assertion that stops the test, because the next check indexes the first element.
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].at("id"), Value(std::int64_t{2}));
}

TEST(Rows, LongTextAndBlobColumns) {
    auto pool = makePool();
    std::string chars;
    // The character takes three bytes in UTF-8, so the text is 300000 bytes long, the same length
    // as the blob compared below.
    for (int k = 0; k < 100000; ++k) chars += "长";
    for (bool args : {true, false}) {
        auto rows = args ? MapStrList(*pool, "SELECT t, b FROM db_big WHERE id = ?", {Value(1)})
                         : MapStrList(*pool, "SELECT t, b FROM db_big WHERE id = 1");
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(textOf(rows[0], "t"), chars) << args;
        // The row holds the raw bytes. Invalid UTF-8 is replaced only when the row is dumped as
        // JSON, as the size check below shows.
        EXPECT_EQ(textOf(rows[0], "b"), std::string(300000, '\xAB')) << args;
    }
    // An invalid-UTF-8 BLOB never makes an answer throw.
    auto typed = QueryTyped(*pool, "SELECT b FROM db_big WHERE id = ?", {Value(1)});
    std::string out = json::dump(toJson(typed));
    EXPECT_EQ(out.size(), 300000u * 6 + 10);  // [{"b":"\ufffd..."}]
}

TEST(Rows, FirstRowHelpersOnEmptyResults) {
    auto pool = makePool();
    EXPECT_TRUE(MapStrList(*pool, "SELECT id FROM db_page WHERE id < ?", {Value(0)}).empty());
    EXPECT_TRUE(MapStr(*pool, "SELECT id FROM db_page WHERE id < ?", {Value(0)}).empty());
    // No row gives nullopt here, where the map helpers above give an empty list or an empty row.
    EXPECT_EQ(BasicList(*pool, "SELECT id FROM db_page WHERE id < ?", {Value(0)}), std::nullopt);
    EXPECT_EQ(BasicCount(*pool, "SELECT COUNT(*) FROM db_page"), 53);
    EXPECT_EQ(BasicCount(*pool, "SELECT COUNT(*) FROM db_page WHERE id > ?", {Value("50")}), 3);
    EXPECT_THROW(MapStrList(*pool, "SELECT nope FROM db_page"), Error);
    try {
        MapStr(*pool, "SELECT nope FROM db_page WHERE id = ?", {Value(1)});
        // Reached only when nothing was thrown. Without it the test would pass silently in that
        // case.
        ADD_FAILURE();
    } catch (const Error& e) {
        // 1054 is MySQL's code for an unknown column. The code is kept as a number and also put in
        // front of the server's message.
        EXPECT_EQ(e.code(), 1054u);
        EXPECT_EQ(std::string(e.what()), "Error 1054: Unknown column 'nope' in 'SELECT'");
    }
    // Wrong number of arguments is refused before anything runs.
    EXPECT_THROW(pool->query("SELECT ? + ?", {Value(1)}), Error);
}

TEST(Rows, ArgumentsOfEveryKindAreBound) {
    auto pool = makePool();
    // The NULL bound to a is left out of the typed row, so the expected text starts at b. The bool
    // comes back as the integer 1, because MySQL has no separate boolean type. The integer in b
    // lies beyond 2^53 and must keep its last digit, and the unsigned maximum in c comes back as
    // text.
    auto rows = QueryTyped(*pool,
                           "SELECT ? AS a, ? AS b, ? AS c, ? AS d, ? AS e, ? AS f, "
                           "CAST(? AS DATETIME) AS g",
                           {Value(), Value(std::int64_t{-9007199254740993}),
                            Value(std::uint64_t{18446744073709551615ULL}), Value(2.5), Value(true),
                            Value("中文"), Value(DateTime::local(2023, 5, 1, 8, 30, 0))});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(
        json::dump(toJson(rows[0])),
        R"({"b":-9007199254740993,"c":"18446744073709551615","d":2.5,"e":1,"f":"中文","g":"2023-05-01T08:30:00+08:00"})");
}

}  // namespace
}  // namespace eq::db
