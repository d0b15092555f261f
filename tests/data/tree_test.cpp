// The tree recursion on an in-memory parent -> children table (the routes are tested with the
// database in tree_route_test.cpp).
#include "data/tree.h"

#include <gtest/gtest.h>

#include <map>

namespace eq::data {
namespace {

using json::Json;

// Rows by parent id; the query's last argument is the parent.
struct FakeTable final {
    // Keyed by the dumped JSON of the parent value, which keeps text and number apart: the text 0
    // is stored under a key that includes its quotes, the number 1 under the bare key 1.
    std::map<std::string, std::vector<Json>> byParent;
    // The arguments of each call in the order they ran, so that tests can count the queries and
    // see what each was bound to.
    std::vector<std::vector<Json>> calls;

    TreeLevelQuery query() {
        // The function keeps a pointer to this table, so the table must stay alive and in place
        // while a tree is built.
        return [this](const std::vector<Json>& args) {
            calls.push_back(args);
            TreeLevel lv;
            const std::string key = args.empty() ? "" : args.back().dump();
            // The text "fail" as parent plays a failing query; the call has already been recorded
            // by then.
            if (key == "\"fail\"") {
                lv.error = "boom";
                return lv;
            }
            // A parent without an entry gives no rows and no error, which is how a leaf looks.
            if (auto it = byParent.find(key); it != byParent.end()) lv.rows = it->second;
            return lv;
        };
    }
};

TEST(BuildTree, ThreeLevelsKeyed) {
    FakeTable t;
    t.byParent["\"0\""] = {Json{{"id", 1}, {"name", "root"}}};
    t.byParent["1"] = {Json{{"id", 2}, {"name", "mid"}}, Json{{"id", 9}, {"haschildren", 0}}};
    t.byParent["2"] = {Json{{"id", 3}, {"name", "leaf"}}};
    Json map = {{"id", "0"}};
    TreeResult r = buildTree({"id", "id", false, 32}, map, t.query());
    ASSERT_FALSE(r.failure);
    EXPECT_EQ(r.rows, Json::parse(R"([{"id":1,"name":"root","children":[
        {"id":2,"name":"mid","children":[{"id":3,"name":"leaf","children":[]}]},
        {"id":9,"haschildren":0}]}])"));
    // Keyed form: the parameter named like idname receives the row's id, keeping its type.
    ASSERT_EQ(t.calls.size(), 4u);
    EXPECT_EQ(t.calls[1], std::vector<Json>{Json(1)});
    // buildTree writes into the caller's map as it goes: "0" at first, then 1, 2 and 3. Row 9 has
    // haschildren 0 and gets no query, so four calls were made and 3 is the value left behind.
    EXPECT_EQ(map["id"], 3);
}

TEST(BuildTree, EmptyTopAndChildErrors) {
    FakeTable t;
    Json map = {{"id", "none"}};
    TreeResult r = buildTree({"id", "id", false, 32}, map, t.query());
    EXPECT_FALSE(r.failure);
    EXPECT_EQ(r.rows, Json::array());

    // A query failing below the top does not fail the tree; that row gets null as its children.
    // The same error at the top, tried with map3, becomes the failure.
    t.byParent["\"0\""] = {Json{{"id", "fail"}}};
    Json map2 = {{"id", "0"}};
    r = buildTree({"id", "id", false, 32}, map2, t.query());
    ASSERT_FALSE(r.failure);
    EXPECT_EQ(r.rows, Json::parse(R"([{"id":"fail","children":null}])"));

    Json map3 = {{"id", "fail"}};
    r = buildTree({"id", "id", false, 32}, map3, t.query());
    EXPECT_EQ(r.failure, "boom");
}

TEST(BuildTree, PositionalReplacesLastValue) {
    FakeTable t;
    t.byParent["\"0\""] = {Json{{"id", 1}}};
    // Only the last value changes: the top runs with "x" and "0", the child query with "x" and the
    // number 1.
    Json map = {{"params", Json::array({"x", "0"})}};
    TreeResult r = buildTree({"ignored", "id", true, 32}, map, t.query());
    ASSERT_FALSE(r.failure);
    EXPECT_EQ(r.rows, Json::parse(R"([{"id":1,"children":[]}])"));
    ASSERT_EQ(t.calls.size(), 2u);
    EXPECT_EQ(t.calls[1], (std::vector<Json>{"x", 1}));
}

