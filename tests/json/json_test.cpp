// The one JSON writer and reader: numbers, strings, order; nesting and error texts.
#include "json/json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace eq::json {
namespace {

TEST(Dump, NumbersInTheirShortestExactForm) {
    const std::pair<Json, const char*> cases[] = {
        {Json(5.0), "5"},
        {Json(-0.0), "-0"},
        {Json(0.1), "0.1"},
        {Json(1.5), "1.5"},
        {Json(static_cast<double>(0.1f)), "0.10000000149011612"},
        {Json(1234567.89), "1234567.89"},
        {Json(1e20), "100000000000000000000"},
        {Json(1e21), "1e+21"},
        {Json(0.000001), "0.000001"},
        {Json(1e-7), "1e-7"},
        {Json(1.5e-10), "1.5e-10"},
        {Json(std::numeric_limits<double>::quiet_NaN()), "null"},
        {Json(std::int64_t{9007199254740993}), "9007199254740993"},
        {Json(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
        {Json(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
        {Json(true), "true"},
        {Json(nullptr), "null"},
    };
    for (const auto& [value, want] : cases) EXPECT_EQ(dump(value), want);
}

TEST(Dump, StringsAreValidJsonWhateverTheirBytes) {
    const std::pair<std::string, const char*> cases[] = {
        {"中文", R"("中文")"},
        {"a\"b\\c\n\r\t", R"("a\"b\\c\n\r\t")"},
        {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
        {std::string("\0", 1), R"("\u0000")"},
        {"\xff", R"("\ufffd")"},
        {"a\xe4\xb8", R"("a\ufffd\ufffd")"},          // cut multi-byte sequence
        {"\xc0\xaf", R"("\ufffd\ufffd")"},            // overlong
        {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // surrogate
        {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
        {"\xe2\x80\xa8", R"("\u2028")"},
        {"<a&b>", R"("<a&b>")"},
        {"plain run, \"quoted\" 中文 and\tmore", R"("plain run, \"quoted\" 中文 and\tmore")"},
    };
    for (const auto& [s, want] : cases) EXPECT_EQ(dump(Json(s)), want);
    EXPECT_EQ(dump(Json("<a&b>"), true), R"("\u003ca\u0026b\u003e")");
    EXPECT_EQ(dump(Json("x<y>z&w"), true), R"("x\u003cy\u003ez\u0026w")");
    // A large text, then a small one: nothing of the first is left over.
    const std::string big(3u << 20, 'a');
    EXPECT_EQ(dump(Json(big)), '"' + big + '"');
    EXPECT_EQ(dump(Json("b")), R"("b")");
}

TEST(Dump, ObjectsKeepInsertionOrderAndAreCompact) {
    Json j = Json::object();
    j["list"] = Json::array({1, 2.0, "x", nullptr});
    j["total"] = 3;
    j["code"] = 0;
    j["message"] = "ok";
    j["\xff"] = Json::object();
    EXPECT_EQ(dump(j), R"({"list":[1,2,"x",null],"total":3,"code":0,"message":"ok","\ufffd":{}})");
    std::string out = "x";
    // The leading x must survive, since dumpTo appends to the string it is given.
    dumpTo(out, Json::array());
    EXPECT_EQ(out, "x[]");
    EXPECT_EQ(formatDouble(2.5e-7), "2.5e-7");
}

}  // namespace
}  // namespace eq::json

namespace {
// n arrays inside one another around inner: nested(2) is [[1]], so the length is 2 * n plus that
// of inner.
std::string nested(std::size_t n, const std::string& inner = "1") {
    return std::string(n, '[') + inner + std::string(n, ']');
}
}  // namespace

TEST(Parse, NestingIsBoundedBeforeAnyValueIsBuilt) {
    using eq::json::kMaxDepth;
    EXPECT_EQ(eq::json::parse(nested(kMaxDepth)).dump().size(), 2 * kMaxDepth + 1);
    EXPECT_FALSE(eq::json::parseOrDiscarded(nested(kMaxDepth)).is_discarded());
    struct Case final {
        std::string text;
        bool within;
    };
    // An object counts as one level like an array: kMaxDepth - 1 arrays inside it just reach the
    // limit, and one more exceeds it.
    const std::vector<Case> cases = {
        {nested(kMaxDepth), true},
        {nested(kMaxDepth + 1), false},
        {"{\"a\":" + nested(kMaxDepth - 1) + "}", true},
        {"{\"a\":" + nested(kMaxDepth) + "}", false},
        {nested(200000), false},
        // Brackets inside strings, escaped quotes included, do not count.
        {"[\"" + std::string(1000, '[') + "\\\"" + std::string(1000, '{') + "\"]", true},
        // Siblings do not add up.
        {"[" + nested(kMaxDepth - 1) + "," + nested(kMaxDepth - 1) + "]", true},
    };
    for (const auto& c : cases) {
        // Only the start of the text goes into the trace; the longest case has 400001 characters.
        SCOPED_TRACE(c.text.substr(0, 60));
        EXPECT_EQ(eq::json::withinDepth(c.text), c.within);
        EXPECT_EQ(eq::json::parseOrDiscarded(c.text).is_discarded(), !c.within);
        if (c.within) {
            EXPECT_NO_THROW(eq::json::parse(c.text));
        } else {
            try {
                eq::json::parse(c.text);
                // Reached only if parse returns. An exception of another type gets past the catch
                // and fails the test as well.
                ADD_FAILURE() << "accepted";
            } catch (const eq::json::ParseError& e) {
                EXPECT_STREQ(e.what(), "JSON nested deeper than 512 levels");
            }
        }
    }
}

TEST(Parse, ErrorsQuoteOnlyAShortPieceOfTheText) {
    // A raw control character is not allowed inside a JSON string. It stands behind a megabyte of
    // text, so a message quoting everything read up to the error would be just as long.
    const std::string text = "{\"a\":\"" + std::string(1 << 20, 'x') + "\x01\"}";
    try {
        eq::json::parse(text);
        ADD_FAILURE() << "accepted";
    } catch (const eq::json::ParseError& e) {
        const std::string what = e.what();
        // Room for 200 characters and the three dots checked next.
        EXPECT_LE(what.size(), 203u);
        EXPECT_EQ(what.substr(what.size() - 3), "...");
        // rfind from position 0 is a prefix test: shortening must leave the kind of error at the
        // front readable.
        EXPECT_EQ(what.rfind("[json.exception.parse_error.101]", 0), 0u) << what;
    }
    // Unfinished text gives a discarded value here, not an exception.
    EXPECT_TRUE(eq::json::parseOrDiscarded("{\"a\":").is_discarded());
}
