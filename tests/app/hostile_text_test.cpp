// The real eqserver on the demo database, fed client text aimed at the process and its logs: JSON
// nested far beyond the reader's bound inside a string member, line ends in the request path and
// in logged values, and megabyte values that would otherwise be logged whole on every request.
// The logs are read after the process has stopped (its writer drained), so nothing is timed.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/process.h"
#include "json/json.h"
#include "support/test_db.h"

namespace eq::test {
namespace {

namespace fs = std::filesystem;
using json::Json;

struct Reply final {
    int status = 0;
    std::string body;
    std::string contentType;
};

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

class HostileText : public ::testing::Test {
protected:
    void SetUp() override {
        port_ = freePort();
        const DbServer& s = dbServer();
        folder_.write("uploads/.keep", "");
        folder_.write("conf/app.ini",
                      "[app]\nJwtSecret = hostile-text-secret\nRuntimeRootPath = runtime/\n"
                      "LogSavePath = logs/\nLogSaveName = log\nLogFileExt = log\n"
                      "TimeFormat = 20060102\n[server]\nRunMode = release\nHttpPort = " +
                          std::to_string(port_) +
                          "\nServerName = eqhostiletext\nWorkerThreads = 4\n[database]\nUser = " +
                          s.user + "\nPassword = " + s.password + "\nHost = " + s.host + ":" +
                          std::to_string(s.port) + "\nName = " + db_.name() + "\n");
        ASSERT_TRUE(startService(child_, folder_, port_));
        token_ = json::parse(post("/auth", R"({"username":"admin","password":"admin123"})").body)
                     .at("data")
                     .value("token", std::string());
        ASSERT_FALSE(token_.empty());
    }
    void TearDown() override {
        if (child_ && !stopped_) stop();
    }
    // Ends the process the ordinary way: its log writer is drained before it exits.
    void stop() {
        stopped_ = true;
        child_->signal(SIGTERM);
        EXPECT_EQ(child_->wait(), 0) << child_->err();
    }

    Reply post(const std::string& path, const std::string& body) {
        httplib::Client client("127.0.0.1", port_);
        client.set_read_timeout(60, 0);
        httplib::Headers headers;
        if (!token_.empty()) headers.emplace("token", token_);
        const auto r = client.Post(path.c_str(), headers, body, "application/json");
        if (!r) return {};
        return {r->status, r->body, r->get_header_value("Content-Type")};
    }
    // The path goes out exactly as written, escapes and all.
    Reply get(const std::string& rawPath) {
        httplib::Client client("127.0.0.1", port_);
        client.set_url_encode(false);
        const auto r = client.Get(rawPath.c_str());
        if (!r) return {};
        return {r->status, r->body, r->get_header_value("Content-Type")};
    }

    // Every line of the dated file logs below runtime/logs/.
    std::vector<std::string> fileLogLines() const {
        std::vector<std::string> lines;
        std::istringstream in(folder_.fileLogText());
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }
    std::uintmax_t fileLogBytes() const {
        std::uintmax_t n = 0;
        for (const auto& e : fs::directory_iterator(folder_.path() / "runtime/logs")) {
            n += fs::file_size(e.path());
        }
        return n;
    }

    TestDatabase db_{"t_app_hostile_text", {"db/demo.sql"}};
    ServiceFolder folder_;
    int port_ = 0;
    std::string token_;
    std::unique_ptr<Child> child_;
    bool stopped_ = false;
};

// JSON text inside the parammaps string is read by the same bounded reader as a body: nested
// 400,000 deep it is refused like any text that is no JSON (the workbook is built without
// values), where the library's own reader and writer used to run the process off its stack.
TEST_F(HostileText, NestedJsonInsideAStringIsRefusedAndTheProcessKeepsServing) {
    const std::string deep =
        R"({"month":)" + std::string(400000, '[') + std::string(400000, ']') + "}";
    const std::string xlsx = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
    for (const std::string& parammaps :
         {deep, std::string("no json"), std::string(R"({"month":"2026-12-17"})")}) {
        const Reply r =
            post("/authdata/downloadmailreport",
                 json::dump(Json{{"name", "DownloadEquipment"}, {"parammaps", parammaps}}));
        EXPECT_EQ(r.status, 200) << parammaps.substr(0, 20);
        EXPECT_EQ(r.contentType, xlsx) << parammaps.substr(0, 20);
        EXPECT_EQ(r.body.compare(0, 2, "PK"), 0) << parammaps.substr(0, 20);  // a zip archive
    }
    // Still the same process, still answering.
    const Reply after =
        post("/authdata/GetDataByName",
             R"({"name":"getPastureList","offset":1,"pagecount":1,"parammaps":{}})");
    EXPECT_EQ(after.status, 200);
    EXPECT_EQ(json::parse(after.body).at("msg"), "ok") << after.body;
    EXPECT_EQ(::kill(child_->pid(), 0), 0);
}

TEST_F(HostileText, ClientTextCannotForgeOrFloodTheLogs) {
    // A path with encoded line ends, and a logged report name and pasture name with raw ones.
    const Reply forgedPath = get("/nosuch%0d%0a[HTTP]%20forged%0a");
    EXPECT_EQ(forgedPath.status, 404);
    EXPECT_EQ(forgedPath.body, "404 page not found");
    const Reply forgedName =
        post("/authdata/downloadmailreport",
             json::dump(Json{{"name", "nosuch\n[ERROR][forged.cpp:1]2026/01/01 00:00:00 [x]"},
                             {"pastureName", "p\r\nq"}}));
    EXPECT_EQ(forgedName.status, 404);
    EXPECT_EQ(forgedName.body, "404 page not found\n");
    // Two megabyte parammaps on a route that logs them.
    const std::string big(1000000, 'x');
    for (int i = 0; i < 2; ++i) {
        const Reply r = post("/authdata/GetDataByName",
                             json::dump(Json{{"name", "getPartsList"},
                                             {"offset", 1},
                                             {"pagecount", 1},
                                             {"parammaps", {{"note", big}, {"pastureId", "1"}}}}));
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(json::parse(r.body).at("msg"), "ok") << r.body.substr(0, 200);
    }
    stop();

    // Standard output: one access line and its key-map line per request (the login included),
    // then the stop line; the path's line ends are written as escapes.
    const std::vector<std::string> out = linesOf(child_->out());
    ASSERT_EQ(out.size(), 2u * 5 + 1) << child_->out().substr(0, 4000);
    const std::regex access(
        R"re(\[HTTP\] \d{4}/\d{2}/\d{2} - \d{2}:\d{2}:\d{2} \| \d{3} \| +\S+ \| +127\.0\.0\.1 \| (GET|POST) +"(.*)")re");
    std::vector<std::string> paths;
    for (std::size_t k = 0; k + 1 < out.size(); k += 2) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(out[k], m, access)) << out[k];
        paths.push_back(m[2]);
        EXPECT_EQ(out[k + 1].rfind("   map[", 0), 0u) << out[k + 1];
    }
    EXPECT_EQ(paths, (std::vector<std::string>{
                         "/auth", R"(/nosuch\r\n[HTTP] forged\n)", "/authdata/downloadmailreport",
                         "/authdata/GetDataByName", "/authdata/GetDataByName"}));
    EXPECT_EQ(out.back(), "程序被关闭");

