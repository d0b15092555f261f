// The error catalogue against table err_msg.
#include "data/errmsg.h"

#include <gtest/gtest.h>

#include "harness.h"

namespace eq::data::test {
namespace {

std::string rowMsg(const std::string& err) {
    auto rows = H().db().query("SELECT msg FROM err_msg WHERE err = '" + err + "'");
    return rows.empty() ? "<none>" : rows[0][0].value_or("NULL");
}

TEST(ErrMsg, NewEditedChineseAndDuplicateKeyTexts) {
    H();  // handles set up
    const std::string text = "Error 9999: something new happened";
    EXPECT_EQ(geterrmsg(text), text);
    // The registration may still be running when geterrmsg returns, so each look at the table
    // waits first.
    waitForErrMsgRegistrations();
    EXPECT_EQ(rowMsg(text), text);
    EXPECT_EQ(geterrmsg(text), text);  // found now; still the same text
    waitForErrMsgRegistrations();
    EXPECT_EQ(H().db().scalar("SELECT COUNT(*) FROM err_msg WHERE err LIKE 'Error 9999%'"), "1");

    H().db().exec("UPDATE err_msg SET msg = '出了新问题' WHERE err = '" + text + "'");
    // An edited message counts from the next call on; a NULL message gives the empty text, not the
    // original error.
    EXPECT_EQ(geterrmsg(text), "出了新问题");
    H().db().exec("UPDATE err_msg SET msg = NULL WHERE err = '" + text + "'");
    EXPECT_EQ(geterrmsg(text), "");

    const std::string before = H().db().scalar("SELECT COUNT(*) FROM err_msg");
    // Chinese and empty texts are returned without being registered, which the unchanged row count
    // proves.
    EXPECT_EQ(geterrmsg("电表不存在"), "电表不存在");
    EXPECT_EQ(geterrmsg(""), "");
    waitForErrMsgRegistrations();
    EXPECT_EQ(H().db().scalar("SELECT COUNT(*) FROM err_msg"), before);

    // The prefix and the duplicate value drop out, so duplicates on one key share a single row
    // whatever value caused them.
    EXPECT_EQ(geterrmsg("Error 1062: Duplicate entry '7-x' for key 'uk_test'"),
              "Duplicate entry :uk_test'");
    waitForErrMsgRegistrations();
    EXPECT_EQ(rowMsg("Duplicate entry :uk_test\\'"), "Duplicate entry :uk_test'");
}

TEST(ErrMsg, LongTextsAreCutToTheColumn) {
    H();
    const std::string text = "Error 1: " + std::string(800, 'x');
    // 9 + 800 = 809 characters come back whole; only the stored key is cut.
    EXPECT_EQ(geterrmsg(text), text);
    waitForErrMsgRegistrations();
    EXPECT_EQ(H().db().scalar("SELECT CHAR_LENGTH(err) FROM err_msg WHERE err LIKE 'Error 1: xx%'"),
              std::to_string(kErrMsgMaxChars));
    H().db().exec("UPDATE err_msg SET msg = '太长' WHERE err LIKE 'Error 1: xx%'");
    // The lookup must cut the text as the registration did, or the long text would never find its
    // row.
    EXPECT_EQ(geterrmsg(text), "太长");
}

TEST(Partitions, RefusedCreatedAndFailingCreate) {
    using json::Json;
    const auto& server = eq::test::dbServer();
    const std::string dbName = "t_data_part_" + std::to_string(::getpid());
    // One stored value holds two statements; the single row counted in p1 below shows that both
    // ran.
    H().db().exec(
        "DELETE FROM sql_new; INSERT INTO sql_new(`sql`) VALUES "
        "('CREATE TABLE p1 (id INT);\nINSERT INTO p1 VALUES (1);\n')");
    auto body = [&](const std::string& name) {
        return Json{{"databaseName", name},
                    {"user", server.user},
                    {"passWord", server.password},
                    {"host", server.host},
                    {"port", server.port}};
    };
    // Refusals also answer code 200 and "ok", so only the data text tells the outcome.
    auto answer = [](const std::string& text) {
        return Json{{"code", 200}, {"msg", "ok"}, {"data", text}};
    };
    for (const char* bad : {"a-b", "a`b", ""}) {
        EXPECT_EQ(H().postJson("/authdata/Testpartitions", body(bad)).json(),
                  answer("失败：数据库名只能由字母、数字和下划线组成"));
    }
    EXPECT_EQ(H().postJson("/authdata/Testpartitions", body(dbName)).json(),
              answer("成功" + dbName));
    EXPECT_EQ(H().db().scalar("SELECT COUNT(*) FROM `" + dbName + "`.p1"), "1");
    // This database is separate from the harness's own, so the test drops it itself.
    H().db().exec("DROP DATABASE `" + dbName + "`");

    // A name the server refuses: the failure is reported, not "成功".
    const Json tooLong =
        H().postJson("/authdata/Testpartitions", body(std::string(70, 'a'))).json();
    // rfind from position 0 tests the prefix only, as the rest of the text may vary.
    EXPECT_EQ(tooLong["data"].get<std::string>().rfind("失败", 0), 0u) << tooLong.dump();
}

}  // namespace
}  // namespace eq::data::test
