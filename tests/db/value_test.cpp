// Conversions that need no server: DSN texts, times, value texts, getValue, toFixed.
#include "db/value.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "db/dsn.h"
#include "db/error.h"
#include "db/row.h"
#include "json/json.h"

namespace eq::db {
namespace {

// Checks how connection texts, times and database values turn into other forms, with no connection
// involved. Connection texts are split into fields or refused with an exact message, times are
// rendered in two styles, and a Value is read as row text, cell text, JSON or an integer. getValue
// then turns raw text into the type its column names, and toFixed rounds to a number of decimals.
// The tests share no state, but the local times depend on the TZ setting of the process.
TEST(Dsn, ParsesTheServiceConnectionText) {
    // The password itself contains @ and : characters. The user therefore ends at the first colon
    // and the password at the last @ before the address, which gives "root" and "p@ss:w@rd".
    Dsn d = parseDsn("root:p@ss:w@rd@tcp(db.local:3307)/eq?charset=utf8&parseTime=True&loc=Local");
    EXPECT_EQ(d.user, "root");
    EXPECT_EQ(d.password, "p@ss:w@rd");
    EXPECT_EQ(d.host, "db.local");
    EXPECT_EQ(d.port, 3307u);
    EXPECT_EQ(d.database, "eq");
    EXPECT_EQ(d.charset, "utf8");
    EXPECT_TRUE(d.parseTime);
    EXPECT_TRUE(d.localTime);

    // Of several charsets the first is taken. Leaving out parseTime and loc leaves both flags
    // false.
    Dsn plain = parseDsn("u:pw@tcp(127.0.0.1:3306)/db?charset=utf8mb4,utf8");
    EXPECT_EQ(plain.charset, "utf8mb4");
    EXPECT_FALSE(plain.parseTime);
    EXPECT_FALSE(plain.localTime);

    Dsn sock = parseDsn("u@unix(/run/mysqld.sock)/db?timeout=1500ms");
    EXPECT_EQ(sock.socket, "/run/mysqld.sock");
    EXPECT_EQ(sock.password, "");
    // The timeout is held in whole seconds, and 1500 ms comes out as 2 and not cut down to 1.
    EXPECT_EQ(sock.connectTimeout.count(), 2);
}

TEST(Dsn, RefusedTexts) {
    // The two duration cases are about overflow. The digits 22222222222222222222 do not fit in 64
    // bits at all. 9223372037 seconds is just too long once counted in nanoseconds, since a signed
    // 64-bit count ends a little after 9223372036 seconds. Both must be refused with the
    // parameter's name in the message and not wrap round to a short timeout.
    const std::pair<const char*, const char*> cases[] = {
        {"u:p@tcp(h:1)", "invalid DSN: missing the slash separating the database name"},
        {"u:p@tcp(h:1)/d?parseTime=maybe", "invalid bool value: maybe (parseTime)"},
        {"u:p@tcp(h:1)/d?charset", "invalid DSN: did you forget to escape a param value?"},
        {"u:p@tcp(h:99999)/d", "invalid DSN: invalid port \"99999\""},
        {"u:p@tcp(h:1/d", "invalid DSN: network address not terminated (missing closing brace)"},
        {"u:p@pipe(x)/d", "unknown network pipe"},
        {"u:p@tcp(h:1)/d?timeout=6s22222222222222222222ms",
         "invalid duration \"6s22222222222222222222ms\" (timeout)"},
        {"u:p@tcp(h:1)/d?readTimeout=9223372037s",
         "invalid duration \"9223372037s\" (readTimeout)"},
    };
    for (const auto& [text, message] : cases) {
        try {
            parseDsn(text);
            ADD_FAILURE() << text << " was accepted";
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), message) << text;
        }
    }
}

