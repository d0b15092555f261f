// Envelopes, message table, binding, Unmarshal and ParseDate.
#include "http/envelope.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>

#include "http/date.h"
#include "http/unmarshal.h"

namespace {

using eq::http::Answer;
using eq::http::Context;
using eq::json::Json;

// Calls the envelope writers, the message table, request binding, JSON field reading and date
// parsing directly, without a server. An Exchange owns a request and a response; a Context built
// over both lets the function under test write its answer, which the test then reads back from the
// response. Most bodies are compared as exact text, so the order of the keys is part of what is
// checked. Proof is the target that Bind and Unmarshal fill through its from_json.
struct Exchange {
    eq::http::Request req;
    eq::http::Response res;
    Exchange(std::string body = {}, std::string contentType = "application/json") {
        req.method = "POST";
        req.path = "/x";
        req.body = std::move(body);
        // An empty contentType leaves the request without any header, which differs from a header
        // with an empty value.
        if (!contentType.empty()) req.headers = {{"Content-Type", contentType}};
    }
};

TEST(MsgFlags, HoldsSeventeenCodesAndFailsForUnknown) {
    EXPECT_EQ(eq::http::MsgFlags().size(), 17u);
    EXPECT_EQ(eq::http::GetMsg(200), "ok");
    EXPECT_EQ(eq::http::GetMsg(10006), "新增对象失败");
    EXPECT_EQ(eq::http::GetMsg(20002), "Token已超时");
    // A code missing from the table gets the same text as 500, so the text alone cannot tell the
    // two apart.
    EXPECT_EQ(eq::http::GetMsg(12345), "fail");
}

TEST(Answer, ResponseAndResponseEq) {
    struct Row {
        int status, code;
        Json data;
        std::string body;
    };
    // The body's "code" repeats the HTTP status, while the row's code only picks the "msg" text:
    // status 200 with code 500 gives "code":200 and "msg":"fail". Code 99999 is in no table entry
    // and falls back to "fail" as well.
    const std::vector<Row> rows = {
        {200, 200, Json::array({1, 2}), R"({"code":200,"msg":"ok","data":[1,2]})"},
        {200, 500, "broken", R"({"code":200,"msg":"fail","data":"broken"})"},
        {500, 10006, nullptr, R"({"code":500,"msg":"新增对象失败","data":null})"},
        {200, 99999, nullptr, R"({"code":200,"msg":"fail","data":null})"},
    };
    for (const auto& row : rows) {
        Exchange ex;
        Context c(ex.req, ex.res);
        Answer{c}.Response(row.status, row.code, row.data);
        EXPECT_EQ(ex.res.status, row.status);
        EXPECT_EQ(ex.res.body, row.body);
        EXPECT_EQ(ex.res.header("Content-Type"), "application/json; charset=utf-8");
    }
    Exchange ex;
    Context c(ex.req, ex.res);
    // The third argument comes out as errorNo and the payload under "results"; the text key here
    // is "message", not "msg".
    Answer{c}.ResponseEq(500, 500, 3, Json::object({{"a", 1}}));
    EXPECT_EQ(ex.res.status, 500);
    EXPECT_EQ(ex.res.body,
              R"({"code":500,"message":"fail","results":{"a":1},"errorNo":3,"success":1})");
}

TEST(EJson, SuccessOverridesCodeAndErrorDefaultsTo400) {
    {
        Exchange ex;
        Context c(ex.req, ex.res);
        eq::http::model::Response r;
        // Set to a failure code on purpose: with no error passed, eJSON must replace it by 200 in
        // both the status and the body.
        r.Code = 500;
        r.Data = Json::array({"x"});
        eq::http::eJSON(c, r, std::nullopt);
        EXPECT_EQ(ex.res.status, 200);
        EXPECT_EQ(ex.res.body, R"({"success":true,"code":200,"message":"","data":["x"],"msg":""})");
    }
    {
        Exchange ex;
        Context c(ex.req, ex.res);
        // With neither a response nor its code to go by, the error text becomes the message and
        // 400 is used for both status and body.
        eq::http::eJSON(c, std::nullopt, std::string("gateway refused"));
        EXPECT_EQ(ex.res.status, 400);
        EXPECT_EQ(
            ex.res.body,
            R"({"success":false,"code":400,"message":"gateway refused","data":null,"msg":""})");
    }
    {
        Exchange ex;
        Context c(ex.req, ex.res);
        eq::http::model::Response r;
        // A code the caller has set survives when an error is passed; 400 only fills in for a
        // missing one.
        r.Code = 502;
        eq::http::eJSON(c, r, std::string("bad"));
        EXPECT_EQ(ex.res.status, 502);
        EXPECT_EQ(Json::parse(ex.res.body)["code"], 502);
    }
}

struct Proof {
    std::string pastureId;
    std::int64_t count = 0;
    std::vector<std::string> tags;
    // True whatever the fields hold, so validation cannot be what makes Bind refuse a Proof.
    bool Validate() const { return true; }
    // A friend taking Proof, so that argument-dependent lookup finds it when JSON is converted to
    // this type.
    friend void from_json(const Json& j, Proof& p) {
        eq::http::field(j, "pastureId", p.pastureId);
        eq::http::field(j, "count", p.count);
        eq::http::field(j, "tags", p.tags);
    }
};

TEST(Bind, InvalidJsonAnswers500) {
    Exchange ex("{not json");
    Context c(ex.req, ex.res);
    Proof p;
    // On failure Bind has already written the answer, so a handler that gets false must return
    // without writing another.
    EXPECT_FALSE(eq::http::Bind(c, p));
    EXPECT_EQ(ex.res.status, 500);
    auto body = Json::parse(ex.res.body);
    EXPECT_EQ(body["success"], false);
    EXPECT_EQ(body["code"], 500);
    // Only checked for being non-empty, as the wording comes from the parser.
    EXPECT_FALSE(body["message"].get<std::string>().empty());
}

TEST(Bind, JsonAndFormBodies) {
    {
        // Both keys differ in case from the names in from_json, "extra" matches no field and
        // "tags" is absent; none of this is an error.
        Exchange ex(R"({"PASTUREID":"7","Count":3,"extra":1})");
        Context c(ex.req, ex.res);
        Proof p;
        ASSERT_TRUE(eq::http::Bind(c, p));
        EXPECT_EQ(p.pastureId, "7");
        EXPECT_EQ(p.count, 3);
        // After a successful Bind the response must still be open for the handler's own answer.
        EXPECT_FALSE(c.answered());
    }
    {
        Exchange ex("pastureId=9", "application/x-www-form-urlencoded");
        Context c(ex.req, ex.res);
        Proof p;
        ASSERT_TRUE(eq::http::Bind(c, p));
        EXPECT_EQ(p.pastureId, "9");
    }
}

TEST(Unmarshal, CaseInsensitiveKeysAndWrappedErrors) {
    Proof p;
    // Unmarshal returns the error, if there is one, so false means success.
    EXPECT_FALSE(eq::http::Unmarshal(Json::parse(R"({"pastureid":"1","TAGS":["a"]})"), p));
    EXPECT_EQ(p.pastureId, "1");
    EXPECT_EQ(p.tags, std::vector<std::string>{"a"});
    // Exact key wins over a case variant.
    Proof q;
    EXPECT_FALSE(eq::http::Unmarshal(std::string_view(R"({"PastureId":"x","pastureId":"y"})"), q));
    EXPECT_EQ(q.pastureId, "y");
    auto err = eq::http::Unmarshal(Json::parse(R"({"count":"many"})"), p);
    ASSERT_TRUE(err);
    // rfind with position 0 can only match at the start, which makes this a "starts with" test.
    EXPECT_EQ(err->rfind("util Unmarshal: ", 0), 0u) << *err;
    // Malformed text is reported through the return value too, with the same prefix, instead of as
    // an exception.
    err = eq::http::Unmarshal(std::string_view("{"), p);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->rfind("util Unmarshal: ", 0), 0u);
}

