// Parameter values of booking entries: plain values, common references, result references.
#include "booking/references.h"

#include <gtest/gtest.h>

namespace eq::booking {
namespace {

using json::Json;

TEST(Interfacetostring, RendersResultValues) {
    const struct {
        const char* json;
        const char* text;
    } cases[] = {
        {R"("abc")", "abc"},
        {"42", "42"},
        {"-3", "-3"},
        {"12.5", "1.25E+01"},
        {"3.0", "3E+00"},
        {"0.1", "1E-01"},
        {"12.9", "1.29E+01"},  // never single precision
        {"123456789.0", "1.23456789E+08"},
        {"null", ""},
        {"true", ""},
        {R"({"a":1})", ""},
        {"[1]", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(interfacetostring(Json::parse(c.json)), c.text) << c.json;
}

TEST(CommonReference, Recognition) {
    EXPECT_TRUE(isCommonReference("@common.pastureId"));
    EXPECT_TRUE(isCommonReference("@COMMON.pastureId"));
    EXPECT_TRUE(isCommonReference("x@Common.a"));
    EXPECT_TRUE(isCommonReference("common.pastureId"));
    EXPECT_FALSE(isCommonReference("@common"));
    EXPECT_FALSE(isCommonReference("common"));
    EXPECT_FALSE(isCommonReference("@commons.a"));
    EXPECT_FALSE(isCommonReference("common.a@b.c"));  // "." before "@"
    EXPECT_FALSE(isCommonReference("@laid.id"));
}

const Json kCommon = Json::parse(R"({"pastureId":"3","PastureId":"X","n":5,"nothing":null})");
const Json kTop = Json::parse(R"([
  {"resultname":"laid","resultmaps":{"result":{},"LastInsertId":41,"RowsAffected":1}},
  {"resultname":"part","resultmaps":[{"id":7,"price":"12.50","weight":12.5},{"id":8}]},
  {"resultname":"none","resultmaps":null},
  {"resultname":"empty","resultmaps":[]},
  {"resultname":"text","resultmaps":"x"},
  {"resultname":"text","resultmaps":{"a":"second holder"}},
  {"name":"notRun","resultname":"later"}
])");

TEST(ResolveParam, TopLevelValues) {
    const struct {
        const char* json;
        const char* text;
    } cases[] = {
        {R"("@common.pastureId")", "3"},
        {R"("@CoMmOn.pastureId")", "3"},
        {R"("COMMON.pastureId")", "3"},
        {R"("common.PastureId")", "X"},  // the column part keeps its case
        {R"("@common.missing")", ""},    // absent key: the empty text, not the reference
        {R"("common.missing")", ""},
        {R"("@common.nothing")", ""},
        {R"("@laid.LastInsertId")", "41"},
        {R"("ref@laid.LastInsertId")", "41"},
        {R"("@part.price")", "12.50"},      // DECIMAL text unchanged
        {R"("@part.weight")", "1.25E+01"},  // DOUBLE
        {R"("@part.missing")", ""},
        {R"("@part.id")", "7"},  // first row only
        {R"("@unknown.id")", ""},
        {R"("@later.id")", ""},             // not run yet: no resultmaps
        {R"("@text.a")", "second holder"},  // a holder of neither shape is passed over
        {R"("someone@example.com")", ""},   // e-mail form reads as a reference
        {R"("user@host")", "user@host"},
        {R"("v1.2")", "v1.2"},
        {R"("plain")", "plain"},
        {R"("")", ""},
        {"12.9", "12.9"},  // numbers bind exactly
        {"12", "12"},
        {"-0.5", "-0.5"},
        {"0", "0"},
        {"true", ""},
        {"null", ""},
        {"{}", ""},
        {"[]", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resolveParam(Json::parse(c.json), kCommon, kTop, nullptr, nullptr), c.text)
            << c.json;
    }
}

TEST(ResolveParam, Failures) {
    const char* cases[] = {
        R"("@common.n")",               // common value that is not a text
        R"("first.last@example.com")",  // "." before "@"
        R"("@none.id")",                // result without rows (null)
        R"("@empty.id")",               // result with an empty list
    };
    for (const char* c : cases) {
        EXPECT_THROW(resolveParam(Json::parse(c), kCommon, kTop, nullptr, nullptr), BookingError)
            << c;
    }
}

TEST(ResolveParam, ChildOrderParentRowThenSiblingsThenTop) {
    const Json row = Json::parse(R"({"id":7,"code":"P-007","price":12.5,"big":12,"flag":true})");
    const Json siblings = Json::parse(R"([
      {"resultname":"line","resultmaps":[{"result":{},"LastInsertId":99}]},
      {"resultname":"laid","resultmaps":[{"result":{},"LastInsertId":5}]},
      {"resultname":"check","resultmaps":null}
    ])");
    const struct {
        const char* json;
        const char* text;
    } cases[] = {
        {R"("@line.id")", "7"},  // the parent row's id wins whatever the name part says
        {R"("@x.code")", "P-007"},
        {R"("@x.price")", "12.5"},  // a parent row number binds exactly
        {R"("@line.LastInsertId")", "99"},
        {R"("@laid.LastInsertId")", "5"},  // an earlier sibling before the top-level result
        {R"("@part.weight")", "1.25E+01"},
        {R"("@x.flag")", ""},
        {R"("@common.id")", ""},  // a common reference reads only the common values
        {R"("@common.pastureId")", "3"},
        {R"("plain")", "plain"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resolveParam(Json::parse(c.json), kCommon, kTop, &row, &siblings), c.text)
            << c.json;
    }
    EXPECT_THROW(resolveParam(Json("@check.x"), kCommon, kTop, &row, &siblings), BookingError);
    EXPECT_EQ(getParamValue_(Json("@a.big"), row), "12");
    EXPECT_EQ(getParamValue_(Json("nodot@a"), row), "");
}

}  // namespace
}  // namespace eq::booking
