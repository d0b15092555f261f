// Reads of the real eqserver on the demo database that once lost or mislabelled their answer:
// a read failing after its first rows, reads after their table changed, pages at the ends of
// the 64-bit range, and one report day written four ways.
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>

#include "app/process.h"
#include "support/test_db.h"

namespace eq::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// Runs the real service against a test database and compares whole JSON answers, so that a wrong
// code, total or column type shows up as well as wrong rows. The fixture adds named statements and
// a four-row table to the demo data, starts the child and logs in; each test then sends its
// request body with that token. Tests may change tables while the service keeps running, which is
// how stale column information would be noticed.
class Reads : public ::testing::Test {
protected:
    void SetUp() override {
        // With minId 0, rp_late yields ids 1 and 2 as they are; at id 3 the subquery selects every
        // id above 0, four rows where one is allowed, so the error arises in the middle of the
        // result. The table rp_shape is left out here because its test creates and alters it.
        db_.exec(
            "INSERT INTO apisql (sqlname, sqlstr, params, ENABLE) VALUES "
            "('rp_late', 'SELECT id, IF(id < 3, id, (SELECT id FROM rp_rows WHERE id > ?)) AS v "
            "FROM rp_rows', 'minId', 1), "
            "('rp_shape', 'SELECT * FROM rp_shape WHERE 1 = ?', 'one', 1), "
            "('rp_rows', 'SELECT id FROM rp_rows WHERE id >= ?', 'minId', 1); "
            "CREATE TABLE rp_rows (id INT PRIMARY KEY); "
            "INSERT INTO rp_rows VALUES (1), (2), (3), (4)");
        port_ = freePort();
        folder_.writeForDatabase(db_, port_);
        ASSERT_TRUE(startService(child_, folder_, port_));
        token_ = loginAdmin(port_);
        ASSERT_FALSE(token_.empty());
    }
    void TearDown() override { stopService(child_); }

    // Failures become values instead of exceptions: no answer gives a plain string, and unparsable
    // text a discarded value, so the caller's comparison fails and the test goes on.
    ordered_json read(const ordered_json& body) {
        const auto r = postJson(port_, "/authdata/GetDataByName", body.dump(), token_);
        if (!r) return "no answer";
        return ordered_json::parse(r->body, nullptr, false);
    }

    // Members are destroyed in reverse order, so the child goes before the folder it runs in and
    // the database it reads.
    TestDatabase db_{"t_app_reads", {"db/demo.sql"}};
    ServiceFolder folder_;
    int port_ = 0;
    std::unique_ptr<Child> child_;
    std::string token_;
};

ordered_json failed(const char* text) {
    return {{"code", 200}, {"msg", "fail"}, {"data", text}};
}

TEST_F(Reads, AFailureAfterTheFirstRowsAnswersTheDatabaseError) {
    // Every return form must give the same error object, including xlsx, where a file would
    // otherwise be the answer; no form may pass off the first two rows as a complete result.
    for (const char* form : {"map", "list", "listlist", "xlsx"}) {
        SCOPED_TRACE(form);
        EXPECT_EQ(read({{"name", "rp_late"},
                        {"returntype", form},
                        {"pagecount", 10},
                        {"parammaps", {{"minId", 0}}}}),
                  failed("Error 1242: Subquery returns more than 1 row"));
    }
}