TEST(Unmarshal, StrictWholeNumbers) {
    // A missing key and null succeed and keep the preset 42. 3.0 passes because it has no
    // fraction, 0.5 does not, and nothing is converted from a bool, string or array. The upper
    // limit is exact: 9223372036854775807 is accepted, one more is refused.
    const struct {
        const char* json;
        bool ok;
        std::int64_t value;
    } cases[] = {
        {R"({"id": 7})", true, 7},
        {R"({"ID": -3})", true, -3},
        {R"({"id": 3.0})", true, 3},
        {R"({"id": null})", true, 42},
        {R"({})", true, 42},
        {R"({"id": 9223372036854775807})", true, INT64_MAX},
        {R"({"id": 0.5})", false, 42},
        {R"({"id": true})", false, 42},
        {R"({"id": "7"})", false, 42},
        {R"({"id": [7]})", false, 42},
        {R"({"id": 9223372036854775808})", false, 42},
        {R"({"id": 1e300})", false, 42},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        // A preset other than 0 shows whether the field was left alone or overwritten with zero.
        std::int64_t v = 42;
        bool ok = true;
        try {
            eq::http::wholeField(Json::parse(c.json), "id", v);
        } catch (const Json::exception&) {
            ok = false;
        }
        EXPECT_EQ(ok, c.ok);
        // Checked for the failing rows too: a refused value must not have touched the target.
        EXPECT_EQ(v, c.value);
    }
}

