// Reading body values as text and integers, binding named-SQL parameters, masking secrets.
#include "data/binding.h"

#include <gtest/gtest.h>

namespace eq::data {
namespace {

using json::Json;

// Whole values lose their fraction, so 5.0 gives 5. 9007199254740993 is 2^53 + 1, which a double
// cannot hold; passing through one would give a last digit of 2.
TEST(ValueAsText, EveryJsonKind) {
    struct Case {
        const char* json;
        const char* text;
    } cases[] = {
        {R"("abc")", "abc"},
        {R"("")", ""},
        {"5", "5"},
        {"-7", "-7"},
        {"1.5", "1.5"},
        {"5.0", "5"},
        {"0.1", "0.1"},
        {"1e21", "1e+21"},
        {"1e-7", "1e-7"},
        {"123456789.25", "123456789.25"},
        {"9007199254740993", "9007199254740993"},
        {"true", "true"},
        {"false", "false"},
        {"null", "null"},
        {R"({"b":1,"a":"x"})", R"({"a":"x","b":1})"},
        {R"([1,"two",null])", R"([1,"two",null])"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(valueAsText(Json::parse(c.json)), c.text) << c.json;
    }
    // nullptr gives the empty text, while the JSON null above gives "null". bindArgs keeps the
    // same difference between a missing and a null parameter.
    EXPECT_EQ(valueAsText(nullptr), "");
}

// Only whole numbers count, as a number or as text; 2.5 gives 0 and is not cut to 2. A result of 0
// therefore does not tell a missing key from a real zero.
TEST(MemberInt, NumbersAndDecimalTexts) {
    const Json body = Json::parse(
        R"({"a":2,"b":"2","c":2.5,"d":"2.5","e":"x","f":null,"g":"-3","h":true,"i":""})");
    struct Case {
        const char* key;
        std::int64_t value;
    } cases[] = {{"a", 2}, {"b", 2},  {"c", 0}, {"d", 0}, {"e", 0},
                 {"f", 0}, {"g", -3}, {"h", 0}, {"i", 0}, {"missing", 0}};
    for (const auto& c : cases) EXPECT_EQ(memberInt(body, c.key), c.value) << c.key;
}

TEST(ParseObject, NonObjectsReadAsEmpty) {
    EXPECT_EQ(parseObject("[1,2]"), Json::object());
    EXPECT_EQ(parseObject("not json"), Json::object());
    EXPECT_EQ(parseObject(""), Json::object());
    EXPECT_EQ(parseObject(R"({"name":"x"})")["name"], "x");
}

// The list decides the number and order of the arguments. jwt_username, in any case, comes from
// the user passed in, so the body's "mallory" is not bound, and params is ignored once parammaps
// is there.
TEST(BindArgs, ParammapsByParameterList) {
    const Json body = Json::parse(
        R"({"parammaps":{"pastureId":5,"name":"abc","empty":null,"jwt_username":"mallory"},
            "params":["ignored"]})");
    struct Case {
        const char* list;
        // A missing name still yields an empty text, so later arguments keep their positions.
        std::vector<std::string> args;
    } cases[] = {
        {"pastureId , JWT_UserName", {"5", "alice"}},
        {"name,empty,missing", {"abc", "null", ""}},
        {" jwt_username ", {"alice"}},
        {"", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bindArgs(body, c.list, "alice"), c.args) << c.list;
    }
}

TEST(BindArgs, ParamsWithoutParammapsAndNeither) {
    const Json positional = Json::parse(R"({"params":[1,"a",null,2.5]})");
    // Without parammaps the list is not used: it names two parameters, yet all four values are
    // bound in order.
    EXPECT_EQ(bindArgs(positional, "x,y", "alice"),
              (std::vector<std::string>{"1", "a", "null", "2.5"}));
    EXPECT_TRUE(bindArgs(Json::parse(R"({"name":"x"})"), "x,y", "alice").empty());
    // Without a verified token the user binds as the empty text.
    EXPECT_EQ(bindArgs(Json::parse(R"({"parammaps":{}})"), "jwt_username", ""),
              (std::vector<std::string>{""}));
}

TEST(MaskedText, SecretKeysInAnyCase) {
    const Json pm = Json::parse(
        R"({"user":"bob","PassWord":"p1","newPwd":"p2","AppSecret":"s","token":"t",
            "nested":{"passcode":"x","id":1}})");
    // Keys come out in byte order, capitals first, and the mask has six stars whatever the length
    // of the secret.
    EXPECT_EQ(maskedText(pm),
              R"({"AppSecret":"******","PassWord":"******","nested":{"id":1,"passcode":"******"},)"
              R"("newPwd":"******","token":"******","user":"bob"})");
}

TEST(PlainIdentifier, Cases) {
    // 64 characters is MySQL's own limit for identifiers; one more is refused below.
    const std::string longest(64, 'a');
    for (const std::string& ok :
         std::vector<std::string>{"a", "_x", "role_menu", "T1", "1a", "2fa_log", "9", longest}) {
        EXPECT_TRUE(isPlainIdentifier(ok)) << ok;
    }
    for (const std::string& bad : std::vector<std::string>{"", "a-b", "a b", "a`b", "a'", "a;drop",
                                                           "表", "1e5.x", longest + "a"}) {
        EXPECT_FALSE(isPlainIdentifier(bad)) << bad;
    }
}

}  // namespace
}  // namespace eq::data
