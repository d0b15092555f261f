/*
 * Sets up the surroundings of the report tests and reads back the workbooks they produce. The
 * constructor makes the temporary folder first, because the service's settings carry its path,
 * then starts the service and fixes the report clock at noon on 10 March 2025. Tests pass the
 * bytes from readFile to layoutOf or sheetNamesOf, which parse them afresh on each call.
 */
#include "report_env.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "config/settings.h"
#include "support/local_time.h"
#include "support/test_db.h"

namespace eq::reports::testing {

TimePoint localTime(int year, int month, int day, int hour, int minute, int second) {
    return std::chrono::system_clock::from_time_t(
        test::localTimeOf(year, month, day, hour, minute, second));
}

// A missing file gives an empty string, not an error.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

sheets::SheetLayout layoutOf(const std::string& bytes, const std::string& sheet) {
    sheets::XlsxReader reader(bytes);
    auto layout = reader.readLayout(sheet);
    // Records the failure without stopping; the caller goes on with an empty layout.
    EXPECT_TRUE(layout.has_value()) << "no sheet " << sheet;
    return layout.value_or(sheets::SheetLayout{});
}

std::vector<std::string> sheetNamesOf(const std::string& bytes) {
    return sheets::XlsxReader(bytes).sheetNames();
}

ReportEnv::ReportEnv(const std::string& dbName, bool withUploads) {
    std::string pattern = test::tempDir() + "/eq-reports-XXXXXX";
    // mkdtemp replaces the X characters in place, so pattern then holds the real folder name.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder");
    base_ = pattern + "/";
    if (withUploads) std::filesystem::create_directory(base_ + "uploads");

    config::Settings s;
    s.app.JwtSecret = "reports-test-secret";
    s.CurrentPath = base_;
    api_ = std::make_unique<test::Endpoints>(
        test::EndpointSetup{.database = dbName,
                            .fixtures = {"db/fixtures/reports.sql"},
                            .settings = s,
                            .listen = true});
    setReportClock([] { return localTime(2025, 3, 10); });
}

ReportEnv::~ReportEnv() {
    // The service goes first, while its clock and folder still exist. The error code keeps a
    // failed removal from throwing out of the destructor.
    api_.reset();
    setReportClock({});
    std::error_code ec;
    std::filesystem::remove_all(base_, ec);
}

httplib::Client ReportEnv::client() const {
    return api_->client(false);
}

httplib::Result ReportEnv::download(const std::string& body, const httplib::Headers& extra) const {
    httplib::Headers h{{"token", api_->token()}};
    // Headers is a multimap, so an extra "token" is added beside the valid one and doesn't replace
    // it.
    for (const auto& kv : extra) h.insert(kv);
    return client().Post("/authdata/downloadmailreport", h, body, "application/json");
}

}  // namespace eq::reports::testing
