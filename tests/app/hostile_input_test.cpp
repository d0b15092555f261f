// The real eqserver on the demo database, fed what an attacker or a careless client sends: JSON
// nested far beyond any real request, megabyte values, 4-byte text, negative paging values, a
// symbolic link below the uploads, tokens without an expiry; and what a new user reads on its
// standard error and in its log.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "app/process.h"
#include "support/test_db.h"

namespace eq::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// Used in two ways: pythonOut signs tokens with it, and the link test searches replies for it as
// the text that must not leak.
constexpr const char* kSecret = ServiceFolder::kJwtSecret;

// n nested arrays around `inner`.
std::string arrays(std::size_t n, const std::string& inner = "1") {
    // Opening and closing brackets are equal in number, so the result stays valid JSON: arrays(2)
    // gives [[1]], and arrays(0) gives `inner` unchanged.
    return std::string(n, '[') + inner + std::string(n, ']');
}

// Writes `code` to a temporary script, runs it and returns its standard output without trailing
// line ends. The script name holds only the process id, so calls within one process share it and
// must run one after another. If the pipe cannot be opened, or the script prints nothing, the
// result is empty.
std::string pythonOut(const std::string& code) {
    const fs::path script = fs::temp_directory_path() / ("eqhostile" + std::to_string(::getpid()));
    // The unnamed stream is closed at the end of this statement, so the script is complete on disk
    // before python opens it.
    std::ofstream(script) << code;
    std::string out;
    if (FILE* p = ::popen(("/usr/bin/python3 " + script.string()).c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    fs::remove(script);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// Status 0 means that no HTTP answer arrived at all.
struct Reply final {
    int status = 0;
    std::string body;
    // Parsing without exceptions turns a body that is no JSON into a discarded value. Comparing
    // two ordered_json objects also compares the order of their members, so a reordered answer
    // fails an EXPECT_EQ.
    ordered_json json() const { return ordered_json::parse(body, nullptr, false); }
};

// Tests call start() themselves rather than having SetUp do it, because some need extra
// configuration lines or files in the service folder before the server runs.
class HostileInput : public ::testing::Test {
protected:
    // The port is chosen first because both the configuration and the start-up probe need it.
    // `serverLines` lands right after the WorkerThreads line. The ASSERT ends only this function,
    // so after a failed start the calling test still runs on.
    void start(const std::string& serverLines = "") {
        port_ = freePort();
        folder_.writeForDatabase(db_, port_, "WorkerThreads = 8\n" + serverLines);
        ASSERT_TRUE(startService(child_, folder_, port_));
    }
    void TearDown() override { stopService(child_); }

    // Opens a new client for each request. Any method other than GET is sent as a POST, and a GET
    // drops `body`. An empty token leaves the header out entirely, which is how the login itself
    // is sent.
    Reply send(const std::string& method, const std::string& path, const std::string& body,
               const std::string& token = "") {
        httplib::Client client("127.0.0.1", port_);
        client.set_read_timeout(60, 0);
        httplib::Headers headers;
        if (!token.empty()) headers.emplace("token", token);
        auto r = method == "GET" ? client.Get(path.c_str(), headers)
                                 : client.Post(path.c_str(), headers, body, "application/json");
        if (!r) return {};
        return {r->status, r->body};
    }
    Reply post(const std::string& path, const std::string& body, const std::string& token = "") {
        return send("POST", path, body, token);
    }
    // EXPECT stands here because ASSERT cannot be used in a function that returns a value. An
    // answer whose data has no token gives an empty string, which callers can test.
    std::string login() {
        const Reply r = post("/auth", R"({"username":"admin","password":"admin123"})");
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json()["data"].value("token", std::string());
    }

    TestDatabase db_{"t_app_hostile", {"db/demo.sql"}};
    ServiceFolder folder_;
    int port_ = 0;
    std::unique_ptr<Child> child_;
};

TEST_F(HostileInput, NestingAtAndBeyondTheBoundGetsEachRoutesOrdinaryAnswer) {
    start();
    const std::string token = login();
    ASSERT_FALSE(token.empty());
    const ordered_json notFound = {{"code", 200}, {"msg", "ok"}, {"data", nullptr}};
    // The paging members mirror the request: offset 1 comes back as pageNum 1 and pagecount 10 as
    // pageSize 10.
    const ordered_json noRows = ordered_json::parse(
        R"({"code":200,"msg":"ok","data":{"list":[],"total":0,"code":0,"message":"ok",
            "pages":0,"pageNum":1,"pageSize":10}})");
    const ordered_json tooDeep = {
        {"code", 200}, {"msg", "fail"}, {"data", "JSON nested deeper than 512 levels"}};
    const ordered_json booked = {{"code", 200}, {"msg", "ok"}, {"data", "成功执行！"}};
    // `depth` counts every array and object of the body, the outer one included.
    struct Case final {
        const char* what;
        const char* path;
        std::function<std::string(std::size_t depth)> body;
        int status;                    // at and beyond the bound
        ordered_json atBound, beyond;  // null: no body
    };
    const std::vector<Case> cases = {
        {"auth username", "/auth",
         [](std::size_t d) { return R"({"password":"x","username":)" + arrays(d - 1) + "}"; }, 400,
         nullptr, nullptr},
        {"read parammaps", "/authdata/GetDataByName",
         [](std::size_t d) {
             // Two objects are already open here, the body and parammaps, so depth 512 needs 510
             // arrays.
             return R"({"name":"getPartsList","offset":1,"pagecount":10,"parammaps":)"
                    R"({"pastureId":)" +
                    arrays(d - 2) + "}}";
         },
         200, noRows, notFound},
        {"read params", "/authdata/GetDataByName",
         [](std::size_t d) {
             return R"({"name":"getPartsList","offset":1,"pagecount":10,"params":)" +
                    arrays(d - 1) + "}";
         },
         200, noRows, notFound},
        {"read name", "/authdata/GetDataByName",
         [](std::size_t d) { return R"({"name":)" + arrays(d - 1) + "}"; }, 200, notFound,
         notFound},
        {"booking data", "/authdata/ExecDataByConfig",
         [](std::size_t d) {
             // Four levels are open before the arrays start: the body, the data array, its entry
             // and parammaps. Depth 512 therefore takes 508 arrays; `common` is closed again and
             // adds nothing.
             return R"({"common":{},"data":[{"name":"checkLaidCode","type":"v",)"
                    R"("parammaps":{"laidCode":)" +
                    arrays(d - 4) + "}}]}";
         },
         200, booked, tooDeep},
    };
    for (const auto& c : cases) {
        // 512 is the deepest body still read and 513 the first one refused; 50000 shows that the
        // refusal holds far from the bound too.
        for (const std::size_t depth : {std::size_t{512}, std::size_t{513}, std::size_t{50000}}) {
            SCOPED_TRACE(std::string(c.what) + " at depth " + std::to_string(depth));
            const Reply r = post(c.path, c.body(depth), token);
            ASSERT_EQ(r.status, c.status) << r.body.substr(0, 300);
            const ordered_json& expected = depth == 512 ? c.atBound : c.beyond;
            // An empty body is compared as text, since json() would make a discarded value of it,
            // which is not null.
            if (expected.is_null()) {
                EXPECT_EQ(r.body, "");
            } else {
                EXPECT_EQ(r.json(), expected) << r.body.substr(0, 300);
            }
        }
    }
    // Still serving.
    EXPECT_FALSE(login().empty());
    // The accepted booking holds only a check entry, so even the case answered with success must
    // leave the table empty.
    EXPECT_EQ(db_.scalar("SELECT COUNT(*) FROM bigpartlaid"), "0");
}

TEST_F(HostileInput, ErrorAnswersEchoNoClientValueAtLength) {
    // The 1 MiB values below must reach the handlers: a body limit above them (the default of
    // 1 MiB would refuse them with 413 before any handler sees them).
    start("BodyMaxSize = 4194304\n");
    const std::string token = login();
    const std::string huge(1 << 20, 'x');

    // The validation record of a long user name shows its first 200 characters.
    Reply r = post("/auth", R"({"username":")" + huge + R"(","password":"x"})");
    EXPECT_EQ(r.status, 500);
    ordered_json expected = ordered_json::parse(R"({"code":500,"msg":"新增对象失败","data":[
        {"Message":"最长为100字符","Key":"username","Name":"username","Field":"","Tmpl":"",
         "Value":"","LimitValue":100}]})");
    // The 1,048,576 characters sent come back as 203: the first 200 and three dots.
    expected["data"][0]["Value"] = std::string(200, 'x') + "...";
    EXPECT_EQ(r.json(), expected) << r.body.substr(0, 400);

    // A parse error quotes at most a short piece of the text it stopped at.
    r = post("/authdata/ExecDataByConfig", R"({"common":")" + huge + "\x01\"}", token);
    // JSON forbids a raw control character inside a string, so the byte 0x01 stops the parser only
    // after it has taken in the whole megabyte, the moment when an error text could quote all of
    // it.
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.json()["msg"], "fail") << r.body.substr(0, 400);
    EXPECT_LT(r.body.size(), 400u) << r.body.substr(0, 400);
}

