// db/demo.sql loads on top of db/schema.sql and holds a working administrator account.
#include <gtest/gtest.h>

#include "auth/password.h"
#include "support/test_db.h"

namespace eq::test {
namespace {

TEST(DemoData, LoadsWithAdministratorRolesAndNamedSql) {
    TestDatabase db("t_app_demo", {"db/demo.sql"});
    const auto admin = db.query("SELECT username, password, enable FROM `user` WHERE id = 1");
    ASSERT_EQ(admin.size(), 1u);
    EXPECT_EQ(admin[0][0], "admin");
    EXPECT_EQ(admin[0][2], "1");
    EXPECT_TRUE(auth::verifyPassword("admin123", admin[0][1].value_or("")));
    EXPECT_FALSE(auth::verifyPassword("admin1234", admin[0][1].value_or("")));

    EXPECT_EQ(db.scalar("SELECT GROUP_CONCAT(r.name ORDER BY r.id) FROM `user` u JOIN user_role ur "
                        "ON u.id = ur.user_id JOIN role r ON r.id = ur.role_id WHERE r.enable > 0 "
                        "AND u.username = 'admin'"),
              "系统管理员,设备管理员");
    EXPECT_EQ(db.scalar("SELECT params FROM apisql WHERE sqlname = 'getEquipmentList'"),
              "pastureId");
    // Each named SQL row runs, with its parameters written in as 1. The EAS bills are found by
    // bill code and the demo has booked none: they need only run.
    for (const auto& row :
         db.query("SELECT sqlname, sqlstr FROM apisql WHERE sqlstr LIKE 'SELECT%'")) {
        std::string sql = row[1].value_or("");
        for (auto q = sql.find('?'); q != std::string::npos; q = sql.find('?'))
            sql.replace(q, 1, "1");
        const std::string name = row[0].value_or("");
        SCOPED_TRACE(name);
        const bool billByCode = name.rfind("syncEASP", 0) == 0;
        EXPECT_TRUE(billByCode || !db.query(sql).empty());
        if (billByCode) {
            EXPECT_NO_THROW(db.query(sql));
        }
    }
    const auto eq = db.query("SELECT sqlstr FROM apisql WHERE sqlname = 'getEquipmentList'");
    std::string sql = eq.at(0).at(0).value_or("");
    sql.replace(sql.find('?'), 1, "1");
    const auto rows = db.query(sql);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0][1], "MAS-HJ-001");
    EXPECT_EQ(rows[0][8], "2021-06-01");
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM pasture"), "3");
}

}  // namespace
}  // namespace eq::test
