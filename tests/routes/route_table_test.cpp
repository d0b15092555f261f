// The whole route table, both ways: every built route is in it (method, path, group, token,
// condition, order) and every route of it whose condition holds is built; a request matrix
// checks what each condition opens.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "auth/token.h"
#include "config/settings.h"
#include "routes/routes.h"

namespace {

// What must be set for a route to be registered: nothing, NoAuth, or a serial port name.
enum class When { Always, NoAuth, Serial };

// One row of the expected table. group is the prefix of the group the route was registered in,
// empty for a route on the router itself, and token says whether the route must be guarded.
struct Expected {
    std::string method, path, group;
    bool token;
    When when;
};

// The table in registration order.
const std::vector<Expected> kTable = {
    {"GET", "/static/*filepath", "", false, When::Always},
    {"HEAD", "/static/*filepath", "", false, When::Always},
    {"GET", "/datas/*filepath", "", false, When::Always},
    {"HEAD", "/datas/*filepath", "", false, When::Always},
    {"GET", "/", "", false, When::Always},
    {"HEAD", "/", "", false, When::Always},
    {"GET", "/favicon.ico", "", false, When::Always},
    {"HEAD", "/favicon.ico", "", false, When::Always},
    {"GET", "/myMap.json", "", false, When::Always},
    {"HEAD", "/myMap.json", "", false, When::Always},
    {"GET", "/file/*filepath", "", false, When::Always},
    {"HEAD", "/file/*filepath", "", false, When::Always},
    {"GET", "/uploads/*filepath", "", false, When::Always},
    {"HEAD", "/uploads/*filepath", "", false, When::Always},
    {"POST", "/auth", "", false, When::Always},
    {"GET", "/swagger/*any", "", false, When::Always},
    {"GET", "/comm/:id/:x/:y/", "", false, When::Serial},
    {"GET", "/cps/:id/:limit", "", false, When::Serial},
    {"POST", "/comm/:id/:x/:y/", "", false, When::Serial},
    {"POST", "/cps/:id/:limit", "", false, When::Serial},
    {"POST", "/manage/api/login", "/manage/api", false, When::Always},
    {"POST", "/authdata/part/eas/batch", "/authdata", true, When::Always},
    {"POST", "/authdata/sap/proof/off/list", "/authdata", true, When::Always},
    {"POST", "/authdata/sap/proof/off", "/authdata", true, When::Always},
    {"POST", "/authdata/sap/proof/detail", "/authdata", true, When::Always},
    {"GET", "/authdata/mcs/accounts", "/authdata", true, When::Always},
    {"POST", "/authdata/mcs/record", "/authdata", true, When::Always},
    {"POST", "/authdata/rolemenus", "/authdata", true, When::Always},
    {"GET", "/authdata/userinfo", "/authdata", true, When::Always},
    {"POST", "/authdata/logout", "/authdata", true, When::Always},
    {"POST", "/authdata/GetRecuDataByName", "/authdata", true, When::Always},
    {"POST", "/authdata/GetDataByName", "/authdata", true, When::Always},
    {"POST", "/authdata/GetDataByNames", "/authdata", true, When::Always},
    {"POST", "/authdata/PostDataByName", "/authdata", true, When::Always},
    {"POST", "/authdata/PostThirdPartyData", "/authdata", true, When::Always},
    {"POST", "/authdata/PostDataByNames", "/authdata", true, When::Always},
    {"POST", "/authdata/UpdateDataRelation", "/authdata", true, When::Always},
    {"POST", "/authdata/GetDataByNameForm", "/authdata", true, When::Always},
    {"POST", "/authdata/PostDataByNameForm", "/authdata", true, When::Always},
    {"POST", "/authdata/GetUpkeepPlan", "/authdata", true, When::Always},
    {"POST", "/authdata/GetReportform", "/authdata", true, When::Always},
    {"POST", "/authdata/GetAccount", "/authdata", true, When::Always},
    {"POST", "/authdata/ExecDataByConfig", "/authdata", true, When::Always},
    {"POST", "/authdata/ImportExcel", "/authdata", true, When::Always},
    {"POST", "/authdata/upload/:id/:name", "/authdata", true, When::Always},
    {"POST", "/authdata/uploads", "/authdata", true, When::Always},
    {"POST", "/authdata/uploaderimage", "/authdata", true, When::Always},
    {"POST", "/authdata/removeimage", "/authdata", true, When::Always},
    {"GET", "/authdata/getthumbnailimage/:filename", "/authdata", true, When::Always},
    {"POST", "/authdata/getoriginimage/:filename", "/authdata", true, When::Always},
    {"GET", "/authdata/getfileraw/:filename", "/authdata", true, When::Always},
    {"GET", "/authdata/downloadfile/:filename", "/authdata", true, When::Always},
    {"POST", "/authdata/downloadmailreport", "/authdata", true, When::Always},
    {"POST", "/authdata/removefile/:id", "/authdata", true, When::Always},
    {"POST", "/authdata/testdata", "/authdata", true, When::Always},
    {"POST", "/authdata/Testpartitions", "/authdata", true, When::Always},
    {"POST", "/authdata/EasSync", "/authdata", true, When::Always},
    {"POST", "/data/getdata", "/data", false, When::NoAuth},
    {"POST", "/data/GetDataByName", "/data", false, When::NoAuth},
    {"POST", "/data/GetDataByNames", "/data", false, When::NoAuth},
    {"POST", "/data/PostDataByName", "/data", false, When::NoAuth},
    {"POST", "/data/PostDataByNames", "/data", false, When::NoAuth},
    {"POST", "/data/ExecDataByConfig", "/data", false, When::NoAuth},
    {"POST", "/data/GetDataByNameForm", "/data", false, When::NoAuth},
    {"POST", "/data/PostDataByNameForm", "/data", false, When::NoAuth},
    {"POST", "/data/ImportExcel", "/data", false, When::NoAuth},
    {"POST", "/data/Equipment", "/data", false, When::NoAuth},
    {"POST", "/data/PastureDepartment", "/data", false, When::NoAuth},
    {"POST", "/data/updateAndInster", "/data", false, When::NoAuth},
    {"POST", "/data/StandardPart", "/data", false, When::NoAuth},
    {"POST", "/data/upload", "/data", false, When::NoAuth},
    {"POST", "/data/uploads", "/data", false, When::NoAuth},
    {"POST", "/data/uploaderimage", "/data", false, When::NoAuth},
    {"POST", "/data/removeimage", "/data", false, When::NoAuth},
    {"GET", "/data/getthumbnailimage/:filename", "/data", false, When::NoAuth},
    {"GET", "/data/getoriginimage/:filename", "/data", false, When::NoAuth},
    {"GET", "/data/getfileraw/:filename", "/data", false, When::NoAuth},
    {"GET", "/data/downloadfile/:filename", "/data", false, When::NoAuth},
    {"POST", "/data/removefile", "/data", false, When::NoAuth},
    {"POST", "/data/testdata", "/data", false, When::NoAuth},
    {"POST", "/getopenid/:code", "", false, When::Always},
    {"POST", "/thi/GetDataByName", "/thi", false, When::NoAuth},
    {"POST", "/thi/PostDataByName", "/thi", false, When::NoAuth},
    {"POST", "/openapi/GetDataByName", "/openapi", false, When::Always},
    {"POST", "/openapi/PostDataByName", "/openapi", false, When::Always},
};

// Gives each test a small site on disk and routers built over it. Requests are passed straight to
// dispatch, so no port is opened, and no database is set up either: the tests can ask about
// routing, guards and files, not about stored data.
class RouteTable : public testing::Test {
protected:
    void SetUp() override {
        // Process id and test name together keep tests apart when they run in parallel processes.
        base_ = std::filesystem::temp_directory_path() /
                ("eq-routes-" + std::to_string(::getpid()) + "-" +
                 testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that broke off may have left a directory of the same name, and a stale file in it
        // could change what StaticFiles finds.
        std::filesystem::remove_all(base_);
        // The dist files stand behind "/", "/favicon.ico", "/static" and "/datas", while
        // "/myMap.json" comes from data. Files below uploads/file can be reached under both
        // "/file" and "/uploads/file".
        write("dist/index.html", "<html>index</html>");
        write("dist/favicon.ico", "ICO");
        write("dist/static/js/app.js", "var a;");
        write("dist/datas/d.json", "{}");
        write("data/myMap.json", "{\"map\":1}");
        write("uploads/a.html", "<script>x</script>");
        write("uploads/file/doc.pdf", "PDF");
        // The two report workbooks really exist on disk, so the 404 that StaticFiles expects for
        // them comes from a rule of the route and not from a missing file.
        write("uploads/mailreport/r.xlsx", "XLSX");
        write("uploads/Downloadmailreport/r.xlsx", "XLSX");
        // Lies outside the served folders; StaticFiles asks for it through paths with ".." and
        // expects a 404.
        write("conf/app.ini", "JwtSecret = s");
    }
    void TearDown() override { std::filesystem::remove_all(base_); }

    // Creates the missing parent directories first, because an ofstream does not. The stream is a
    // temporary that closes at the end of its statement, so the file is complete when write
    // returns.
    void write(const std::string& rel, const std::string& content) {
        auto p = base_ / rel;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p) << content;
    }