TEST_F(HostileInput, FourByteTextIsBookedAndFoundAgain) {
    start();
    // Doubled quotes are single ones inside the SQL literal, so the stored statement is a
    // substring search with one bound value. The row is added while the server runs, and the read
    // below must find it without a restart.
    db_.exec(
        "INSERT INTO apisql (sqlname, sqlstr, params, ENABLE, remark) VALUES ('findLaidCode', "
        "'SELECT laidCode FROM bigpartlaid WHERE laidCode LIKE CONCAT(''%'', ?, ''%'')', "
        "'laidCode', 1, 'test')");
    const std::string token = login();
    // Both characters after the dash lie beyond U+FFFF and take four bytes each in UTF-8, which
    // MySQL's three-byte utf8 cannot hold.
    const std::string code = "RK-😀𠀀";
    // The check entry comes before the insert, so the first booking passes it and the repeat is
    // stopped by it. Values starting with @common. refer to the shared object; jwt_username is not
    // among the members sent there.
    const std::string booking = R"({"common":{"laidCode":")" + code +
                                R"(","pastureId":"1","laidTime":"2026-12-17"},"data":[
        {"name":"checkLaidCode","type":"v","parammaps":{"laidCode":"@common.laidCode"}},
        {"name":"insertBigPartLaid","type":"e","resultname":"head",
         "parammaps":{"laidCode":"@common.laidCode","pastureId":"@common.pastureId",
                      "laidTime":"@common.laidTime","jwt_username":"@common.jwt_username"}}]})";
    Reply r = post("/authdata/ExecDataByConfig", booking, token);
    EXPECT_EQ(r.json(), (ordered_json{{"code", 200}, {"msg", "ok"}, {"data", "成功执行！"}}))
        << r.body;
    // Asks the database directly, so a fault that cancels out between the server's writing and
    // reading would still show.
    EXPECT_EQ(db_.query("SELECT laidCode FROM bigpartlaid"), (TextTable{{code}}));

    r = post("/authdata/GetDataByName",
             R"({"name":"findLaidCode","offset":1,"pagecount":10,"parammaps":{"laidCode":"😀"}})",
             token);
    EXPECT_EQ(r.json()["data"]["list"], ordered_json::parse(R"([{"laidCode":")" + code + "\"}]"))
        << r.body;
    // The same code again is refused by the check (the text compares equal).
    r = post("/authdata/ExecDataByConfig", booking, token);
    EXPECT_EQ(r.json()["data"], "入库单号" + code + "已存在") << r.body;
}

