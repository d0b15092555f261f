// The two routes: EasSync (one push on request) and EasBatch (every approved part waiting).
#include "erp/eas/handlers.h"

#include <gtest/gtest.h>

#include "db/handles.h"
#include "eas_env.h"
#include "support/endpoints.h"

namespace eq::erp::eas {
namespace {

using eastest::E;
using json::Json;

using eq::test::Reply;

// Through the service's route table, as a signed-in user.
Reply post(const std::string& path, const std::string& body) {
    // Built on the first post and then shared by the later ones. By then SetUp has run, so the
    // settings with the token secret are in place.
    static const eq::test::Endpoints api({.settings = std::nullopt});
    return api.post(path, body, api.token());
}

// The code stays 200 for a failed push as well; msg tells "ok" from "fail" and data carries the
// text.
Json envelope(const char* msg, const std::string& data) {
    return Json{{"code", 200}, {"msg", msg}, {"data", data}};
}

class EasRoutes : public testing::Test {
protected:
    void SetUp() override { E().reset(); }
    // Writes one "id:issync:msg " group per row in id order, with the trailing space the expected
    // strings repeat. IFNULL turns a missing msg into text, so the dereference below has a value.
    static std::string flags(const std::string& table) {
        std::string out;
        for (const auto& r : E().db().query("SELECT id, issync, IFNULL(msg, 'NULL') FROM " + table +
                                            " ORDER BY id")) {
            out += *r[0] + ":" + *r[1] + ":" + *r[2] + " ";
        }
        return out;
    }
};

TEST_F(EasRoutes, EasSync) {
    struct Case {
        std::string body;
        Json answer;
    };
    const std::vector<Case> cases = {
        {R"({"typeIn":1,"billCode":"RK-3"})", envelope("ok", "成功")},
        {R"({"typeIn":1,"billCode":"RK-FAIL"})", envelope("fail", "物料P-FAIL不存在")},
        {R"({"typeIn":2})", envelope("fail", "查询结果为空")},
    };
    // The cases run in order on one fixture: RK-3 marks row 2, RK-FAIL leaves its message on row
    // 3, and the request without a bill code changes no row.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const Reply r = post("/authdata/EasSync", c.body);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(Json::parse(r.body), c.answer);
    }
    EXPECT_EQ(flags("bigpartlaid"),
              "1:0:NULL 2:1:NULL 3:0:物料P-FAIL不存在 4:0:NULL 5:0:NULL 6:0:NULL ");
}

TEST_F(EasRoutes, EasSyncWithoutAUsableTypeIsUnknown) {
    const std::string before = flags("bigpartlaid") + flags("parts");
    // Each value must be refused rather than converted: 4294967297 is 2^32 + 1 and would become 1
    // in a 32-bit int, 1.5 would be cut to 1, and both would then push RK-3.
    for (const char* body :
         {"", "not json", "[1]", "{}", R"({"billCode":"RK-3"})",
          R"({"typeIn":"1","billCode":"RK-3"})", R"({"typeIn":1.5,"billCode":"RK-3"})",
          R"({"typeIn":4294967297,"billCode":"RK-3"})", R"({"typeIn":null,"billCode":"RK-3"})"}) {
        SCOPED_TRACE(body);
        const Reply r = post("/authdata/EasSync", body);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(Json::parse(r.body), envelope("fail", "未知处理类型"));
    }
    EXPECT_TRUE(E().calls().empty());
    EXPECT_EQ(flags("bigpartlaid") + flags("parts"), before);
}

TEST_F(EasRoutes, EasBatch) {
    // Waiting: 41, 42, 43, 46, 47; 42 and 47 are refused by the ERP.
    Reply r = post("/authdata/part/eas/batch", "");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "3");
    EXPECT_EQ(E().logins(), 1);
    // Row 47 is left out of the comparison because its msg holds the start of a whole SOAP reply.
    const std::string after = flags("parts");
    EXPECT_EQ(after.substr(0, after.find("47:")),
              "41:1:NULL 42:0:物料编码重复 43:1:NULL 44:0:NULL 45:1:NULL 46:1:NULL ");
    // Only the refused ones are left: nothing counted.
    r = post("/authdata/part/eas/batch", "");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, "");
    // Nothing waiting at all.
    E().db().exec("UPDATE parts SET issync = 1");
    r = post("/authdata/part/eas/batch", "");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, "");
}

TEST_F(EasRoutes, EasBatchQueryFailure) {
    auto good = db::Pool::open(E().db().dsn() + "&parseTime=True&loc=Local");
    auto missing = db::Pool::open(
        E().db().dsn().replace(E().db().dsn().find("/t_erp_eas"), 10, "/t_erp_eas_missing"));
    // The batch reads its list through the second handle, so pointing just that one at a missing
    // database makes the query fail.
    db::setHandles(good, missing);
    const Reply r = post("/authdata/part/eas/batch", "");
    // Put back before the first assertion: reset() does not touch the handles, so an early exit
    // from the test would leave later tests with the missing database.
    db::setHandles(good, good);
    EXPECT_EQ(r.status, 500);
    const Json body = Json::parse(r.body);
    ASSERT_TRUE(body.is_string());
    EXPECT_NE(body.get<std::string>().find("t_erp_eas_missing"), std::string::npos) << r.body;
}

}  // namespace
}  // namespace eq::erp::eas
