// The demo database fills the three workbooks: its named SQL rows run and give figures.
#include <gtest/gtest.h>

#include <filesystem>

#include "db/handles.h"
#include "report_env.h"
#include "reports/equipment.h"
#include "reports/indicators.h"
#include "support/test_db.h"

namespace eq::reports {
namespace {

using testing::layoutOf;
using testing::localTime;
using testing::readFile;

TEST(DemoWorkbooks, NamedSqlRowsFillTheWorkbooks) {
    test::TestDatabase demo("eq_test_reports_demo", {"db/demo.sql"});
    db::setHandles(db::Pool::open(demo.dsn() + "&parseTime=True&loc=Local"));
    std::string pattern = test::tempDir() + "/eq-reports-demo-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::string base = pattern + "/";
    std::filesystem::create_directory(base + "uploads");
    // The demo's figures cover this year and the last.
    const int year = yearBefore24h(std::chrono::system_clock::now() + std::chrono::hours(24));
    const std::string date = std::to_string(year) + "-06-15";
    const reports::ReportEnv env{db::dbs(), base, localTime(year, 6, 15)};

    std::string error;
    auto group = DownloadDataJT(env, date, error);
    ASSERT_TRUE(group.has_value()) << error;
    const auto g = layoutOf(readFile(group->tempPath()), "集团设备指标");
    EXPECT_EQ(g.cells.at("B1").text, std::to_string(year) + "年");
    EXPECT_EQ(g.cells.at("A3").text, "现代牧业(马鞍山)牧场");
    EXPECT_EQ(g.cells.at("B3").text, "维修费（万元）");
    EXPECT_FALSE(g.cells.at("C3").text.empty());
    EXPECT_FALSE(g.cells.at("C3").number);
    EXPECT_FALSE(g.cells.at("N3").number);  // January has figures
    EXPECT_TRUE(g.cells.at("BD3").number);  // July not yet: 0
    EXPECT_EQ(g.cells.at("A27").text, "集团");

    auto pasture = DownloadDataMC(env, "现代牧业(马鞍山)牧场", date, "1", error);
    ASSERT_TRUE(pasture.has_value()) << error;
    const auto p = layoutOf(readFile(pasture->tempPath()), "现代牧业(马鞍山)牧场");
    // Department 1 has the pasture's id and is left out by the fixed query.
    EXPECT_EQ(p.cells.at("A3").text, "饲喂组");
    EXPECT_EQ(p.cells.at("A11").text, "设备维修组");
    EXPECT_EQ(p.cells.at("A19").text, "现代牧业(马鞍山)牧场");
    EXPECT_FALSE(p.cells.at("J3").number);

    auto equipment = DownloadEquipment(env, R"({"month":")" + date + R"("})");
    ASSERT_TRUE(equipment.has_value());
    const std::string bytes = readFile(equipment->tempPath());
    const auto s = layoutOf(bytes, "设备指标");
    EXPECT_EQ(s.cells.at("A3").text, "设备指标");
    EXPECT_EQ(s.cells.at("B3").text, "现代牧业(马鞍山)牧场");
    EXPECT_FALSE(s.cells.at("G3").text.empty());
    EXPECT_EQ(layoutOf(bytes, "维修费").cells.at("C3").text, "挤奶厅");

    // The purchase-detail export finds every table and column it reads (no purchase of its
    // pasture in its period: the headers alone).
    Sssss(db::dbs(), base);
    const auto export_ = layoutOf(readFile(base + "采购明细.xlsx"), "采购明细");
    EXPECT_EQ(export_.cells.at("A1").text, "备件品牌");
    EXPECT_EQ(export_.cells.at("K1").text, "入库时间");
    EXPECT_EQ(export_.cells.count("A2"), 0u);

    db::setHandles(nullptr);
    std::filesystem::remove_all(base);
}

}  // namespace
}  // namespace eq::reports