// The cost of each refusal is counted in tests/auth (login_cost_test.cpp); here the real
// process refuses a known and an unknown name with the same answer.
TEST_F(HostileInput, UnknownAndKnownUsersAreRefusedAlike) {
    start();
    const std::string refused = R"({"code":401,"msg":"用户名或密码错误","data":null})";
    for (const char* name : {"admin", "no-such-user"}) {
        SCOPED_TRACE(name);
        const Reply r =
            post("/auth", std::string(R"({"username":")") + name + R"(","password":"wrong"})");
        EXPECT_EQ(r.status, 401);
        // Compares the raw text, so even a difference in spacing or member order between the two
        // refusals would fail.
        EXPECT_EQ(r.body, refused);
    }
}

TEST_F(HostileInput, NegativePagingValuesCountAsZero) {
    start();
    const std::string token = login();
    // Taken as a baseline because only the change matters: none of the reads below may add a row.
    const auto errMsgBefore = db_.scalar("SELECT COUNT(*) FROM err_msg");
    for (const char* form : {"map", "list", "listlist"}) {
        SCOPED_TRACE(form);
        // Both values are pasted in as JSON text, so a caller can pass a number or, with its own
        // quotes, a string.
        auto read = [&](const std::string& offset, const std::string& pagecount) {
            return post("/authdata/GetDataByName",
                        R"({"name":"getEquipmentList","returntype":")" + std::string(form) +
                            R"(","offset":)" + offset + R"(,"pagecount":)" + pagecount +
                            R"(,"parammaps":{"pastureId":"1"}})",
                        token)
                .json();
        };
        const ordered_json zero = read("0", "0");
        // Without this stop, two equal failure answers would pass the comparisons below.
        ASSERT_EQ(zero["msg"], "ok") << zero.dump();
        EXPECT_EQ(read("-1", "-5"), zero);
        EXPECT_EQ(read("-3", "0"), zero);
        // The smallest signed 64-bit number, sent as a string; it has no positive counterpart in
        // 64 bits, so negating it would overflow.
        EXPECT_EQ(read("0", "\"-9223372036854775808\""), zero);
    }
    EXPECT_EQ(db_.scalar("SELECT COUNT(*) FROM err_msg"), errMsgBefore);
}

