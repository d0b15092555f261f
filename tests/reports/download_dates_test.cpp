// Which download dates build a workbook: calendar dates only, in the request's date form. Every
// accepted date leaves a file behind, so anything looser lets a client fill the disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "json/json.h"
#include "report_env.h"
#include "reports/indicators.h"

namespace eq::reports {
namespace {

TEST(DownloadDates, OnlyCalendarDatesBuildAWorkbook) {
    testing::ReportEnv env("eq_test_reports_dates");
    struct Case {
        const char* date;
        bool built;
    };
    // Built: real dates, also leap days and without leading zeros. Refused: days that do not
    // exist, a year alone, other forms, and the "four digits and anything" that once passed.
    const Case cases[] = {
        {"2025-01-01", true},   {"2024-02-29", true},        {"2000-02-29", true},
        {"2025-3-5", true},     {"2025-12-31", true},        {"2025-02-29", false},
        {"1900-02-29", false},  {"2025-13-01", false},       {"2025-00-10", false},
        {"2025-04-31", false},  {"2025-01-00", false},       {"0000-01-01", false},
        {"2025", false},        {"2025-01", false},          {"2026-x001", false},
        {"2026-x002", false},   {"20250101", false},         {"2025-01-01 ", false},
        {" 2025-01-01", false}, {"2025-01-01T00:00", false}, {"2025-001-01", false},
        {"2025-01-011", false}, {"+2025-01-01", false},      {"12025-01-01", false},
        {"2025/01/01", false},  {"２０２５-01-01", false},
    };
    const std::string folder = env.base() + "uploads/Downloadmailreport/";
    std::set<std::string> expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.date);
        EXPECT_EQ(refusedDate(c.date), !c.built);
        json::Json body = {{"name", "DownloadMailReportJY"}, {"date", c.date}};
        const auto r = env.download(body.dump());
        ASSERT_TRUE(r);
        if (c.built) {
            EXPECT_EQ(r->status, 200);
            expected.insert(std::string(c.date) + "集团设备指标.xlsx");
        } else {
            EXPECT_EQ(r->status, 404);
            EXPECT_EQ(r->body, "404 page not found\n");
        }
        // The pasture workbook follows the same rule.
        body = {{"name", "DownloadMailReportMC"},
                {"date", c.date},
                {"pastureId", "1"},
                {"pastureName", "东区牧场"}};
        const auto p = env.download(body.dump());
        ASSERT_TRUE(p);
        EXPECT_EQ(p->status, c.built ? 200 : 404);
        if (c.built) expected.insert(std::string(c.date) + "东区牧场设备指标.xlsx");
    }
    // Nothing but the accepted dates' workbooks is left in the folder.
    std::set<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        files.insert(e.path().filename().string());
    }
    EXPECT_EQ(files, expected);
}

}  // namespace
}  // namespace eq::reports
