// Editing a grid row of the standards through /data/updateAndInster: each kind and check, the
// pasture columns a param names, duplicates, bad class ids and a failing procedure.
#include <gtest/gtest.h>

#include "charts_env.h"

namespace eq::views::test {
namespace {

using eq::test::TextTable;
using json::Json;

// Sorting by department, class and pasture makes the result independent of insertion order, which
// matters because an update deletes rows and adds them again. The column use is quoted because USE
// is a reserved word in MySQL.
TextTable equipmentRows() {
    return E().db().query(
        "SELECT deapartmentName, `use`, eqClassId, pastureId, equipmentNumber, eqCode FROM "
        "equipment_standard ORDER BY deapartmentName, eqClassId, pastureId");
}

// Money is read back as text with two decimals, so an entered 12.5 is expected as "12.50".
TextTable partRows() {
    return E().db().query(
        "SELECT partClassId2, pastureId, standardMoney FROM part_standard ORDER BY partClassId2, "
        "pastureId");
}

// Must agree with what resetStandards() loads, in the order equipmentRows() returns it. Cases that
// expect no change compare against this table.
const TextTable kEquipmentStart = {{"挤奶厅", "挤奶", "1", "1", "6", "C1"},
                                   {"挤奶厅", "挤奶", "1", "3", "4", "C1"},
                                   {"挤奶厅", "挤奶", "2", "3", "1", "C3"},
                                   {"饲喂组", "饲喂", "2", "2", "2", "C2"}};
const TextTable kPartStart = {{"7", "2", "200.00"}, {"7", "3", "100.50"}, {"8", "1", "50.00"}};

// The outer envelope reports success in the three kinds of answer except for duplicates, which
// carry msg "fail" and a plain text as data. Errors are told apart by the msg inside data.
const std::string kOk = envelope(Json{{"msg", "ok"}});
const std::string kDuplicate = envelope("请不输入重复数据", "fail");
std::string editError(const std::string& text) {
    return envelope(Json{{"error", text}, {"msg", "error"}});
}

// Each case states the final content of both tables, so an edit of one kind that touched the other
// kind's table would show up.
struct Case {
    const char* what;
    Json body;
    std::string answer;
    TextTable equipment;
    TextTable parts;
};

// Resets the tables before each case, so cases do not build on one another and can be reordered or
// removed. The HTTP status is 200 even for duplicates and errors; the outcome is in the body.
void run(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        E().resetStandards();
        const Reply r = E().post("/data/updateAndInster", c.body);
        EXPECT_EQ(r.status, 200) << c.what;
        EXPECT_EQ(r.contentType, eq::test::kJson) << c.what;
        EXPECT_EQ(r.body, c.answer) << c.what;
        EXPECT_EQ(equipmentRows(), c.equipment) << c.what;
        EXPECT_EQ(partRows(), c.parts) << c.what;
    }
}

// The request body: name selects the kind of standard, check the operation, and param is the grid
// row with its numbered pastureId and m pairs.
Json edit(const char* name, const char* check, const Json& param) {
    return {{"name", name}, {"check", check}, {"param", param}};
}

// A grid row holds numbered pairs, pastureId1 with m1 and so on, and each pair stands for one
// pasture. In feedRow pair 1 gives pasture 3 the value 5, pair 3 gives pasture 1 the value 7, and
// pair 2 is left out of an insert because m2 is empty.
TEST(StandardsEdit, EquipmentStandards) {
    // The grid row as the page sends it, plus the kind's own fields.
    const Json feedRow = {{"deptName", "饲喂组"},
                          {"eqClassId", "1"},
                          {"use", "饲喂"},
                          {"typeName", "挤奶设备"},
                          {"eqCode", "C9"},
                          {"pastureId1", "3"},
                          {"m1", "5"},
                          {"pastureId2", "2"},
                          {"m2", ""},
                          {"pastureId3", "1"},
                          {"m3", "7"}};
    // An update first deletes the rows of the department and class, then adds the filled pairs.
    // With m1 empty and m3 "2", pasture 3 therefore disappears and pasture 1 changes from 6 to 2;
    // without an eqCode the new rows get an empty one. A delete ignores the values, so the pair
    // with an empty m1 still removes its row. In the failing case pasture 3 could be added but the
    // -1 for pasture 1 is refused, and the old quantities 6 and 4 must both be back afterwards.
    run({
        {"insert: one call per filled column",
         edit("equipment", "insert", feedRow),
         kOk,
         {{"挤奶厅", "挤奶", "1", "1", "6", "C1"},
          {"挤奶厅", "挤奶", "1", "3", "4", "C1"},
          {"挤奶厅", "挤奶", "2", "3", "1", "C3"},
          {"饲喂组", "饲喂", "1", "1", "7", "C9"},
          {"饲喂组", "饲喂", "1", "3", "5", "C9"},
          {"饲喂组", "饲喂", "2", "2", "2", "C2"}},
         kPartStart},
        {"insert of an existing department and class: the duplicate answer, nothing written",
         edit("equipment", "insert",
              {{"deptName", "挤奶厅"},
               {"eqClassId", 1},
               {"use", "x"},
               {"pastureId2", 2},
               {"m2", "9"}}),
         kDuplicate, kEquipmentStart, kPartStart},
        {"update with only the filled columns and no eqCode: columns 1 and 3 both re-added",
         edit("equipment", "update",
              {{"deptName", "挤奶厅"},
               {"eqClassId", "1"},
               {"use", "挤奶"},
               {"pastureId1", "3"},
               {"m1", "8"},
               {"pastureId3", "1"},
               {"m3", "9"}}),
         kOk,
         {{"挤奶厅", "挤奶", "1", "1", "9", ""},
          {"挤奶厅", "挤奶", "1", "3", "8", ""},
          {"挤奶厅", "挤奶", "2", "3", "1", "C3"},
          {"饲喂组", "饲喂", "2", "2", "2", "C2"}},
         kPartStart},
        {"update with an empty column: the class is deleted, only filled columns come back",
         edit("equipment", "update",
              {{"deptName", "挤奶厅"},
               {"eqClassId", "1"},
               {"use", "挤奶"},
               {"eqCode", "C1"},
               {"pastureId1", "3"},
               {"m1", ""},
               {"pastureId3", "1"},
               {"m3", "2"}}),
         kOk,
         {{"挤奶厅", "挤奶", "1", "1", "2", "C1"},
          {"挤奶厅", "挤奶", "2", "3", "1", "C3"},
          {"饲喂组", "饲喂", "2", "2", "2", "C2"}},
         kPartStart},
        {"delete: one deletion per column, empty values included",
         edit("equipment", "delete",
              {{"deptName", "挤奶厅"},
               {"eqClassId", "1"},
               {"pastureId1", "3"},
               {"m1", ""},
               {"pastureId2", "1"},
               {"m2", "6"}}),
         kOk,
         {{"挤奶厅", "挤奶", "2", "3", "1", "C3"}, {"饲喂组", "饲喂", "2", "2", "2", "C2"}},
         kPartStart},
        {"an unknown check changes nothing", edit("equipment", "replace", feedRow), kOk,
         kEquipmentStart, kPartStart},
        {"a class id that is not a whole number",
         edit("equipment", "update",
              {{"deptName", "挤奶厅"}, {"eqClassId", "1.5"}, {"pastureId1", "3"}, {"m1", "1"}}),
         editError("eqClassId 不是整数: \"1.5\""), kEquipmentStart, kPartStart},
        {"a missing class id, even with a part class id",
         edit("equipment", "delete", {{"deptName", "挤奶厅"}, {"partClassId", "7"}}),
         editError("eqClassId 不是整数: \"\""), kEquipmentStart, kPartStart},
        {"param that is not an object", edit("equipment", "insert", Json::array({1, 2})),
         editError("param 不是JSON对象"), kEquipmentStart, kPartStart},
        {"a failing procedure rolls the whole edit back, the deletion included",
         edit("equipment", "update",
              {{"deptName", "挤奶厅"},
               {"eqClassId", "1"},
               {"use", "挤奶"},
               {"pastureId1", "3"},
               {"m1", "3"},
               {"pastureId2", "1"},
               {"m2", "-1"}}),
         editError("Error 1644: 设备数量不能为负数"), kEquipmentStart, kPartStart},
    });
}

// Parts follow the same pattern with partClassId as their key and no department. Each kind insists
// on its own id: an eqClassId of 7 is not accepted here, just as a partClassId does not help an
// equipment edit.
TEST(StandardsEdit, PartStandards) {
    // Update and delete differ in reach. Updating class 7 with m2 empty removes the whole class
    // first, so the 200.00 of pasture 2 is lost and just pasture 3 returns with 300.00. Deleting
    // class 7 goes pair by pair: pasture 3 is removed, pasture 1 has no row to remove, and pasture
    // 2 stays because no pair names it. The refused amount of -5 leaves both rows of class 7 as
    // they were, so the deletion before it is undone too.
    run({
        {"insert of a new class",
         edit("partStandard", "insert",
              {{"partClassId", 9},
               {"partName", "新配件"},
               {"pastureId1", "3"},
               {"m1", "12.5"},
               {"pastureId2", "2"},
               {"m2", ""}}),
         kOk,
         kEquipmentStart,
         {{"7", "2", "200.00"}, {"7", "3", "100.50"}, {"8", "1", "50.00"}, {"9", "3", "12.50"}}},
        {"insert of an existing class: the duplicate answer",
         edit("partStandard", "insert", {{"partClassId", "8"}, {"pastureId1", "3"}, {"m1", "1"}}),
         kDuplicate, kEquipmentStart, kPartStart},
        {"update with six keys and m2 empty: only column 1 comes back",
         edit("partStandard", "update",
              {{"partClassId", "7"},
               {"partName", "挤奶配件"},
               {"pastureId1", "3"},
               {"m1", "300"},
               {"pastureId2", "2"},
               {"m2", ""}}),
         kOk,
         kEquipmentStart,
         {{"7", "3", "300.00"}, {"8", "1", "50.00"}}},
        {"update needs no eqClassId",
         edit("partStandard", "update", {{"partClassId", "8"}, {"pastureId1", "1"}, {"m1", "60"}}),
         kOk,
         kEquipmentStart,
         {{"7", "2", "200.00"}, {"7", "3", "100.50"}, {"8", "1", "60.00"}}},
        {"delete runs one deletion per column",
         edit("partStandard", "delete",
              {{"partClassId", "7"},
               {"partName", "挤奶配件"},
               {"pastureId1", "3"},
               {"m1", ""},
               {"pastureId3", "1"},
               {"m3", ""}}),
         kOk,
         kEquipmentStart,
         {{"7", "2", "200.00"}, {"8", "1", "50.00"}}},
        {"an eqClassId does not stand in for the part class id",
         edit("partStandard", "delete", {{"eqClassId", "7"}, {"pastureId1", "3"}}),
         editError("partClassId 不是整数: \"\""), kEquipmentStart, kPartStart},
        {"a failing procedure rolls back",
         edit("partStandard", "update", {{"partClassId", "7"}, {"pastureId1", "3"}, {"m1", "-5"}}),
         editError("Error 1644: 标准金额不能为负数"), kEquipmentStart, kPartStart},
    });
}

}  // namespace
}  // namespace eq::views::test