    // Replaces the process-wide settings and then builds a router from them. The defaults give the
    // smallest table: no /data or /thi group without NoAuth, and no /comm or /cps routes without a
    // port name. An unknown runMode makes it throw.
    std::shared_ptr<eq::http::Router> build(std::int64_t noAuth, std::string portName = {},
                                            std::string runMode = "release") {
        eq::config::Settings s;
        s.CurrentPath = base_.string() + "/";
        s.server.NoAuth = noAuth;
        s.server.RunMode = runMode;
        s.comm.PortName = portName;
        s.app.JwtSecret = "route-table-secret";
        eq::config::setSettings(s);
        return eq::routes::initRouter();
    }

    // Sends one request through the router in memory and returns the filled response. Path and
    // target are the same, so these requests carry no query string.
    static eq::http::Response call(const eq::http::Router& r, const std::string& method,
                                   const std::string& path, eq::http::Headers headers = {}) {
        eq::http::Request req;
        req.method = method;
        req.path = path;
        req.target = path;
        req.headers = std::move(headers);
        req.remoteAddr = "127.0.0.1";
        eq::http::Response res;
        r.dispatch(req, res);
        return res;
    }

    std::filesystem::path base_;
};

// Compares in two passes. The first walks the built routes and finds each one in the table at or
// after the previous match, which checks the order along with the fields. The second walks the
// table and checks that each row is built exactly when its condition holds.
void checkAgainstTable(const eq::http::Router& router, bool noAuth, bool serial) {
    std::size_t next = 0;  // built routes keep the table's order
    for (const auto& built : router.routes()) {
        SCOPED_TRACE(built.method + " " + built.path);
        std::size_t i = next;
        while (i < kTable.size() &&
               !(kTable[i].method == built.method && kTable[i].path == built.path)) {
            ++i;
        }
        // A route that comes too early in the table lies behind next and is not found either, so i
        // runs to the end. The ASSERT must stay in front of kTable[i], which would otherwise read
        // past the table. It leaves this function only; the calls after it in the test still run.
        ASSERT_LT(i, kTable.size()) << "not in the table or out of order";
        const auto& e = kTable[i];
        EXPECT_EQ(built.group, e.group);
        EXPECT_EQ(built.guarded, e.token);
        // Rows the scan stepped over are not judged here; a route that was built although its
        // condition is off is.
        if (e.when == When::NoAuth) {
            EXPECT_TRUE(noAuth);
        }
        if (e.when == When::Serial) {
            EXPECT_TRUE(serial);
        }
        next = i + 1;
    }
    // The other way: a route dropped from the registration is missed here.
    for (const auto& e : kTable) {
        // This is the condition as the table states it, worked out from the two flags of the
        // caller, which must agree with the settings the router was built from.
        const bool on = e.when == When::Always || (e.when == When::NoAuth && noAuth) ||
                        (e.when == When::Serial && serial);
        bool built = false;
        // The && binds tighter than |=, so built turns true as soon as one route matches both
        // method and path, and stays true.
        for (const auto& r : router.routes()) built |= r.method == e.method && r.path == e.path;
        EXPECT_EQ(built, on) << e.method << " " << e.path;
    }
}

TEST_F(RouteTable, BuiltRoutesAreExactlyTheTable) {
    // Both conditions off, then each one on alone, so a route registered under the wrong condition
    // shows up in one of the three tables.
    checkAgainstTable(*build(0), false, false);
    checkAgainstTable(*build(1), true, false);
    checkAgainstTable(*build(0, "/dev/ttyUSB0"), false, true);
}

// Upload routes carry their own body limit; routes that wait on workbooks or outside servers run
// on the blocking pool; ordinary routes stay on the event loops.
TEST_F(RouteTable, SlowRoutesAreMarked) {
    // NoAuth is on because the upload routes checked below include one of the /data group.
    const auto router = build(1);
    for (const std::string path :
         {"/authdata/downloadmailreport", "/authdata/EasSync", "/authdata/part/eas/batch",
          "/authdata/sap/proof/off", "/authdata/mcs/record", "/getopenid/:code"}) {
        SCOPED_TRACE(path);
        // traits() takes a request path, so the ":code" parameter is filled in with a value.
        const auto t = router->traits("POST", path == "/getopenid/:code" ? "/getopenid/x" : path);
        EXPECT_TRUE(t.longRunning);
        // These requests carry no upload, so although they leave the event loop they have no body
        // limit of their own.
        EXPECT_EQ(t.uploadLimit, 0);
    }
    for (const std::string path : {"/authdata/ImportExcel", "/data/ImportExcel"}) {
        SCOPED_TRACE(path);
        const auto t = router->traits("POST", path);
        EXPECT_GT(t.uploadLimit, 0);
    }
    // /authdata/sap/proof/off is marked above while /authdata/sap/proof/off/list is not: a mark
    // belongs to the whole path and does not spread to longer ones.
    for (const std::string path : {"/authdata/GetDataByName", "/authdata/sap/proof/off/list"}) {
        SCOPED_TRACE(path);
        const auto t = router->traits("POST", path);
        EXPECT_FALSE(t.longRunning);
        EXPECT_EQ(t.uploadLimit, 0);
    }
}

TEST_F(RouteTable, UnknownRunModeStopsStartUp) {
    // An empty run mode is accepted like "debug" and "test"; "release" is what the other tests
    // use.
    EXPECT_NO_THROW(build(0, "", ""));
    EXPECT_NO_THROW(build(0, "", "debug"));
    EXPECT_NO_THROW(build(0, "", "test"));
    // The exception leaves build itself, so no router exists for a server to start with.
    EXPECT_THROW(build(0, "", "production"), std::runtime_error);
}

// Asks each guarded route twice, without a token and with an expired one. The codes in the body
// differ, 400 and 20002, while the message is the same, so a client can tell the two cases apart
// by the code alone.
TEST_F(RouteTable, GuardAnswersEveryTokenRoute) {
    // Signed with the same secret that build puts into the settings, so a wrong signature is ruled
    // out as the reason for the refusal.
    const std::string expiredToken =
        eq::auth::GenerateToken("alice", "route-table-secret", "x", 1000).token;
    const auto router = build(1);
    for (const auto& built : router->routes()) {
        if (!built.guarded) continue;
        std::string path = built.path;
        // Replaces one parameter per turn, from its colon to the next slash or the end of the
        // path: "/authdata/upload/:id/:name" becomes "/authdata/upload/p/:name" and then
        // "/authdata/upload/p/p". The loop ends because the inserted text has no colon.
        for (auto pos = path.find(':'); pos != std::string::npos; pos = path.find(':')) {
            auto end = path.find('/', pos);
            path.replace(pos, (end == std::string::npos ? path.size() : end) - pos, "p");
        }
        SCOPED_TRACE(built.method + " " + path);
        auto res = call(*router, built.method, path);
        // The refusal travels with HTTP status 200; it is told by the code inside the JSON body.
        EXPECT_EQ(res.status, 200);
        EXPECT_EQ(res.body, R"({"code":400,"msg":"登录超时","data":null})");
        res = call(*router, built.method, path, {{"Token", expiredToken}});
        EXPECT_EQ(res.body, R"({"code":20002,"msg":"登录超时","data":null})");
    }
}

// Each route answers its own method only.
TEST_F(RouteTable, OtherMethodsAreNotFound) {
    // Both conditions are on, so the conditional routes are asked as well.
    const auto router = build(1, "/dev/ttyUSB0");
    for (const auto& built : router->routes()) {
        SCOPED_TRACE(built.method + " " + built.path);
        // The table has no PUT and no DELETE route, so a POST route asked with PUT, and a GET or
        // HEAD route asked with DELETE, must end in a 404. The registered path is sent as it is; a
        // part such as ":id" simply serves as the parameter's value.
        const auto res = call(*router, built.method == "POST" ? "PUT" : "DELETE", built.path);
        EXPECT_EQ(res.status, 404);
        EXPECT_EQ(res.body, "404 page not found");
    }
}

TEST_F(RouteTable, ConditionalGroupsAnd404s) {
    // The same body is expected for a route whose condition is off as for a path that was never
    // known, so the answer does not tell that the group exists.
    const std::string notFound = "404 page not found";
    auto closed = build(0);
    for (const std::string path :
         {"/data/GetDataByName", "/thi/GetDataByName", "/thi/PostDataByName", "/data/testdata"}) {
        auto res = call(*closed, "POST", path);
        EXPECT_EQ(res.status, 404) << path;
        EXPECT_EQ(res.body, notFound);
    }
    EXPECT_EQ(call(*closed, "GET", "/comm/1/2/3/").status, 404);
    // The registered path ends with a slash. Without it the answer is a plain 404 too, not a
    // redirect to the other spelling.
    EXPECT_EQ(call(*closed, "GET", "/comm/1/2/3").status, 404);

    // With no database behind the handlers their answers are not fixed here. The checks ask only
    // that the route exists and that the login message of the token guard does not appear.
    auto open = build(1);
    for (const std::string path : {"/data/testdata", "/thi/GetDataByName"}) {
        auto res = call(*open, "POST", path);
        EXPECT_NE(res.status, 404) << path;
        EXPECT_EQ(res.body.find("登录超时"), std::string::npos) << path;
    }
    // GET of a POST route, and an unknown method.
    EXPECT_EQ(call(*open, "GET", "/auth").status, 404);
    EXPECT_EQ(call(*open, "PUT", "/authdata/GetDataByName").status, 404);
}

TEST_F(RouteTable, StaticFiles) {
    auto r = build(0);
    // An empty contentType means that the header is not compared. nosniff is compared in each
    // case, so false demands that the header be absent or empty.
    struct Case {
        std::string method, path;
        int status;
        std::string body, contentType;
        bool nosniff;
    };
    // Files below /uploads and /file are sent with nosniff, the site's own files are not, and
    // neither are the 404 answers. The report folders stay closed also when the path has a doubled
    // slash. A directory gives a 404 with or without the closing slash, never a listing, and /dist
    // is no route although the folder exists.
    const std::vector<Case> cases = {
        {"GET", "/", 200, "<html>index</html>", "text/html; charset=utf-8", false},
        {"GET", "/favicon.ico", 200, "ICO", "image/x-icon", false},
        {"GET", "/myMap.json", 200, "{\"map\":1}", "application/json", false},
        {"GET", "/static/js/app.js", 200, "var a;", "text/javascript; charset=utf-8", false},
        {"GET", "/datas/d.json", 200, "{}", "application/json", false},
        {"GET", "/uploads/a.html", 200, "<script>x</script>", "text/html; charset=utf-8", true},
        {"GET", "/file/doc.pdf", 200, "PDF", "application/pdf", true},
        {"GET", "/uploads/file/doc.pdf", 200, "PDF", "application/pdf", true},
        {"GET", "/uploads/mailreport/r.xlsx", 404, "404 page not found", "", false},
        {"GET", "/uploads/Downloadmailreport/r.xlsx", 404, "404 page not found", "", false},
        {"GET", "/uploads//mailreport/r.xlsx", 404, "404 page not found", "", false},
        {"GET", "/uploads/../conf/app.ini", 404, "404 page not found", "", false},
        {"GET", "/static/../../conf/app.ini", 404, "404 page not found", "", false},
        {"GET", "/static/", 404, "404 page not found", "", false},
        {"GET", "/static/js", 404, "404 page not found", "", false},
        {"GET", "/static/missing.js", 404, "404 page not found", "", false},
        {"GET", "/dist/index.html", 404, "404 page not found", "", false},
        {"POST", "/", 404, "404 page not found", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.path);
        eq::http::Response res = call(*r, c.method, c.path);
        EXPECT_EQ(res.status, c.status);
        const std::string body = res.bodyText();  // a file answer read back
        EXPECT_EQ(body, c.body);
        if (!c.contentType.empty()) {
            EXPECT_EQ(res.header("Content-Type"), c.contentType);
        }
        EXPECT_EQ(res.header("X-Content-Type-Options"), c.nosniff ? "nosniff" : "");
    }
    // HEAD has rows of its own in the table and is tried here on one file.
    EXPECT_EQ(call(*r, "HEAD", "/favicon.ico").status, 200);
    // SetUp writes no swagger file, so this page does not come from the fixture's directory.
    EXPECT_EQ(call(*r, "GET", "/swagger/index.html").status, 200);
}

}  // namespace