TEST(DateTime, RendersLikeTheClientsExpect) {
    // Stops the test first, since every local time below expects the +08:00 offset and the name
    // CST, and another zone would make all of those checks fail at once.
    ASSERT_STREQ(std::getenv("TZ"), "Asia/Shanghai") << "run the tests with TZ=Asia/Shanghai";
    DateTime t = DateTime::local(2023, 5, 1, 8, 30, 0);
    EXPECT_EQ(t.rfc3339(), "2023-05-01T08:30:00+08:00");
    EXPECT_EQ(t.display(), "2023-05-01 08:30:00 +0800 CST");
    // The last argument is nanoseconds. 120000000 prints as .12, with the trailing zeros removed,
    // and a fraction of zero prints nothing, as above.
    DateTime frac = DateTime::local(2023, 5, 1, 8, 30, 0, 120000000);
    EXPECT_EQ(frac.rfc3339(), "2023-05-01T08:30:00.12+08:00");
    EXPECT_EQ(frac.display(), "2023-05-01 08:30:00.12 +0800 CST");
    // A default DateTime is the first day of year 1 in UTC. The row tests expect the same text for
    // one of their dates.
    EXPECT_EQ(DateTime{}.rfc3339(), "0001-01-01T00:00:00Z");
    EXPECT_EQ(DateTime{}.display(), "0001-01-01 00:00:00 +0000 UTC");
    EXPECT_EQ(DateTime::utc(2023, 5, 1, 0, 0, 0).rfc3339(), "2023-05-01T00:00:00Z");
}

