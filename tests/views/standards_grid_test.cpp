// The standard grids and the department lookup through the /data routes.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "charts_env.h"

namespace eq::views::test {
namespace {

using json::Json;

// Pasture columns in the order of "group by name": 蚌埠牧场 (3), 青杉溪谷 (2), 马鞍山牧场 (1).
const Json kLabels = Json::array({{{"id", "3"}, {"label", "蚌埠牧场"}, {"property", "m1"}},
                                  {{"id", "2"}, {"label", "青杉溪谷"}, {"property", "m2"}},
                                  {{"id", "1"}, {"label", "马鞍山牧场"}, {"property", "m3"}}});

// One expected row of the equipment grid. The cells m1 to m3 belong to the columns of kLabels
// through its property values, and pastureId1 to pastureId3 repeat the ids of those columns in the
// same order: 3, 2, 1. A change in the order of kLabels has to be made here and in partRow too.
Json eqRow(const char* dept, const char* cls, const char* use, const char* type, const char* m1,
           const char* m2, const char* m3) {
    return {{"deptName", dept}, {"eqClassId", cls},  {"m1", m1},          {"m2", m2},
            {"m3", m3},         {"pastureId1", "3"}, {"pastureId2", "2"}, {"pastureId3", "1"},
            {"typeName", type}, {"use", use}};
}

// The spare-part row shares the pasture columns with eqRow but is identified by its part class
// alone, with no department, type or use.
Json partRow(const char* cls, const char* name, const char* m1, const char* m2, const char* m3) {
    return {{"m1", m1},         {"m2", m2},          {"m3", m3},          {"partClassId", cls},
            {"partName", name}, {"pastureId1", "3"}, {"pastureId2", "2"}, {"pastureId3", "1"}};
}

// The grid as answered; pages and pageNum only for a page size above 0.
Json grid(const Json& rows, std::int64_t total, std::int64_t pageSize, std::int64_t pages = -1,
          std::int64_t pageNum = -1) {
    // The list holds two elements: the column labels first, then the array of rows. The labels are
    // there even when the page has no rows.
    Json g = {{"code", 0}, {"list", Json::array({kLabels, rows})}, {"message", "ok"}};
    // With a page size of 0 or below, pages and pageNum are left out of the object altogether, so
    // the -1 defaults never reach an expected answer.
    if (pageSize > 0) {
        g["pageNum"] = pageNum;
        g["pageSize"] = pageSize;
        g["pages"] = pages;
    } else {
        g["pageSize"] = pageSize;
    }
    g["total"] = total;
    return g;
}

// The two ends of the 64-bit range serve as page numbers and page size, where multiplying one by
// the other would overflow.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// These rows stand in the order the grid answers them, class 2 before class 1. Two of them share
// class 2 and differ by department, so a row stands for a department and a class together. In
// kMilk1 the 4 belongs to pasture 3 and the 6 to pasture 1.
const Json kMilk2 = eqRow("挤奶厅", "2", "挤奶", "饲喂设备", "1", "", "");
const Json kFeed2 = eqRow("饲喂组", "2", "饲喂", "饲喂设备", "", "2", "");
const Json kMilk1 = eqRow("挤奶厅", "1", "挤奶", "挤奶设备", "4", "", "6");

// The body is posted as it stands; data is the bare grid, which run() wraps in the envelope before
// comparing.
struct GridCase {
    const char* what;
    Json body;
    Json data;
};

// Every case expects status 200, those with a failing page query included, because such a failure
// shows only in the grid itself. The checks do not stop the loop, and the text in what tells which
// case failed.
void run(const char* path, const std::vector<GridCase>& cases) {
    for (const auto& c : cases) {
        const Reply r = E().post(path, c.body);
        EXPECT_EQ(r.status, 200) << c.what;
        EXPECT_EQ(r.contentType, eq::test::kJson) << c.what;
        EXPECT_EQ(r.body, envelope(c.data)) << c.what;
    }
}

TEST(StandardGrids, EquipmentPagesAndCells) {
    E().resetStandards();
    // offset is a page number that starts at 1: page 2 of size 2 skips two of the three rows,
    // leaves kMilk1 and gives 2 pages. At size 1 the total is the number of rows on the page, so
    // it is 1 although three rows exist. Offset 0 with size 10 would start at row -10, so the page
    // is empty while the count still gives 3. For kMin the expected pageNum is a division that
    // truncates toward zero, -922337203685477580.
    run("/data/Equipment",
        {
            {"first page of ten: every row, cells by column label",
             {{"offset", 1}, {"pagecount", 10}},
             grid({kMilk2, kFeed2, kMilk1}, 3, 10, 1, 1)},
            {"second page of two: counted total",
             {{"offset", 2}, {"pagecount", 2}},
             grid(Json::array({kMilk1}), 3, 2, 2, 2)},
            {"page size 1: no count, the page's own rows",
             {{"offset", 2}, {"pagecount", 1}},
             grid(Json::array({kFeed2}), 1, 1, 1, 2)},
            {"page size 0: empty page, no pages and pageNum",
             {{"offset", 1}, {"pagecount", 0}},
             grid(Json::array(), 0, 0)},
            {"negative page size: the page query fails",
             {{"offset", 1}, {"pagecount", -1}},
             grid(Json::array(), 0, -1)},
            {"offset 0: a negative row offset fails the page, the count still runs",
             {{"offset", 0}, {"pagecount", 10}},
             grid(Json::array(), 3, 10, 1, 0)},
            {"the largest page of the largest size: past the end, nothing overflows",
             {{"offset", kMax}, {"pagecount", kMax}},
             grid(Json::array(), 3, kMax, 1, kMax)},
            {"the largest page of two rows",
             {{"offset", kMax}, {"pagecount", 2}},
             grid(Json::array(), 3, 2, 2, kMax)},
            {"the smallest page: a negative row offset, its page number as computed",
             {{"offset", kMin}, {"pagecount", 10}},
             grid(Json::array(), 3, 10, 1, kMin / 10)},
            {"filters as texts, numbers as their text",
             {{"deptName", "挤奶厅"}, {"eqClassId", 1}, {"offset", "1"}, {"pagecount", "10"}},
             grid(Json::array({kMilk1}), 1, 10, 1, 1)},
            {"department filter alone",
             {{"deptName", "饲喂组"}, {"offset", 1}, {"pagecount", 10}},
             grid(Json::array({kFeed2}), 1, 10, 1, 1)},
        });
}

TEST(StandardGrids, PartPagesAndCells) {
    E().resetStandards();
    // Class 8 has its amount in the column of pasture 1, class 7 in those of pastures 3 and 2.
    // Amounts are expected as texts with two decimals, unlike the whole numbers of the equipment
    // grid.
    const Json class8 = partRow("8", "液压配件", "", "", "50.00");
    const Json class7 = partRow("7", "挤奶配件", "100.50", "200.00", "");
    // The paging rules are those of the equipment grid: the second page of one holds class 7 and
    // answers total 1, although there are two classes.
    run("/data/StandardPart",
        {
            {"every class",
             {{"offset", 1}, {"pagecount", 10}},
             grid({class8, class7}, 2, 10, 1, 1)},
            {"one class",
             {{"partClassId", "7"}, {"offset", 1}, {"pagecount", 10}},
             grid(Json::array({class7}), 1, 10, 1, 1)},
            {"page size 0", {{"offset", 1}, {"pagecount", 0}}, grid(Json::array(), 0, 0)},
            {"second page of one",
             {{"offset", 2}, {"pagecount", 1}},
             grid(Json::array({class7}), 1, 1, 1, 2)},
        });
}

TEST(StandardGrids, FailingStandardsQueryAnswersTheDatabaseText) {
    E().resetStandards();
    // Renaming the table makes the standards query fail inside the database. The name is put back
    // right after the reply and before the checks, since the other equipment test needs the table.
    E().db().exec("RENAME TABLE eqclass TO eqclass_away");
    const Reply r = E().post("/data/Equipment", Json{{"offset", 1}, {"pagecount", 10}});
    E().db().exec("RENAME TABLE eqclass_away TO eqclass");
    // The failure keeps status 200; the envelope carries the database's text as data and "fail" as
    // its message. The schema name comes from the connection, so the test is not tied to one
    // database.
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, envelope("Error 1146: Table '" + E().db().name() + ".eqclass' doesn't exist",
                               "fail"));
}

TEST(StandardGrids, PastureDepartment) {
    // Each id in the comma-separated list gives one element, in the order asked, and an unknown id
    // such as x is answered with enable 0 instead of being dropped. Pasture 3 gives 1 for one
    // department name and 0 for another, so both the pasture and the name have to match.
    struct Case {
        Json param;
        Json data;
    } cases[] = {
        {{{"ids", "3,x"}, {"deptName", "挤奶厅"}},
         Json::array({{{"enable", 1}, {"id", "3"}}, {{"enable", 0}, {"id", "x"}}})},
        // Disabled, deleted and pasture-level departments do not count.
        {{{"ids", "1,2,0"}, {"deptName", "挤奶厅"}},
         Json::array({{{"enable", 0}, {"id", "1"}},
                      {{"enable", 0}, {"id", "2"}},
                      {{"enable", 0}, {"id", "0"}}})},
        {{{"ids", ""}, {"deptName", "挤奶厅"}}, Json::array({{{"enable", 0}, {"id", ""}}})},
        {{{"ids", "3"}, {"deptName", "饲喂组"}}, Json::array({{{"enable", 0}, {"id", "3"}}})},
    };
    for (const auto& c : cases) {
        const Reply r = E().post("/data/PastureDepartment", Json{{"param", c.param}});
        EXPECT_EQ(r.body, envelope(c.data)) << c.param.dump();
    }
}

}  // namespace
}  // namespace eq::views::test
