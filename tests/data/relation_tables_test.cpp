// Which tables the relation update may write: the catalogue and the account table never, and
// only the RelationTables list when it is set. A refused update writes nothing anywhere.
#include <gtest/gtest.h>

#include "config/settings.h"
#include "harness.h"

namespace eq::data::test {
namespace {

using eq::test::TextTable;
using json::Json;

// Sets RelationTables for one test and puts the previous settings back.
class RelationTables : public ::testing::Test {
protected:
    void SetUp() override {
        H();  // the harness sets its settings once: before ours
        saved_ = config::settings();
        H().db().exec(
            "DELETE FROM dt_role_menu; INSERT INTO dt_role_menu VALUES (1,2),(2,3);"
            "DELETE FROM `2dt_pair`");
    }
    // The other tests of the program share these tables.
    void TearDown() override {
        config::setSettings(saved_);
        H().db().exec(
            "DELETE FROM `2dt_pair`; DELETE FROM dt_role_menu;"
            "INSERT INTO dt_role_menu VALUES (1,2),(1,3),(2,3)");
    }

    static void allow(std::vector<std::string> tables) {
        config::Settings s = config::settings();
        s.server.RelationTables = std::move(tables);
        config::setSettings(s);
    }
    static Json body(const std::string& table, const std::string& key, const std::string& value,
                     const Json& values) {
        return {{"name", table},
                {"dataname", key},
                {"datavalue", "1"},
                {"valuename", value},
                {"values", values}};
    }
    static TextTable guardedRows() {
        return H().db().query(
            "SELECT 'apisql', sqlname, sqlstr FROM apisql WHERE sqlname IN ('sqlname', 'x') "
            "UNION ALL SELECT 'user', username, password FROM `user` "
            "WHERE username IN ('username', 'x', 'mallory')");
    }
    static TextTable relationRows() {
        return H().db().query("SELECT role_id, menu_id FROM dt_role_menu ORDER BY 1, 2");
    }

private:
    config::Settings saved_;
};

Json exec(std::int64_t rows) {
    return Json{{"result", Json::object()}, {"LastInsertId", 0}, {"RowsAffected", rows}};
}

TEST_F(RelationTables, CatalogueAndAccountsAreNeverWritten) {
    struct Case {
        const char* table;
        const char* key;
        const char* value;
        const char* written;
    };
    // The forms that once planted a runnable statement and a working login, in every case.
    const Case cases[] = {
        {"apisql", "sqlname", "sqlstr", "SELECT LOAD_FILE('/etc/passwd')"},
        {"APISQL", "sqlname", "sqlstr", "SELECT 1"},
        {"ApiSql", "sqlname", "params", "x"},
        {"user", "username", "password", "pbkdf2_sha256$1$s$k"},
        {"USER", "username", "enable", "1"},
        {"User", "username", "password", "x"},
    };
    for (const std::vector<std::string>& allowed :
         {std::vector<std::string>{},
          std::vector<std::string>{"apisql", "user", "APISQL", "USER"}}) {
        allow(allowed);
        for (const auto& c : cases) {
            Json b = body(c.table, c.key, c.value, Json::array({c.written}));
            b["datavalue"] = c.key;
            EXPECT_EQ(H().postJson("/authdata/UpdateDataRelation", b).json(),
                      fail(std::string("表 ") + c.table + " 不允许修改"))
                << c.table << " with " << allowed.size() << " allowed";
        }
    }
    EXPECT_EQ(guardedRows(), TextTable{});
    // Quoted and schema-qualified spellings never pass the identifier check.
    for (const char* table : {"`apisql`", "t_data_endpoints.apisql", "\"user\"", "apisql "}) {
        EXPECT_EQ(H().postJson("/authdata/UpdateDataRelation",
                               body(table, "sqlname", "sqlstr", Json::array({"x"})))
                      .json(),
                  fail(std::string("name 不是合法的表名或列名: ") + table));
    }
    EXPECT_EQ(guardedRows(), TextTable{});
}

TEST_F(RelationTables, TheListIsTheOnlyTablesWritten) {
    allow({"2dt_pair", "dt_role_menu"});
    EXPECT_EQ(H().postJson("/authdata/UpdateDataRelation",
                           body("dt_role_menu", "role_id", "menu_id", Json::array({5})))
                  .json(),
              ok(exec(1)));
    EXPECT_EQ(relationRows(), (TextTable{{"1", "5"}, {"2", "3"}}));

    // Names are taken exactly as listed: another spelling, or a table not listed, is refused
    // before anything runs.
    allow({"2dt_pair"});
    for (const char* table : {"dt_role_menu", "DT_ROLE_MENU", "2DT_PAIR"}) {
        EXPECT_EQ(H().postJson("/authdata/UpdateDataRelation",
                               body(table, "role_id", "menu_id", Json::array({7})))
                      .json(),
                  fail(std::string("表 ") + table + " 不在 RelationTables 之列"))
            << table;
    }
    EXPECT_EQ(relationRows(), (TextTable{{"1", "5"}, {"2", "3"}}));
    EXPECT_EQ(H().postJson("/authdata/UpdateDataRelation",
                           body("2dt_pair", "1key", "9value", Json::array({8})))
                  .json(),
              ok(exec(0)));
    EXPECT_EQ(H().db().query("SELECT `1key`, `9value` FROM `2dt_pair`"), (TextTable{{"1", "8"}}));

    // Unset, every other plain identifier is written as before.
    allow({});
    EXPECT_EQ(H().postJson("/authdata/UpdateDataRelation",
                           body("dt_role_menu", "role_id", "menu_id", Json::array()))
                  .json(),
              ok(exec(1)));
    EXPECT_EQ(relationRows(), (TextTable{{"2", "3"}}));
}

}  // namespace
}  // namespace eq::data::test