TEST_F(HostileInput, ALinkBelowTheUploadsIsNotFollowed) {
    fs::create_directories(folder_.path() / "uploads/file");
    std::ofstream(folder_.path() / "uploads/file/plain.txt") << "plain";
    fs::create_symlink(folder_.path() / "conf/app.ini", folder_.path() / "uploads/app.ini");
    fs::create_symlink(folder_.path() / "conf/app.ini", folder_.path() / "uploads/file/app.ini");
    // Here the directory is the link and app.ini below it a regular file, so looking at the last
    // path component alone would not catch it.
    fs::create_directory_symlink(folder_.path() / "conf", folder_.path() / "uploads/conf");
    start();
    // Proves that regular files are served, so the 404 answers below come from the links and not
    // from a dead route.
    EXPECT_EQ(send("GET", "/uploads/file/plain.txt", "").body, "plain");
    for (const char* path :
         {"/uploads/app.ini", "/uploads/file/app.ini", "/file/app.ini", "/uploads/conf/app.ini"}) {
        SCOPED_TRACE(path);
        const Reply r = send("GET", path, "");
        EXPECT_EQ(r.status, 404);
        EXPECT_EQ(r.body.find(kSecret), std::string::npos);
    }
}

TEST_F(HostileInput, ATokenWithoutExpiryIsAcceptedAndAnExpiredOneRefused) {
    start();
    // The key is pasted between single quotes in Python source, so it must contain neither a quote
    // nor a backslash.
    const std::string prefix =
        std::string("import jwt, time\nk='") + kSecret + "'\nprint(jwt.encode(";
    const std::string noExp = pythonOut(prefix + "{'username':'admin'}, k, algorithm='HS256'))\n");
    // Signed with the same key and ten seconds past its expiry, so only the expiry can be the
    // reason for the refusal.
    const std::string expired = pythonOut(
        prefix + "{'username':'admin','exp':int(time.time())-10}, k, algorithm='HS256'))\n");
    // Empty output would make send() leave the token header out, and the request would test
    // something else.
    ASSERT_FALSE(noExp.empty());
    Reply r = send("GET", "/authdata/userinfo", "", noExp);
    EXPECT_EQ(r.json()["code"], 200) << r.body;
    EXPECT_EQ(r.json()["data"]["username"], "admin") << r.body;
    r = send("GET", "/authdata/userinfo", "", expired);
    EXPECT_EQ(r.body, R"({"code":20002,"msg":"登录超时","data":null})");
}

TEST_F(HostileInput, StartUpLinesAreDatedAndTheNoAuthWarningReachesTheLogFile) {
    start("NoAuth = 1");
    // Every line on standard error so far is headed by its date and time.
    std::istringstream err(child_->err());
    const std::regex dated(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} .*)");
    int lines = 0;
    for (std::string line; std::getline(err, line); ++lines) {
        EXPECT_TRUE(std::regex_match(line, dated)) << line;
    }
    // Keeps the loop from passing on empty output.
    EXPECT_GE(lines, 3);
    EXPECT_NE(child_->err().find("[WARN] NoAuth is above 0"), std::string::npos);

    const std::string logText = folder_.fileLogText();
    EXPECT_NE(logText.find("NoAuth is above 0: the groups /data and /thi answer without a token"),
              std::string::npos)
        << logText;
}

}  // namespace
}  // namespace eq::test
