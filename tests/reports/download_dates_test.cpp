// Which download dates build a workbook, and under which name: calendar dates only, written
// YYYY-MM-DD, YYYY/MM/DD (leading zeros optional) or YYYYMMDD; the workbook is built for and
// named by the day as YYYY-MM-DD. Every accepted date leaves a file behind, so anything looser
// (or one day under several names) lets a client fill the disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "json/json.h"
#include "report_env.h"
#include "reports/indicators.h"

namespace eq::reports {
namespace {

std::set<std::string> filesIn(const std::string& folder) {
    std::set<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        files.insert(e.path().filename().string());
    }
    return files;
}

TEST(DownloadDates, OnlyCalendarDatesBuildAWorkbook) {
    testing::ReportEnv env("eq_test_reports_dates");
    struct Case {
        const char* date;
        const char* day;  // the day it names; nullptr: refused
    };
    // Built: real dates, also leap days, without leading zeros, with slashes and as eight
    // digits. Refused: days that do not exist, a year alone, other forms, and the "four digits
    // and anything" that once passed.
    const Case cases[] = {
        {"2025-01-01", "2025-01-01"},
        {"2024-02-29", "2024-02-29"},
        {"2000-02-29", "2000-02-29"},
        {"2025-3-5", "2025-03-05"},
        {"2025-12-31", "2025-12-31"},
        {"2025/01/02", "2025-01-02"},
        {"2025/3/6", "2025-03-06"},
        {"2025-1-8", "2025-01-08"},
        {"20250107", "2025-01-07"},
        {"2025-02-29", nullptr},
        {"1900-02-29", nullptr},
        {"2025-13-01", nullptr},
        {"2025-00-10", nullptr},
        {"2025-04-31", nullptr},
        {"2025-01-00", nullptr},
        {"0000-01-01", nullptr},
        {"2025", nullptr},
        {"2025-01", nullptr},
        {"2026-x001", nullptr},
        {"2026-x002", nullptr},
        {"2025-01-01 ", nullptr},
        {" 2025-01-01", nullptr},
        {"2025-01-01T00:00", nullptr},
        {"2025-001-01", nullptr},
        {"2025-01-011", nullptr},
        {"+2025-01-01", nullptr},
        {"12025-01-01", nullptr},
        {"２０２５-01-01", nullptr},
        {"2025-01/01", nullptr},
        {"2025/01-01", nullptr},
        {"2025\\01\\01", nullptr},
        {"2025.01.01", nullptr},
        {"20250229", nullptr},
        {"20251301", nullptr},
        {"2025011", nullptr},
        {"202501011", nullptr},
        {"2025-1-1x", nullptr},
    };
    const std::string folder = env.base() + "uploads/Downloadmailreport/";
    std::set<std::string> expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.date);
        const auto day = downloadDate(c.date);
        EXPECT_EQ(day, c.day ? std::optional<std::string>(c.day) : std::nullopt);
        json::Json body = {{"name", "DownloadMailReportJY"}, {"date", c.date}};
        const auto r = env.download(body.dump());
        ASSERT_TRUE(r);
        if (c.day) {
            EXPECT_EQ(r->status, 200);
            expected.insert(std::string(c.day) + "集团设备指标.xlsx");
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
        EXPECT_EQ(p->status, c.day ? 200 : 404);
        if (c.day) expected.insert(std::string(c.day) + "东区牧场设备指标.xlsx");
    }
    // Nothing but the accepted days' workbooks is left in the folder.
    EXPECT_EQ(filesIn(folder), expected);
}

// One day written four ways is one workbook: built for the same day (the figures' queries get
// it as YYYY-MM-DD, the year label compares it in that form) and saved under one name.
TEST(DownloadDates, OneDayWrittenFourWaysIsOneWorkbook) {
    testing::ReportEnv env("eq_test_reports_one_day");
    const std::string folder = env.base() + "uploads/Downloadmailreport/";
    struct Kind {
        const char* name;
        const char* sheet;
        const char* cell;  // a cell that carries the day bound into the figures' query
        const char* value;
        const char* file;
    };
    const Kind kinds[] = {
        {"DownloadMailReportJY", "集团设备指标", "C19", "JY 2026-12-01",
         "2026-12-01集团设备指标.xlsx"},
        {"DownloadMailReportMC", "东区牧场", "C20", "MY 2026-12-01",
         "2026-12-01东区牧场设备指标.xlsx"},
    };
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        for (const char* date : {"2026-12-01", "2026-12-1", "2026/12/01", "20261201"}) {
            SCOPED_TRACE(date);
            const json::Json body = {
                {"name", k.name}, {"date", date}, {"pastureId", "1"}, {"pastureName", "东区牧场"}};
            const auto r = env.download(body.dump());
            ASSERT_TRUE(r);
            ASSERT_EQ(r->status, 200) << r->body;
            const auto cells = testing::layoutOf(r->body, k.sheet).cells;
            EXPECT_EQ(cells.at(k.cell).text, k.value);
            EXPECT_EQ(cells.at("B1").text, "2026年");
            EXPECT_EQ(testing::readFile(folder + k.file), r->body);
        }
    }
    EXPECT_EQ(filesIn(folder), (std::set<std::string>{kinds[0].file, kinds[1].file}));
}

}  // namespace
}  // namespace eq::reports
