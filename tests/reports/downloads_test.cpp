// POST /authdata/downloadmailreport over HTTP: each workbook name, the not-found answers, the
// file headers (content type, length, Last-Modified, ranges) and concurrent downloads.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "report_env.h"

namespace eq::reports {
namespace {

using testing::layoutOf;
using testing::readFile;
using testing::sheetNamesOf;

// Drives the download endpoint over HTTP and checks the answer, the file it leaves on disk and the
// cells inside the workbook. Many expected cells, such as "MY 2025-01-01", echo the parameters
// bound into their query, so a wrong binding shows up as a wrong text. The tests share one
// ReportEnv and its output folder, which one of them deletes, so each test first requests the
// workbooks it reads.
const char* const kXlsx = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

// The environment is static because gtest's suite set-up is, and it is built once for all tests
// here.
class Downloads : public ::testing::Test {
protected:
    static void SetUpTestSuite() { env_ = new testing::ReportEnv("eq_test_reports_downloads"); }
    static void TearDownTestSuite() {
        delete env_;
        env_ = nullptr;
    }
    static testing::ReportEnv* env_;
};
testing::ReportEnv* Downloads::env_ = nullptr;

void expectNotFound(const httplib::Result& r, const std::string& what) {
    // The result is false when no HTTP answer came at all. A failed ASSERT leaves only this
    // helper, and the calling test goes on.
    ASSERT_TRUE(r) << what;
    EXPECT_EQ(r->status, 404) << what;
    EXPECT_EQ(r->body, "404 page not found\n") << what;
    EXPECT_FALSE(r->has_header("Content-Disposition")) << what;
}

void expectWorkbook(const httplib::Result& r, const std::string& path) {
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(r->get_header_value("Content-Type"), kXlsx);
    EXPECT_EQ(r->get_header_value("Content-Length"), std::to_string(r->body.size()));
    EXPECT_FALSE(r->get_header_value("Last-Modified").empty());
    EXPECT_FALSE(r->has_header("Content-Disposition"));
    // Holds only while no later download has replaced the file, so call this right after the
    // request.
    EXPECT_EQ(r->body, readFile(path)) << path;  // the named file holds what was served
}

TEST_F(Downloads, GroupAndPastureWorkbooks) {
    auto r = env_->download(R"({"name":"DownloadMailReportJY","date":"2025-01-01"})");
    expectWorkbook(r, env_->base() + "uploads/Downloadmailreport/2025-01-01集团设备指标.xlsx");
    EXPECT_EQ(sheetNamesOf(r->body), std::vector<std::string>{"集团设备指标"});
    const auto g = layoutOf(r->body, "集团设备指标");
    // The year label is that of the day before: 2025-01-01 less 24 hours falls in 2024, while
    // 2025-03-01 below stays in 2025.
    EXPECT_EQ(g.cells.at("B1").text, "2024年");
    // The query still gets the requested day, not the one before it.
    EXPECT_EQ(g.cells.at("C4").text, "MY 2025-01-01");

    // pastureId as a number reads as its JSON text.
    r = env_->download(
        R"({"name":"DownloadMailReportMC","date":"2025-03-01","pastureId":1,"pastureName":"东区牧场"})");
    expectWorkbook(r, env_->base() + "uploads/Downloadmailreport/2025-03-01东区牧场设备指标.xlsx");
    const auto p = layoutOf(r->body, "东区牧场");
    EXPECT_EQ(p.cells.at("B1").text, "2025年");
    EXPECT_EQ(p.cells.at("C6").text, "BY 2025-03-01 1 11");
    EXPECT_EQ(p.cells.at("D20").text, "p1");
}

TEST_F(Downloads, EquipmentWorkbook) {
    auto r = env_->download(
        R"({"name":"DownloadEquipment","parammaps":{"month":"2025-03","pastureId":7}})");
    // The name carries neither month nor pasture, so each equipment download replaces the file of
    // the one before.
    expectWorkbook(r, env_->base() + "uploads/Downloadmailreport/设备指标.xlsx");
    EXPECT_EQ(sheetNamesOf(r->body),
              (std::vector<std::string>{"设备指标", "维修费", "水费", "电费", "柴油费", "水量",
                                        "电量", "柴油用量"}));
    const auto s = layoutOf(r->body, "设备指标");
    // The first sheet stacks the rows of the other sheets under its own, with the sheet's name in
    // column A: rows 3 to 5 are its own, 6 and 7 the repair costs, 8 to 12 one row for each of the
    // next five.
    const std::vector<std::pair<const char*, const char*>> cells = {
        {"A1", "设备指标"},   {"D1", "设备指标"},       {"J1", "单头牛指标"}, {"A2", "序号"},
        {"I2", "实际达成率"}, {"N2", "单头牛实际节约"}, {"A3", "设备指标"},   {"B3", "东区牧场"},
        {"C3", "全厂区"},     {"D3", "s1 2025-03 7"},   {"E3", "1234.5"},     {"I3", "r"},
        {"M3", "c4"},         {"A5", "设备指标"},       {"D5", "s3"},         {"A6", "维修费"},
        {"D6", "wx1"},        {"A7", "维修费"},         {"C7", "全厂区"},     {"A8", "水费"},
        {"D8", "water"},      {"A12", "电量"},          {"D12", "poweruse"}};
    for (const auto& [ref, text] : cells) {
        // Checked first because at() throws on a missing cell, which would end the test without
        // naming the cell.
        ASSERT_TRUE(s.cells.count(ref)) << ref;
        EXPECT_EQ(s.cells.at(ref).text, text) << ref;
        EXPECT_FALSE(s.cells.at(ref).number) << ref;  // every value a text cell
    }
    EXPECT_EQ(s.cells.count("N3"), 0u);  // a missing key: an empty cell
    // The last sheet, 柴油用量, has no rows, so the stack ends at row 12.
    EXPECT_EQ(s.cells.count("A13"), 0u);
    EXPECT_EQ(s.merges, (std::vector<std::string>{"A1:C1", "D1:I1", "J1:N1"}));
    const auto wx = layoutOf(r->body, "维修费");
    // On a single sheet column A is a running number, not the sheet's name as on the first.
    EXPECT_EQ(wx.cells.at("A3").text, "1");
    EXPECT_EQ(wx.cells.at("C4").text, "饲料车间");
    EXPECT_EQ(wx.cells.at("D4").text, "wx2");
    const auto oil = layoutOf(r->body, "柴油用量");
    // A query without rows still gives a sheet with its headers.
    EXPECT_EQ(oil.cells.at("N2").text, "单头牛实际节约");
    EXPECT_EQ(oil.cells.count("A3"), 0u);

    // Without parammaps every parameter binds NULL; all eight sheets are still there.
    r = env_->download(R"({"name":"DownloadEquipment"})");
    ASSERT_EQ(r->status, 200);
    // Both missing parameters, month and pasture, show as "none" in this query's text.
    EXPECT_EQ(layoutOf(r->body, "设备指标").cells.at("D3").text, "s1 none none");
    EXPECT_EQ(sheetNamesOf(r->body).size(), 8u);
}

// The export writes its workbook to the temporary directory and still answers 404, so the result
// is read from disk, not from the response.
TEST_F(Downloads, PurchaseExportAnswersNotFound) {
    const std::string out = std::filesystem::temp_directory_path() / "采购明细.xlsx";
    // A link planted at the output path is replaced, never followed.
    const std::string victim = env_->base() + "victim.txt";
    // The unnamed stream closes at the end of the statement, so the text is on disk before the
    // request runs.
    std::ofstream(victim) << "keep";
    // create_symlink throws if the path exists. remove accepts a missing file and, given a link,
    // deletes the link and not its target.
    std::filesystem::remove(out);
    std::filesystem::create_symlink(victim, out);
    expectNotFound(env_->download(R"({"name":"sssss"})"), "sssss");
    // Writing through the link would have overwritten this text.
    EXPECT_EQ(readFile(victim), "keep");
    EXPECT_FALSE(std::filesystem::is_symlink(out));
    const std::string bytes = readFile(out);
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(sheetNamesOf(bytes), (std::vector<std::string>{"Sheet1", "采购明细"}));
    const auto s = layoutOf(bytes, "采购明细");
    // Sheet1 comes first in the workbook, so the export has to make its own sheet the active one.
    EXPECT_EQ(s.activeSheet, "采购明细");
    const std::vector<std::pair<const char*, const char*>> cells = {
        {"A1", "备件品牌"},  {"K1", "入库时间"}, {"A2", "CG-001"}, {"B2", "只"},
        {"C2", "华北配件"},  {"D2", "38.5"},     {"E2", "10"},     {"F2", "8"},
        {"G2", "8"},         {"H2", "挤奶厅"},   {"I2", "张三"},   {"J2", "2021-07-15"},
        {"K2", "2021-07-20"}};
    for (const auto& [ref, text] : cells) {
        ASSERT_TRUE(s.cells.count(ref)) << ref;
        EXPECT_EQ(s.cells.at(ref).text, text) << ref;
    }
    EXPECT_EQ(s.cells.count("A3"), 0u);  // the other lines are not kept
    std::filesystem::remove(out);
}

TEST_F(Downloads, NotFoundAnswers) {
    // Names in the wrong case, unknown or missing; bodies that are not JSON; dates that are too
    // short, climb folders or hold a backslash or zero byte; and pasture names that are missing or
    // cannot serve as a file or sheet name, as Excel allows no square brackets there.
    const std::vector<std::string> bodies = {
        R"({"name":"downloadmailreportjy","date":"2025-01-01"})",
        R"({"name":"DownloadMailReportJy","date":"2025-01-01"})",
        R"({"name":"Unknown"})",
        R"({"date":"2025-01-01"})",
        "not json",
        "",
        R"({"name":"DownloadMailReportJY","date":"202"})",
        R"({"name":"DownloadMailReportJY","date":"../../etc"})",
        R"({"name":"DownloadMailReportJY","date":"2025\\01"})",
        R"({"name":"DownloadMailReportJY","date":"2025\u0000"})",
        R"({"name":"DownloadMailReportMC","date":"2025-01-01","pastureId":"1","pastureName":"../x"})",
        R"({"name":"DownloadMailReportMC","date":"2025-01-01","pastureId":"1","pastureName":"[]"})",
        R"({"name":"DownloadMailReportMC","date":"2025-01-01","pastureId":"1"})",
    };
    for (const auto& b : bodies) expectNotFound(env_->download(b), b);
    // Without a token the guard answers with its envelope; nothing is built.
    std::filesystem::remove_all(env_->base() + "uploads/Downloadmailreport");
    // Posted through the bare client, since download() would send the token along. The folder was
    // just removed, so its absence afterwards shows that no workbook was saved.
    auto r = env_->client().Post("/authdata/downloadmailreport", R"({"name":"DownloadEquipment"})",
                                 "application/json");
    ASSERT_TRUE(r);
    EXPECT_NE(r->get_header_value("Content-Type").find("application/json"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(env_->base() + "uploads/Downloadmailreport"));
}

TEST_F(Downloads, RangesAndConditions) {
    const std::string body = R"({"name":"DownloadMailReportJY","date":"2025-02-01"})";
    auto whole = env_->download(body);
    ASSERT_EQ(whole->status, 200);
    const std::string path =
        env_->base() + "uploads/Downloadmailreport/2025-02-01集团设备指标.xlsx";

    // Both ends of a byte range are inclusive, so 0-3 is four bytes, the signature that opens a
    // ZIP file and so an xlsx.
    auto part = env_->download(body, {{"Range", "bytes=0-3"}});
    ASSERT_TRUE(part);
    EXPECT_EQ(part->status, 206);
    EXPECT_EQ(part->body, "PK\x03\x04");
    // Only the part before the total size is compared, as the size depends on the workbook.
    EXPECT_EQ(part->get_header_value("Content-Range").substr(0, 10), "bytes 0-3/");
    EXPECT_EQ(part->body, readFile(path).substr(0, 4));

    auto beyond = env_->download(body, {{"Range", "bytes=99999999-"}});
    ASSERT_TRUE(beyond);
    EXPECT_EQ(beyond->status, 416);
    EXPECT_EQ(beyond->get_header_value("Content-Range").substr(0, 8), "bytes */");

    // If-Modified-Since is for GET and HEAD only: a POST download is always built and served.
    auto since = env_->download(body, {{"If-Modified-Since", "Fri, 01 Jan 2100 00:00:00 GMT"}});
    ASSERT_TRUE(since);
    EXPECT_EQ(since->status, 200);
    EXPECT_FALSE(since->body.empty());
}

// Each thread asks for a month of its own, m0 to m5, yet all are saved under one file name. An
// answer read back from a file that another request had replaced would carry the wrong month.
TEST_F(Downloads, ConcurrentDownloadsServeTheirOwnWorkbook) {
    constexpr int kThreads = 6;
    // Sized before the threads start and never resized. Each thread writes only its own elements
    // (thread 2 in round 1 writes index 7), so no lock is needed.
    std::vector<std::string> served(kThreads * 3);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round) {
                auto r = env_->download(R"({"name":"DownloadEquipment","parammaps":{"month":"m)" +
                                        std::to_string(t) + R"("}})");
                // A failed request leaves its element empty, which the loop after the joins
                // reports.
                if (r && r->status == 200)
                    served[static_cast<std::size_t>(t * 3 + round)] = r->body;
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) {
        for (int round = 0; round < 3; ++round) {
            const std::string& bytes = served[static_cast<std::size_t>(t * 3 + round)];
            ASSERT_FALSE(bytes.empty()) << t;
            EXPECT_EQ(layoutOf(bytes, "设备指标").cells.at("D3").text,
                      "s1 m" + std::to_string(t) + " none");
        }
    }
    // The named file is one whole workbook; no temporary file is left.
    const std::string folder = env_->base() + "uploads/Downloadmailreport";
    // Whichever request saved last, the file must open with all eight sheets and not be a mix of
    // two writes.
    EXPECT_EQ(sheetNamesOf(readFile(folder + "/设备指标.xlsx")).size(), 8u);
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        EXPECT_NE(e.path().filename().string().rfind(".eq-save-", 0), 0u) << e.path();
    }
}

}  // namespace
}  // namespace eq::reports