TEST(Unmarshal, LooseWholeNumbersKeepTheirWholePartWithinTheField) {
    // A number too large for the field used to be converted anyway (undefined behaviour).
    const struct {
        // The fraction is cut towards zero, so -2.9 gives -2 and not -3. The last row is 2^63, one
        // above the 64-bit maximum; that maximum rounds to the same double, so a plain "greater
        // than" comparison in doubles would let it through.
        const char* json;
        bool ok;
        std::int64_t wide;
        std::int32_t narrow;
    } cases[] = {
        {R"({"n": 7})", true, 7, 7},
        {R"({"n": 2.9})", true, 2, 2},
        {R"({"n": -2.9})", true, -2, -2},
        {R"({"n": null})", true, 42, 42},
        {R"({"n": 1e300})", false, 42, 42},
        {R"({"n": -1e19})", false, 42, 42},
        {R"({"n": 9223372036854775808.0})", false, 42, 42},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        std::int64_t wide = 42;
        std::int32_t narrow = 42;
        bool ok = true;
        try {
            // In the failing rows this call throws first and the narrow read never runs, which is
            // why the 32-bit limit has its own check after the loop.
            eq::http::field(Json::parse(c.json), "n", wide);
            eq::http::field(Json::parse(c.json), "n", narrow);
        } catch (const Json::exception& e) {
            EXPECT_NE(std::string(e.what()).find("overflows the field \"n\""), std::string::npos)
                << e.what();
            ok = false;
        }
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(wide, c.wide);
        EXPECT_EQ(narrow, c.narrow);
    }
    // Only in the 32-bit field.
    std::int64_t wide = 0;
    std::int32_t narrow = 42;
    // 3e9 is above the 32-bit maximum of 2147483647 but fits easily in 64 bits, so only the narrow
    // read may throw.
    eq::http::field(Json::parse(R"({"n": 3e9})"), "n", wide);
    EXPECT_EQ(wide, 3000000000);
    EXPECT_THROW(eq::http::field(Json::parse(R"({"n": 3e9})"), "n", narrow), Json::out_of_range);
    EXPECT_EQ(narrow, 42);
}

TEST(ParseDate, EightDigitAndDashedFormsAgree) {
    auto a = eq::http::ParseDate("20240229");
    auto b = eq::http::ParseDate("2024-02-29");
    ASSERT_FALSE(a.error);
    ASSERT_FALSE(b.error);
    EXPECT_EQ(a.time, b.time);
    std::time_t t = std::chrono::system_clock::to_time_t(a.time);
    std::tm tm{};
    // Broken down in local time: the parsed date means midnight in the machine's zone, not in UTC.
    localtime_r(&t, &tm);
    EXPECT_EQ(tm.tm_year + 1900, 2024);
    EXPECT_EQ(tm.tm_mon + 1, 2);
    EXPECT_EQ(tm.tm_mday, 29);
    EXPECT_EQ(tm.tm_hour, 0);

    // 2023 has no 29 February and there is no month 13, so digits in the right places are not
    // enough. On an error the time stays at the default time point.
    for (const std::string bad : {"2024-1-5", "2024/01/05", "20230229", "2024-13-01", "", "abc"}) {
        SCOPED_TRACE(bad);
        auto r = eq::http::ParseDate(bad);
        ASSERT_TRUE(r.error);
        EXPECT_EQ(r.time, std::chrono::system_clock::time_point{});
    }
    // An 8-byte date with dashes is taken for YYYYMMDD and gets two more dashes.
    auto r = eq::http::ParseDate("2024-1-5");
    // Cut after four and six characters, "2024-1-5" becomes "2024", "-1" and "-5"; joined with
    // dashes this is the "2024--1--5" in the message.
    EXPECT_EQ(r.error->rfind("util ParseDate 2024--1--5: ", 0), 0u) << *r.error;
}

}  // namespace
