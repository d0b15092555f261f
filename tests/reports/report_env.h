#pragma once
// The report tests' world: a private database with db/fixtures/reports.sql, a base folder with
// "uploads/" in a temporary folder, the service's route table on a real listener, and a fixed
// report clock.
#include <httplib.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "reports/report_clock.h"
#include "sheets/xlsx_reader.h"
#include "support/endpoints.h"

namespace eq::reports::testing {

// A local time point (the tests run with TZ=Asia/Shanghai).
TimePoint localTime(int year, int month, int day, int hour = 12, int minute = 0, int second = 0);

std::string readFile(const std::string& path);

// The layout of one sheet of a workbook's bytes (fails the test when it is missing).
sheets::SheetLayout layoutOf(const std::string& bytes, const std::string& sheet);
std::vector<std::string> sheetNamesOf(const std::string& bytes);

class ReportEnv final {
public:
    explicit ReportEnv(const std::string& dbName, bool withUploads = true);
    ~ReportEnv();

    test::TestDatabase& db() { return api_->db(); }
    const std::string& base() const { return base_; }  // ends in "/"
    httplib::Client client() const;
    const std::string& token() const { return api_->token(); }
    // POST /authdata/downloadmailreport with the token and the body.
    httplib::Result download(const std::string& body, const httplib::Headers& extra = {}) const;

private:
    std::string base_;
    std::unique_ptr<test::Endpoints> api_;
};

}  // namespace eq::reports::testing