TEST_F(Reads, AReadAfterItsTableChangedAnswersTheCurrentColumns) {
    const auto page = [](const char* key, const ordered_json& list) {
        return ordered_json{{"code", 200},
                            {"msg", "ok"},
                            {"data",
                             {{key, list},
                              {"total", 1},
                              {"code", 0},
                              {"message", "ok"},
                              {"pages", 1},
                              {"pageNum", 1},
                              {"pageSize", 10}}}};
    };
    // The columns of a JSON row come in name order.
    struct Step final {
        const char* change;
        // The same data in both forms: map holds one object per row with every value as text,
        // lists one array per column in which INT values stay numbers.
        ordered_json map, lists;
    };
    // Each step builds on the table the previous one left. The last turns c from INT to
    // VARCHAR(5), so its list value changes from 7 to "7", while the row form shows "7" both
    // times.
    const Step steps[] = {
        {"CREATE TABLE rp_shape (bee INT, c VARCHAR(10)); INSERT INTO rp_shape VALUES (10, 'one')",
         {{{"bee", "10"}, {"c", "one"}}},
         {{"bee", {10}}, {"c", {"one"}}}},
        {"DROP TABLE rp_shape; CREATE TABLE rp_shape (a INT, b VARCHAR(10)); "
         "INSERT INTO rp_shape VALUES (10, 'one')",
         {{{"a", "10"}, {"b", "one"}}},
         {{"a", {10}}, {"b", {"one"}}}},
        {"ALTER TABLE rp_shape ADD COLUMN c INT DEFAULT 7",
         {{{"a", "10"}, {"b", "one"}, {"c", "7"}}},
         {{"a", {10}}, {"b", {"one"}}, {"c", {7}}}},
        {"ALTER TABLE rp_shape RENAME COLUMN a TO z, MODIFY c VARCHAR(5)",
         {{{"b", "one"}, {"c", "7"}, {"z", "10"}}},
         {{"b", {"one"}}, {"c", {"7"}}, {"z", {10}}}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.change);
        db_.exec(s.change);
        // The first round reads right after the change, the later ones repeat the read with the
        // table unchanged; all must agree.
        for (int round = 0; round < 3; ++round) {
            EXPECT_EQ(read({{"name", "rp_shape"}, {"pagecount", 10}, {"params", {1}}}),
                      page("list", s.map));
            EXPECT_EQ(read({{"name", "rp_shape"},
                            {"returntype", "list"},
                            {"pagecount", 10},
                            {"params", {1}}}),
                      page("lists", s.lists));
        }
    }
}

TEST_F(Reads, PagesAtTheEndsOfTheRangeAreEmpty) {
    // Adding to this value or multiplying it overflows a signed 64-bit integer, so a row position
    // worked out from page number and size must cope with that.
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    struct Case final {
        const char* form;
        const char* key;
        ordered_json empty;
    };
    const Case cases[] = {
        {"map", "list", ordered_json::array()},
        {"list", "lists", ordered_json::object()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.form);
        // All four rows match minId 1, so total stays 4 and fits one page of that size, although
        // the requested page lies far beyond it and is empty.
        EXPECT_EQ(read({{"name", "rp_rows"},
                        {"returntype", c.form},
                        {"offset", kMax},
                        {"pagecount", kMax},
                        {"parammaps", {{"minId", "1"}}}}),
                  (ordered_json{{"code", 200},
                                {"msg", "ok"},
                                {"data",
                                 {{c.key, c.empty},
                                  {"total", 4},
                                  {"code", 0},
                                  {"message", "ok"},
                                  {"pages", 1},
                                  {"pageNum", kMax},
                                  {"pageSize", kMax}}}}));
    }
}

TEST_F(Reads, OneReportDayWrittenFourWaysIsOneWorkbook) {
    fs::create_directory(folder_.path() / "uploads");
    for (const char* date : {"2026-12-01", "2026-12-1", "2026/12/01", "20261201"}) {
        SCOPED_TRACE(date);
        const ordered_json body = {{"name", "DownloadMailReportJY"}, {"date", date}};
        const auto r = postJson(port_, "/authdata/downloadmailreport", body.dump(), token_);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200);
        // An xlsx file is a ZIP archive, which begins with these two letters; a JSON error would
        // begin with a brace.
        EXPECT_EQ(r->body.substr(0, 2), "PK");  // a workbook
    }
    std::set<std::string> files;
    for (const auto& e : fs::directory_iterator(folder_.path() / "uploads/Downloadmailreport"))
        files.insert(e.path().filename().string());
    // Comparing the full set shows both that the four spellings share one file and that its name
    // uses the dashed, zero-padded form.
    EXPECT_EQ(files, std::set<std::string>{"2026-12-01集团设备指标.xlsx"});
}

}  // namespace
}  // namespace eq::test
