#include "report_env.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "auth/guard.h"
#include "auth/token.h"
#include "config/settings.h"
#include "db/handles.h"
#include "http/router.h"
#include "reports/handler.h"

namespace eq::reports::testing {

TimePoint localTime(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

sheets::SheetLayout layoutOf(const std::string& bytes, const std::string& sheet) {
    sheets::XlsxReader reader(bytes);
    auto layout = reader.readLayout(sheet);
    EXPECT_TRUE(layout.has_value()) << "no sheet " << sheet;
    return layout.value_or(sheets::SheetLayout{});
}

std::vector<std::string> sheetNamesOf(const std::string& bytes) {
    return sheets::XlsxReader(bytes).sheetNames();
}

ReportEnv::ReportEnv(const std::string& dbName, bool withUploads)
    : db_(std::make_unique<test::TestDatabase>(
          dbName, std::vector<std::string>{"db/fixtures/reports.sql"})) {
    std::string pattern = test::tempDir() + "/eq-reports-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder");
    base_ = pattern + "/";
    if (withUploads) std::filesystem::create_directory(base_ + "uploads");

    config::Settings s;
    s.app.JwtSecret = "reports-test-secret";
    s.CurrentPath = base_;
    config::setSettings(s);
    db::setHandles(db::Pool::open(db_->dsn() + "&parseTime=True&loc=Local"));
    setReportClock([] { return localTime(2025, 3, 10); });

    auto router = std::make_shared<http::Router>();
    auto authdata = router->group("/authdata", {auth::JWT()});
    authdata.post("/downloadmailreport", DownloadMailReport);
    router->markLongRunning("POST", "/authdata/downloadmailreport");
    server_ = std::make_unique<http::Server>(http::ServerOptions{}, router);
    if (!server_->bind("127.0.0.1", 0).empty()) throw std::runtime_error("cannot bind a test port");
    port_ = server_->port();
    server_->start();
    const auto signed_ = auth::GenerateToken("tester");
    if (signed_.error) throw std::runtime_error(*signed_.error);
    token_ = signed_.token;
}

ReportEnv::~ReportEnv() {
    server_->stop();
    setReportClock({});
    db::setHandles(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(base_, ec);
}

httplib::Client ReportEnv::client() const {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(120, 0);
    return c;
}

httplib::Result ReportEnv::download(const std::string& body, const httplib::Headers& extra) const {
    httplib::Headers h{{"token", token_}};
    for (const auto& kv : extra) h.insert(kv);
    return client().Post("/authdata/downloadmailreport", h, body, "application/json");
}

}  // namespace eq::reports::testing
