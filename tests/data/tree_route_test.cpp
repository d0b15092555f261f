// The tree query routes on the fixture tables dt_menu and dt_cycle.
#include <gtest/gtest.h>

#include "data/tree.h"
#include "harness.h"

namespace eq::data::test {
namespace {

using json::Json;

TEST(TreeRoute, ThreeLevelsLeafAndClosedRow) {
    const Json expected = Json::parse(R"([{"haschildren":1,"id":1,"name":"root","children":[
        {"haschildren":1,"id":2,"name":"mid","children":[
            {"haschildren":1,"id":3,"name":"leaf","children":[]}]},
        {"haschildren":0,"id":4,"name":"closed"}]}])");
    for (const char* path : {"/authdata/GetRecuDataByName", "/authdata/rolemenus"}) {
        EXPECT_EQ(
            H().postJson(path,
                         {{"name", "dt_menu_tree"}, {"idname", "id"}, {"parammaps", {{"id", 0}}}})
                .json(),
            ok(expected))
            << path;
    }
    // Positional form: parammaps is ignored, the last value is replaced by the parent's id.
    EXPECT_EQ(H().postJson("/authdata/GetRecuDataByName", {{"name", "dt_menu_tree"},
                                                           {"idname", "id"},
                                                           {"params", {"0"}},
                                                           {"parammaps", {{"id", 99}}}})
                  .json(),
              ok(expected));
}

TEST(TreeRoute, TokenUserEmptyTopAndFailures) {
    // The second parameter (JWT_USERNAME) is the token user whatever the body says.
    EXPECT_EQ(H().postJson("/authdata/GetRecuDataByName",
                           {{"name", "dt_menu_plain"},
                            {"idname", "id"},
                            {"parammaps", {{"id", 2}, {"jwt_username", ""}}}})
                  .json(),
              ok(Json::parse(R"([{"id":3,"name":"leaf","children":[]}])")));
    EXPECT_EQ(
        H().postJson("/authdata/GetRecuDataByName",
                     {{"name", "dt_menu_tree"}, {"idname", "id"}, {"parammaps", {{"id", 42}}}})
            .json(),
        ok(Json::array()));
    EXPECT_EQ(
        H().postJson("/authdata/GetRecuDataByName",
                     {{"name", "dt_cycle_tree"}, {"idname", "id"}, {"parammaps", {{"id", 0}}}})
            .json(),
        fail(kTreeCycle));
    // A row without its id column repeats its parent's query: ended by the depth limit.
    EXPECT_EQ(
        H().postJson("/authdata/GetRecuDataByName",
                     {{"name", "dt_menu_tree"}, {"idname", "nosuch"}, {"parammaps", {{"id", 0}}}})
            .json(),
        fail(kTreeTooDeep));
    EXPECT_EQ(
        H().postJson("/authdata/GetRecuDataByName", {{"name", "nosuch"}, {"idname", "id"}}).json(),
        fail("Error 1065: Query was empty"));
    // The server keeps serving.
    EXPECT_EQ(H().postJson("/authdata/testdata", {{"sql", "x"}}).json(),
              ok("你录入的名字是：x；token:alice"));
}

}  // namespace
}  // namespace eq::data::test