TEST(DateTime, Rfc3339DigitsAndOffsets) {
    // The values are filled in directly, with the offset in seconds and then the zone name, so
    // they can hold dates and offsets that no calendar has. Nothing is range-checked or wrapped:
    // all zeros print as 0000-00-00, a year of five digits keeps them all, and 100 hours prints as
    // +100:00. An offset of 8 h 5 min 43 s loses its seconds and prints +08:05.
    const struct {
        DateTime t;
        const char* want;
    } cases[] = {
        {{9999, 12, 31, 23, 59, 59, 999999000, 0, "UTC"}, "9999-12-31T23:59:59.999999Z"},
        {{1000, 1, 2, 3, 4, 5, 0, -(3 * 3600 + 30 * 60), "X"}, "1000-01-02T03:04:05-03:30"},
        {{2024, 2, 29, 0, 0, 0, 500000000, 5 * 3600 + 45 * 60, "X"}, "2024-02-29T00:00:00.5+05:45"},
        {{1900, 1, 1, 0, 0, 0, 0, 8 * 3600 + 5 * 60 + 43, "LMT"}, "1900-01-01T00:00:00+08:05"},
        {{0, 0, 0, 0, 0, 0, 0, 0, "UTC"}, "0000-00-00T00:00:00Z"},
        {{12345, 1, 1, 0, 0, 0, 0, 0, "UTC"}, "12345-01-01T00:00:00Z"},
        {{2023, 5, 1, 8, 30, 0, 0, 100 * 3600, "X"}, "2023-05-01T08:30:00+100:00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.t.rfc3339(), c.want);
    }
}

TEST(Value, TextForms) {
    struct Case {
        Value v;
        std::string text;  // full text row
        std::string cell;  // workbook cell
        std::string json;
    };
    // The three forms part mostly on numbers. 0.1f shows its widened digits only in row text.
    // 1234567.89 switches to an exponent in a cell, while 123456 stays plain. 1e-7 is written out
    // in full in row text but keeps its exponent in JSON. A string of one zero byte reads "0" in
    // row text, yet the cell and the JSON keep the byte.
    const Case cases[] = {
        {Value(), "", "", "null"},
        {Value(std::int64_t{-7}), "-7", "-7", "-7"},
        {Value(std::uint64_t{18446744073709551615ULL}), "18446744073709551615",
         "18446744073709551615", "18446744073709551615"},
        {Value(0.1f), "0.10000000149011612", "0.1", "0.1"},
        {Value(5.0), "5", "5", "5"},
        {Value(1234567.89), "1234567.89", "1.23456789e+06", "1234567.89"},
        {Value(0.00001), "0.00001", "1e-05", "0.00001"},
        {Value(1e-7), "0.0000001", "1e-07", "1e-7"},
        {Value(123456.0), "123456", "123456", "123456"},
        {Value(true), "true", "true", "true"},
        {Value(std::string(1, '\0')), "0", std::string(1, '\0'), "\"\\u0000\""},
        {Value("abc"), "abc", "abc", "\"abc\""},
        {Value(DateTime::local(2023, 5, 1, 8, 30, 0)), "2023-05-01T08:30:00+08:00",
         "2023-05-01 08:30:00 +0800 CST", "\"2023-05-01T08:30:00+08:00\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.v.toText(), c.text) << c.json;
        EXPECT_EQ(c.v.cellText(), c.cell) << c.json;
        EXPECT_EQ(json::dump(toJson(c.v)), c.json);
    }
}

TEST(Value, ToInt64) {
    // Text converts only when the whole of it is an integer in range, down to the smallest 64-bit
    // value. Anything else gives nullopt and not 0, so a caller can tell a bad text from a real
    // zero.
    EXPECT_EQ(Value("42").toInt64(), 42);
    EXPECT_EQ(Value("-9223372036854775808").toInt64(), INT64_MIN);
    EXPECT_EQ(Value("4.5").toInt64(), std::nullopt);
    EXPECT_EQ(Value("").toInt64(), std::nullopt);
    EXPECT_EQ(Value(std::uint64_t{18446744073709551615ULL}).toInt64(), std::nullopt);
    EXPECT_EQ(Value(std::int64_t{3}).toInt64(), 3);
}

TEST(GetValue, ColumnTypedValues) {
    struct Case {
        Value raw;
        const char* type;
        Value want;
    };
    // Raw text follows the column type. A BIGINT too large for signed 64 bits becomes unsigned,
    // and an INT is not narrowed to 32 bits. Text that does not parse gives zero or false and no
    // error: "12x" gives 0 and "yes" gives false. Values that are not text pass through unchanged,
    // so the integer 5 stays an integer under VARCHAR, and NULL stays NULL.
    const Case cases[] = {
        {Value("3000000000"), "BIGINT", Value(std::int64_t{3000000000})},
        {Value("-3000000000"), "INT", Value(std::int64_t{-3000000000})},
        {Value("18446744073709551615"), "BIGINT", Value(std::uint64_t{18446744073709551615ULL})},
        {Value("12x"), "INT", Value(std::int64_t{0})},
        {Value("12.50"), "DECIMAL", Value(12.5)},
        {Value("1234567.89"), "DECIMAL", Value(1234567.89)},
        {Value("99999999999999.9999"), "DECIMAL", Value(99999999999999.9999)},
        {Value("0.1"), "FLOAT", Value(0.1)},
        {Value("1e-7"), "DOUBLE", Value(1e-7)},
        {Value("abc"), "DOUBLE", Value(0.0)},
        {Value("T"), "BOOL", Value(true)},
        {Value("yes"), "BOOL", Value(false)},
        {Value("abc"), "VARCHAR", Value("abc")},
        {Value(std::int64_t{5}), "VARCHAR", Value(std::int64_t{5})},
        {Value(0.5f), "FLOAT", Value(0.5f)},
        {Value(), "INT", Value()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(getValue(c.raw, c.type), c.want) << c.raw.toText() << " " << c.type;
    }
}

TEST(ToFixed, RoundsHalfAwayFromZero) {
    EXPECT_EQ(toFixed(2.5, 0), 3);
    // Rounding half up would give 0 here. Away from zero gives -1.
    EXPECT_EQ(toFixed(-0.5, 0), -1);
    EXPECT_EQ(toFixed(1.005, 2), 1);  // 100.49999999999999 rounds to 100
    // Scaled by 100 this is about 123456789.1, which rounds to 123456789 and divides back to
    // 1234567.89.
    EXPECT_EQ(toFixed(1234567.891, 2), 1234567.89);
    EXPECT_EQ(toFixed(1e300, 4), 1e300);  // beyond 64 bits: unchanged
}

}  // namespace
}  // namespace eq::db
