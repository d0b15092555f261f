// A login costs one full key derivation whatever the name: an unknown, a disabled and a known
// name with a wrong password cannot be told apart by how long the answer takes. Counted in
// derivation rounds, so the check holds on a loaded machine and under the sanitizers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "auth/password.h"
#include "support/endpoints.h"

namespace {

using eq::json::Json;

TEST(LoginCost, EveryRefusedNameCostsOneFullDerivation) {
    const eq::test::Endpoints api({.database = "t_auth_login_cost"});
    const std::string stored = eq::auth::hashPassword("right-pw");
    api.db().exec(
        "INSERT INTO `user` (id, username, password, empname, pastureid, enable) VALUES "
        "(1, 'admin', '" +
        stored + "', 'Admin', 1, 1), (2, 'off', '" + stored + "', 'Off', 1, 0)");
    const std::string refused = R"({"code":401,"msg":"用户名或密码错误","data":null})";
    struct Case {
        std::string name, password;
        int status;
    };
    const std::vector<Case> cases = {
        {"admin", "wrong", 401},         // known name, wrong password
        {"no-such-user", "wrong", 401},  // unknown name
        {"off", "right-pw", 401},        // disabled account
        {"admin", "right-pw", 200},      // the right password, for comparison
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " / " + c.password);
        const std::uint64_t before = eq::auth::derivationRounds();
        const auto r =
            api.postJson("/auth", Json{{"username", c.name}, {"password", c.password}}, false);
        EXPECT_EQ(eq::auth::derivationRounds() - before,
                  static_cast<std::uint64_t>(eq::auth::kPasswordIterations));
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.contentType, eq::test::kJson);
        if (c.status == 401) {
            EXPECT_EQ(r.body, refused);
        } else {
            EXPECT_TRUE(r.json()["data"]["token"].is_string()) << r.body;
        }
    }
}

}  // namespace