    // File log: every line starts as the logger writes it; the forged name stays inside its
    // line; each megabyte value is cut to 2 KiB and "...".
    const std::vector<std::string> lines = fileLogLines();
    const std::regex head(
        R"(\[(INFO|ERROR|WARN)\]\[[\w.]+:\d+\]\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} \[.*\])");
    std::size_t forged = 0, cut = 0;
    const std::string prefix = R"({"note":")";
    const std::string cutValue = prefix + std::string(2048 - prefix.size(), 'x') + "...]";
    for (const std::string& l : lines) {
        EXPECT_TRUE(std::regex_match(l, head)) << l.substr(0, 300);
        if (l.find(R"(nosuch\n[ERROR][forged.cpp:1]2026/01/01 00:00:00 [x] p\r\nq])") !=
            std::string::npos) {
            ++forged;
        }
        if (l.size() >= cutValue.size() &&
            l.compare(l.size() - cutValue.size(), cutValue.size(), cutValue) == 0) {
            ++cut;
        }
    }
    EXPECT_EQ(forged, 1u);
    std::string logged;
    for (const std::string& l : lines) {
        logged += l.substr(0, 200) + " ... " + l.substr(l.size() > 100 ? l.size() - 100 : 0) + "\n";
    }
    EXPECT_EQ(cut, 2u) << logged;
    EXPECT_LT(fileLogBytes(), 16u * 1024);
}

// The booking's failure lines on standard output carry an entry name from the client and the
// database's error text, which quotes the client's value: both are escaped as the file log
// escapes values, so neither can forge an access line or colour the operator's terminal.
TEST_F(HostileText, BookingFailuresOnStandardOutputCannotForgeLines) {
    const std::string forged = "\r\n[HTTP] forged \x1b[31mred";
    const struct {
        Json entry;
        std::string answer;  // the start of the answer's "data"
    } cases[] = {
        {Json{{"name", "nosuch" + forged}, {"type", "e"}}, "未找到可用的SQL配置: nosuch" + forged},
        // The head's pasture id is an INT column: the database quotes the value it refuses.
        {Json{{"name", "insertBigPartlaid"},
              {"type", "e"},
              {"parammaps",
               {{"laidCode", "RK-F1"}, {"pastureId", "p" + forged}, {"laidTime", "2026-12-17"}}}},
         "Error 1366: Incorrect integer value: 'p"},
    };
    for (const auto& c : cases) {
        const Reply r =
            post("/authdata/ExecDataByConfig",
                 json::dump(Json{{"common", Json::object()}, {"data", Json::array({c.entry})}}));
        EXPECT_EQ(r.status, 200);
        const Json answer = json::parse(r.body);
        EXPECT_EQ(answer.at("msg"), "fail") << r.body;
        EXPECT_EQ(answer.at("data").get<std::string>().rfind(c.answer, 0), 0u) << r.body;
    }
    stop();

    const std::string out = child_->out();
    EXPECT_EQ(out.find('\r'), std::string::npos) << out;
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
    std::vector<std::string> failures;
    for (const std::string& line : linesOf(out)) {
        EXPECT_NE(line.rfind("[HTTP] forged", 0), 0u) << out;
        if (line.rfind("__error:", 0) == 0 || line.rfind("exe ", 0) == 0) {
            failures.push_back(line);
        }
    }
    ASSERT_EQ(failures.size(), 3u) << out;
    EXPECT_EQ(failures[0], R"(__error:未找到可用的SQL配置: nosuch\r\n[HTTP] forged \x1b[31mred)");
    // The statement's own line, then the booking's: the value's line end stays inside them.
    for (std::size_t k : {1u, 2u}) {
        const std::string head = k == 1 ? "exe " : "__error:";
        EXPECT_EQ(failures[k].rfind(head + "Error 1366: Incorrect integer value: 'p", 0), 0u)
            << failures[k];
        EXPECT_NE(failures[k].find(R"(\n[HTTP] forged )"), std::string::npos) << failures[k];
    }
}

}  // namespace
}  // namespace eq::test
