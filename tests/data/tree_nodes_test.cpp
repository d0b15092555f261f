// A parent/child table shaped as a graph whose children share their parents: shallow and free of
// cycles, yet its tree doubles with every level. The bound on rows expanded per request ends it.
#include <gtest/gtest.h>

#include <string>

#include "config/settings.h"
#include "data/tree.h"
#include "harness.h"

namespace eq::data::test {
namespace {

using json::Json;

// Levels 1..kLevels of two rows each (ids 10*level + 1 and + 2); both rows of a level are
// children of both rows of the level above, the first level of parent 0.
constexpr int kLevels = 3;

class TreeNodes : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string rows;
        for (int level = 1; level <= kLevels; ++level) {
            for (int j = 1; j <= 2; ++j) {
                const int id = 10 * level + j;
                if (level == 1) {
                    rows += "(" + std::to_string(id) + ",0),";
                } else {
                    for (int p = 1; p <= 2; ++p) {
                        rows += "(" + std::to_string(id) + "," +
                                std::to_string(10 * (level - 1) + p) + "),";
                    }
                }
            }
        }
        rows.pop_back();
        H().db().exec(
            "CREATE TABLE dt_dag (id INT NOT NULL, parent_id INT NOT NULL) ENGINE=InnoDB;"
            "INSERT INTO dt_dag VALUES " +
            rows +
            ";"
            "INSERT INTO apisql (sqlname, sqlstr, params, ENABLE) VALUES ('dt_dag_tree', "
            "'SELECT id FROM dt_dag WHERE parent_id = ? ORDER BY id', 'id', 1)");
    }
    void TearDown() override { config::setSettings(saved_); }

    Json ask(std::int64_t maxNodes) {
        config::Settings s = saved_;
        s.server.TreeMaxNodes = maxNodes;
        config::setSettings(s);
        return H()
            .postJson("/authdata/GetRecuDataByName",
                      {{"name", "dt_dag_tree"}, {"idname", "id"}, {"parammaps", {{"id", 0}}}})
            .json();
    }

    const config::Settings saved_ = config::settings();
};

// The full tree: every row of level 3 appears under each of the four paths that reach it.
Json fullTree() {
    Json level3 = Json::array();
    for (int id : {31, 32}) level3.push_back({{"id", id}, {"children", Json::array()}});
    Json level2 = Json::array();
    for (int id : {21, 22}) level2.push_back({{"id", id}, {"children", level3}});
    Json level1 = Json::array();
    for (int id : {11, 12}) level1.push_back({{"id", id}, {"children", level2}});
    return level1;
}

TEST_F(TreeNodes, RowsExpandedPerRequestAreBounded) {
    // 2 + 4 + 8 rows expanded, each running one child query.
    constexpr std::int64_t kExpanded = 14;
    struct Case final {
        const char* what;
        std::int64_t maxNodes;
        Json answer;
    };
    const Case cases[] = {
        {"exactly at the bound", kExpanded, ok(fullTree())},
        {"one row beyond it", kExpanded - 1, fail(kTreeTooLarge)},
        {"a bound of 1", 1, fail(kTreeTooLarge)},
        {"unset: the default", 0, ok(fullTree())},
    };
    for (const auto& c : cases) EXPECT_EQ(ask(c.maxNodes), c.answer) << c.what;
}

}  // namespace
}  // namespace eq::data::test