// Each failure must come with an empty array as rows, never a partly built tree. In the depth case
// the chain 0, 1, 2, 3 meets a limit of 2. In the empty params case the table would answer a call
// without arguments, so only buildTree's own check can refuse it.
TEST(BuildTree, FailuresEndTheTree) {
    struct Case {
        const char* what;
        std::map<std::string, std::vector<Json>> rows;
        bool positional;
        Json map;
        std::int64_t maxDepth;
        const char* failure;
    } cases[] = {
        {"cycle",
         {{"\"0\"", {Json{{"id", 1}}}}, {"1", {Json{{"id", 2}}}}, {"2", {Json{{"id", 1}}}}},
         false,
         Json{{"id", "0"}},
         32,
         kTreeCycle},
        {"self loop",
         {{"\"0\"", {Json{{"id", 1}}}}, {"1", {Json{{"id", 1}}}}},
         false,
         Json{{"id", "0"}},
         32,
         kTreeCycle},
        {"row without id repeats its parent's query",
         {{"\"0\"", {Json{{"name", "x"}}}}},
         false,
         Json{{"id", "0"}},
         32,
         kTreeTooDeep},
        {"depth",
         {{"\"0\"", {Json{{"id", 1}}}}, {"1", {Json{{"id", 2}}}}, {"2", {Json{{"id", 3}}}}},
         false,
         Json{{"id", "0"}},
         2,
         kTreeTooDeep},
        {"haschildren null",
         {{"\"0\"", {Json{{"id", 1}, {"haschildren", nullptr}}}}},
         false,
         Json{{"id", "0"}},
         32,
         kTreeBadHasChildren},
        {"haschildren text",
         {{"\"0\"", {Json{{"id", 1}, {"haschildren", "1"}}}}},
         false,
         Json{{"id", "0"}},
         32,
         kTreeBadHasChildren},
        {"empty params",
         {{"", {Json{{"id", 1}}}}},
         true,
         Json{{"params", Json::array()}},
         32,
         kTreeNoParams},
    };
    // Not const, because buildTree changes the map it is given.
    for (auto& c : cases) {
        FakeTable t;
        t.byParent = c.rows;
        TreeResult r = buildTree({"id", "id", c.positional, c.maxDepth}, c.map, t.query());
        EXPECT_EQ(r.failure, std::optional<std::string>(c.failure)) << c.what;
        EXPECT_EQ(r.rows, Json::array()) << c.what;
    }
}

TEST(BuildTree, RowsExpandedAreBoundedOverTheWholeTree) {
    // Thirty levels of two rows, both children of both rows above: no cycle, depth 30, and
    // 2^31 - 2 rows to expand without the bound.
    FakeTable t;
    t.byParent["\"0\""] = {Json{{"id", 101}}, Json{{"id", 102}}};
    // Levels 1 to 29 get children, so level 30 (ids 3001 and 3002) holds the leaves. Depth 30
    // stays under the limit of 32, which leaves the bound on rows as the one thing that can end
    // the build.
    for (int level = 1; level < 30; ++level) {
        const std::vector<Json> next = {Json{{"id", 100 * (level + 1) + 1}},
                                        Json{{"id", 100 * (level + 1) + 2}}};
        t.byParent[std::to_string(100 * level + 1)] = next;
        t.byParent[std::to_string(100 * level + 2)] = next;
    }
    Json map = {{"id", "0"}};
    TreeSpec spec{"id", "id", false, 32};
    spec.maxNodes = 1000;
    const TreeResult r = buildTree(spec, map, t.query());
    EXPECT_EQ(r.failure, std::optional<std::string>(kTreeTooLarge));
    EXPECT_EQ(r.rows, Json::array());
    EXPECT_EQ(t.calls.size(), 1u + 1000u);  // the top level, then one query per row expanded
}

}  // namespace
}  // namespace eq::data
