// A report download resumed with the validator of an earlier build: every POST builds the
// workbook again, so a range of the new build would be joined to the bytes of the old one; the
// whole new workbook comes instead.
#include <gtest/gtest.h>

#include "report_env.h"

namespace eq::reports {
namespace {

TEST(ResumedDownload, AnEarlierBuildsValidatorGetsTheWholeWorkbook) {
    const testing::ReportEnv env("eq_test_reports_resume");
    const std::string body = R"({"name":"DownloadMailReportJY","date":"2025-02-01"})";
    const std::string path = env.base() + "uploads/Downloadmailreport/2025-02-01集团设备指标.xlsx";
    const auto first = env.download(body);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->status, 200);
    const std::string validator = first->get_header_value("Last-Modified");
    ASSERT_FALSE(validator.empty());
    for (const std::string& ifRange : {validator, std::string("\"etag-of-a-build\"")}) {
        SCOPED_TRACE(ifRange);
        const auto resumed = env.download(body, {{"Range", "bytes=4-"}, {"If-Range", ifRange}});
        ASSERT_TRUE(resumed);
        EXPECT_EQ(resumed->status, 200);
        EXPECT_FALSE(resumed->has_header("Content-Range"));
        EXPECT_EQ(resumed->body.substr(0, 4), "PK\x03\x04");
        EXPECT_EQ(resumed->body, testing::readFile(path));  // the workbook this request built
        EXPECT_EQ(resumed->get_header_value("Content-Length"),
                  std::to_string(resumed->body.size()));
    }
}

}  // namespace
}  // namespace eq::reports
