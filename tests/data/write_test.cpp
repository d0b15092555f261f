// The write endpoints through the router; the database is checked afterwards.
#include <gtest/gtest.h>

#include "data/errmsg.h"
#include "harness.h"

namespace eq::data::test {
namespace {

using eq::test::TextTable;
using json::Json;

// The value a successful write answers with; "result" stays an empty object even after an insert.
Json exec(std::int64_t id, std::int64_t rows) {
    return Json{{"result", Json::object()}, {"LastInsertId", id}, {"RowsAffected", rows}};
}

// Each test starts from an empty dt_log whose next id is 1 and with no recorded pushes, so the
// expected ids and calls can be written as fixed values.
class Writes : public ::testing::Test {
protected:
    void SetUp() override {
        // DELETE alone keeps the table's counter, and ids would go on from where the previous test
        // stopped.
        H().db().exec("DELETE FROM dt_log; ALTER TABLE dt_log AUTO_INCREMENT = 1");
        // Reading the calls also clears them, so this drops whatever an earlier test left behind.
        H().hooks->calls();
    }
    TextTable log() { return H().db().query("SELECT id, name, who FROM dt_log ORDER BY id"); }
};

TEST_F(Writes, PostDataByNameBindsTheTokenUser) {
    EXPECT_EQ(H().postJson("/authdata/PostDataByName",
                           {{"name", "dt_log_add"},
                            {"parammaps", {{"name", "n1"}, {"jwt_username", "mallory"}}}})
                  .json(),
              ok(exec(1, 1)));
    // Without a token (group /thi) the user binds as the empty text.
    EXPECT_EQ(H().postJson("/thi/PostDataByName",
                           {{"name", "dt_log_add"}, {"params", {"n2", "bob"}}}, false)
                  .json(),
              ok(exec(2, 1)));
    EXPECT_EQ(H().postJson("/openapi/PostDataByName",
                           {{"name", "dt_log_add"}, {"parammaps", {{"name", "n3"}}}})
                  .json(),
              ok(exec(3, 1)));
    // The keyed call stores alice from the token although its body says mallory. Positional params
    // bind as sent, hence bob. The keyed call through /openapi stores the empty text, which is not
    // the same as NULL.
    EXPECT_EQ(log(), (TextTable{{"1", "n1", "alice"}, {"2", "n2", "bob"}, {"3", "n3", ""}}));
}

TEST_F(Writes, PostDataByNameFailures) {
    // Unknown, disabled and (open group) names without the suffix: nothing ran, so "fail".
    for (const auto& [path, name] : {std::pair{"/authdata/PostDataByName", "nosuch"},
                                     std::pair{"/authdata/PostDataByName", "dt_disabled"},
                                     std::pair{"/openapi/PostDataByName", "dt_log_noparams"}}) {
        EXPECT_EQ(H().postJson(path, {{"name", name}}).json(), fail("sql没有找到")) << name;
    }
    H().postJson("/authdata/PostDataByName",
                 {{"name", "dt_log_id"}, {"parammaps", {{"id", 5}, {"name", "a"}}}});
    // A duplicate key answers through the error catalogue.
    EXPECT_EQ(H().postJson("/authdata/PostDataByName",
                           {{"name", "dt_log_id"}, {"parammaps", {{"id", 5}, {"name", "b"}}}})
                  .json(),
              fail("Duplicate entry :PRIMARY'"));
    // The refused second insert left the first row as it was. The missing user is NULL here, since
    // dt_log_id stores none.
    EXPECT_EQ(log(), (TextTable{{"5", "a", std::nullopt}}));
}

TEST_F(Writes, PartsChargePushesOnlyAfterACommittedSuccess) {
    // The cases run in order on the same row 7 of dt_part, so each expected statue depends on the
    // cases before it: the third writes 2, and the last two expect to find that 2 unchanged.
    // Reordering them changes the expected values.
    struct Case {
        Json body;
        std::vector<EasCall> calls;
        const char* statue;  // dt_part.statue afterwards
    } cases[] = {
        {{{"name", "partsCharge"}, {"parammaps", {{"statue", 1}, {"id", 7}}}},
         {{5, "7", "1"}},
         "1"},
        {{{"name", "partsCharge"}, {"parammaps", {{"statue", "1"}, {"id", "7"}}}},
         {{5, "7", "1"}},
         "1"},
        {{{"name", "partsCharge"}, {"parammaps", {{"statue", 2}, {"id", 7}}}}, {}, "2"},
        // The statement fails (note too long for its column): no push.
        {{{"name", "partsCharge"}, {"parammaps", {{"statue", 1}, {"id", 7}, {"note", "toolong"}}}},
         {},
         "2"},
        {{{"name", "dt_log_add"}, {"parammaps", {{"statue", 1}, {"id", 7}}}}, {}, "2"},
    };
    for (const auto& c : cases) {
        H().postJson("/authdata/PostDataByName", c.body);
        // calls() hands over what was recorded since it was last read, so it must be read exactly
        // once per case. The id and the statue arrive as text whether the body held them as
        // numbers or as text.
        EXPECT_EQ(H().hooks->calls(), c.calls) << c.body.dump();
        EXPECT_EQ(H().db().scalar("SELECT statue FROM dt_part WHERE id = 7"), c.statue)
            << c.body.dump();
    }
}

TEST_F(Writes, PostDataByNameForm) {
    // The envelope of the form endpoint. Code 200 and success 1 stay the same on failure; a caller
    // can tell the outcome only from message and errorNo.
    auto eq = [](const char* message, const Json& results, int errorNo) {
        return Json{{"code", 200},
                    {"message", message},
                    {"results", results},
                    {"errorNo", errorNo},
                    {"success", 1}};
    };
    // The first "name" field both picks the statement and is the value bound to its name
    // parameter, so the row stores dt_log_form and neither x nor f1. The JwtUserName field gives
    // way to the token user, alice.
    EXPECT_EQ(H().postForm("/authdata/PostDataByNameForm",
                           "name=dt_log_form&name=x&JwtUserName=eve&name=f1")
                  .json(),
              eq("ok", exec(1, 1), 0));
    EXPECT_EQ(H().postForm("/authdata/PostDataByNameForm", "name=dt_log_noparams").json(),
              eq("ok", exec(2, 1), 0));
    EXPECT_EQ(H().postForm("/authdata/PostDataByNameForm", "name=nosuch").json(),
              eq("fail", "sql没有找到", 1));
    // Id 1 was taken by the first post. This endpoint answers with the database's own error text,
    // where the JSON endpoint gives the shorter catalogue text for a duplicate.
    EXPECT_EQ(H().postForm("/authdata/PostDataByNameForm", "name=dt_log_id&id=1&name=z").json(),
              eq("fail", "Error 1062: Duplicate entry '1' for key 'PRIMARY'", 1));
    EXPECT_EQ(log(), (TextTable{{"1", "dt_log_form", "alice"}, {"2", "fixed", std::nullopt}}));
}

TEST_F(Writes, BatchWhoseSecondStatementFails) {
    // The elements run independently: a failure neither undoes the ones before nor stops the ones
    // after. Results are keyed by statement name, so these four elements give three entries. A
    // failed entry echoes its params as text, the number 1 as "1".
    Json body = {{"array",
                  {{{"name", "dt_log_id"}, {"parammaps", {{"id", 1}, {"name", "first"}}}},
                   {{"name", "dt_log_id"}, {"params", {1, "second"}}},
                   {{"name", "nosuch"}},
                   {{"name", "dt_log_add"}, {"parammaps", {{"name", "third"}}}}}}};
    // The second element replaces the first's result under the same name.
    EXPECT_EQ(H().postJson("/authdata/PostDataByNames", body).json(), ok(Json::parse(R"({
        "dt_log_id":{"code":500,"message":"Error 1062: Duplicate entry '1' for key 'PRIMARY'",
                     "msg":"fail","param":["1","second"]},
        "nosuch":{"code":500,"message":"sql没有找到","param":""},
        "dt_log_add":{"code":200,"message":"success","msg":"ok"}})")));
    // The row "first" is stored even though its result no longer shows in the answer. Inserting id
    // 1 explicitly moved the table's counter on, so "third" gets id 2.
    EXPECT_EQ(log(), (TextTable{{"1", "first", std::nullopt}, {"2", "third", "alice"}}));
}

// One bad meter refuses the whole list: E1 comes before W1 and is valid, yet nothing of it may be
// stored.
TEST(ThirdParty, MeterReadingsAllOrNone) {
    H().db().exec("DELETE FROM dt_reading");
    auto readings = [] {
        return H().db().query("SELECT meterNumber, value, note FROM dt_reading ORDER BY id");
    };
    // The table is not emptied between cases, so the case that stores rows has to stay last. In it
    // the element that is no object is skipped without failing the list, and a null value and a
    // missing note are both stored as NULL.
    struct Case {
        const char* what;
        Json body;
        Json answer;
        TextTable stored;
    } cases[] = {
        {"second meter is a water meter",
         {{"name", "dt_reading_add"},
          {"list",
           {{{"meterNumber", "E1"}, {"value", 1.5}},
            {{"meterNumber", "W1"}, {"value", 2}},
            {{"meterNumber", "E2"}, {"value", 3}}}}},
         fail("电表不存在  W1"),
         {}},
        {"deleted meter, number as JSON number: no number after the blanks",
         {{"name", "dt_reading_add"}, {"list", {{{"meterNumber", 9}, {"value", 1}}}}},
         fail("电表不存在  "),
         {}},
        {"unknown statement",
         {{"name", "nosuch"}, {"list", Json::array()}},
         fail("调用接口不存在"),
         {}},
        {"name not a text", {{"name", 5}}, fail("调用接口不存在"), {}},
        {"empty list", {{"name", "dt_reading_add"}, {"list", Json::array()}}, ok("ok"), {}},
        {"all good, typed binding (number, text, null, missing)",
         {{"name", "dt_reading_add"},
          {"list",
           {{{"meterNumber", "E1"}, {"value", 1.25}, {"note", "n"}},
            "not an object",
            {{"meterNumber", "E2"}, {"value", nullptr}}}}},
         ok("ok"),
         {{"E1", "1.25", "n"}, {"E2", std::nullopt, std::nullopt}}},
    };
    for (const auto& c : cases) {
        const Reply r = H().postJson("/authdata/PostThirdPartyData", c.body);
        EXPECT_EQ(r.json(), c.answer) << c.what;
        EXPECT_EQ(r.contentType, eq::test::kJson) << c.what;
        EXPECT_EQ(readings(), c.stored) << c.what;
    }
    // A body that is an array instead of an object must be answered as a failure too.
    EXPECT_EQ(H().post("/authdata/PostThirdPartyData", "[1,2]", H().token()).json()["msg"], "fail");
}

TEST(Relation, ReplaceEmptyBadIdentifierAndFailure) {
    auto rows = [] {
        return H().db().query(
            "SELECT role_id, menu_id FROM dt_role_menu ORDER BY role_id, menu_id");
    };
    // A null argument leaves "values" out of the body altogether, which keeps a missing list apart
    // from an empty one.
    auto body = [](Json values) {
        Json b = {{"name", "dt_role_menu"},
                  {"dataname", "role_id"},
                  {"datavalue", 1},
                  {"valuename", "menu_id"}};
        if (!values.is_null()) b["values"] = values;
        return b;
    };
    // Role 2 has a row of its own to show that replacing the set of role 1 leaves other keys
    // alone.
    H().db().exec("DELETE FROM dt_role_menu; INSERT INTO dt_role_menu VALUES (1,2),(1,3),(2,3)");

    // [1, 2] on a key that had 2 and 3: inserts 1, keeps 2, deletes 3.
    EXPECT_EQ(H().postJson("/authdata/UpdateDataRelation", body({1, "2"})).json(), ok(exec(0, 1)));
    // The text "2" matched the stored number 2, so that row was kept and not inserted twice.
    EXPECT_EQ(rows(), (TextTable{{"1", "1"}, {"1", "2"}, {"2", "3"}}));

    // A failing insert (a value that is no number) rolls back the whole set.
    EXPECT_EQ(H().postJson("/authdata/UpdateDataRelation", body({4, "x"})).json()["msg"], "fail");
    EXPECT_EQ(rows(), (TextTable{{"1", "1"}, {"1", "2"}, {"2", "3"}}));

    // Bad identifiers are refused before anything runs.
    for (const char* field : {"name", "dataname", "valuename"}) {
        // A blank, a backtick, a quote and the empty text. Identifiers cannot be bound as
        // parameters, so they have to be checked before they become part of the statement.
        for (const char* bad : {"dt role", "dt`x", "menu_id'", ""}) {
            Json b = body(Json::array());
            b[field] = bad;
            Reply r = H().postJson("/authdata/UpdateDataRelation", b);
            EXPECT_EQ(r.json(), fail(std::string(field) + " 不是合法的表名或列名: " + bad));
        }
    }
    // Each of the twelve refused requests carried an empty list, which would have deleted the rows
    // of role 1 had it run.
    EXPECT_EQ(rows(), (TextTable{{"1", "1"}, {"1", "2"}, {"2", "3"}}));

    // [] and a missing "values" delete every row of the key.
    EXPECT_EQ(H().postJson("/authdata/UpdateDataRelation", body(Json::array())).json(),
              ok(exec(0, 2)));
    EXPECT_EQ(rows(), (TextTable{{"2", "3"}}));
    // A second row for role 2 makes the count of 2 show that the whole key is cleared, here with
    // the key sent as text.
    H().db().exec("INSERT INTO dt_role_menu VALUES (2,4)");
    Json noValues = body(nullptr);
    noValues["datavalue"] = "2";
    EXPECT_EQ(H().postJson("/authdata/UpdateDataRelation", noValues).json(), ok(exec(0, 2)));
    EXPECT_EQ(rows(), TextTable{});

    // Names may start with a digit; they are quoted.
    const Json digitFirst = {{"name", "2dt_pair"},
                             {"dataname", "1key"},
                             {"datavalue", 7},
                             {"valuename", "9value"},
                             {"values", {5, 6}}};
    // Two rows are inserted and the answer still says 0: RowsAffected counts the deleted rows, as
    // in the replacement above, where one insert and one delete gave 1.
    EXPECT_EQ(H().postJson("/authdata/UpdateDataRelation", digitFirst).json(), ok(exec(0, 0)));
    EXPECT_EQ(H().db().query("SELECT `1key`, `9value` FROM `2dt_pair` ORDER BY 2"),
              (TextTable{{"7", "5"}, {"7", "6"}}));

    // A refused name is echoed cut to 64 characters.
    Json huge = body(Json::array());
    // The "-" comes after 100000 letters, far behind the cut, so the echo shows only the first 64
    // of them.
    huge["name"] = std::string(100000, 'x') + "-";
    EXPECT_EQ(H().postJson("/authdata/UpdateDataRelation", huge).json(),
              fail("name 不是合法的表名或列名: " + std::string(64, 'x')));
}

}  // namespace
}  // namespace eq::data::test
