// The HTTP engine: route matching, trailing-slash redirect, 404, CORS, OPTIONS, recovery and the
// key-map log, through dispatch() and through a real listening server.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>
#include <utime.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "http/middleware.h"
#include "http/router.h"
#include "http/server.h"
#include "support/test_db.h"
#include "support/wait.h"

namespace {

using eq::http::Context;
using eq::http::Router;

// Runs one request through dispatch() with no socket or server, so the router tests see exactly
// what the middleware and handlers leave in the response. The remote address is fixed to loopback.
eq::http::Response call(const Router& router, const std::string& method, const std::string& target,
                        eq::http::Headers headers = {}, std::string body = {}) {
    eq::http::Request req;
    req.method = method;
    req.target = target;
    // The query stays in target only: "/auth?x=1" gives the path "/auth". Without a '?', find()
    // returns npos and substr() keeps the whole target.
    req.path = target.substr(0, target.find('?'));
    req.headers = std::move(headers);
    req.body = std::move(body);
    req.remoteAddr = "127.0.0.1";
    eq::http::Response res;
    router.dispatch(req, res);
    return res;
}

// Each handler answers its name and its parameters.
eq::http::Handler echo(std::string name, std::vector<std::string> params = {}) {
    // Name and parameter list are captured by copy, because the handler is stored in the router
    // and runs long after echo() has returned. The parameters are written in the order listed, so
    // GET /comm/1/2/3/ answers "comm|id=1|x=2|y=3".
    return [name, params](Context& c) {
        std::string out = name;
        for (const auto& p : params) out += "|" + p + "=" + c.param(p);
        c.text(200, out);
    };
}

// Builds the route table shared by the router, CORS, log and listener tests; each call makes a new
// router, so the tests share no state. Many expected bodies below are the names given to echo()
// here, so renaming a handler or route breaks those tables.
std::unique_ptr<Router> sampleRouter() {
    auto r = std::make_unique<Router>();
    r->use(eq::http::keyMapLog());
    r->use(eq::http::accessLog());
    r->use(eq::http::Cors());
    r->use(eq::http::recovery());
    r->get("/", echo("root"));
    r->post("/auth", echo("auth"));
    r->get("/swagger/*any", echo("swagger", {"any"}));
    r->get("/comm/:id/:x/:y/", echo("comm", {"id", "x", "y"}));
    r->post("/comm/:id/:x/:y/", echo("comm-post", {"id", "x", "y"}));
    r->get("/cps/:id/:limit", echo("cps", {"id", "limit"}));
    // The guard answers by itself when the token is not "ok" and returns without calling next(),
    // which keeps the group's handlers from running. The refusal is HTTP 200 with the code 400 in
    // its JSON body, so a test has to look at the body to tell it from success.
    auto g = r->group("/authdata", {[](Context& c, const eq::http::Next& next) {
                          if (c.header("token") != "ok") {
                              c.json(200, {{"code", 400}});
                              return;
                          }
                          // Must be set before next(), since the handler behind it reads the name
                          // through jwtUsername(): GetDataByName then answers "data:alice".
                          c.set("jwt_username", "alice");
                          next();
                      }});
    g.get("/getthumbnailimage/:filename", echo("thumb", {"filename"}));
    g.post("/getoriginimage/:filename", echo("origin", {"filename"}));
    g.post("/GetDataByName", [](Context& c) { c.text(200, "data:" + c.jwtUsername()); });
    // One path is the beginning of the other, and both are registered so that the table test can
    // show that neither takes the other's requests.
    g.post("/sap/proof/off/list", echo("offlist"));
    g.post("/sap/proof/off", echo("off"));
    r->post("/boom", [](Context&) -> void { throw std::runtime_error("handler fault"); });
    // Answers three fields split by '|': the first 20 bytes of the body, the form value "name",
    // and the file as name:content. What a request lacks is left empty, so a short JSON body gives
    // the body followed by "||".
    r->post("/echo", [](Context& c) {
        auto f = c.formFile("file");
        c.text(200, c.body().substr(0, 20) + "|" + c.formValue("name") + "|" +
                        (f ? f->filename + ":" + f->readAll() : std::string()));
    });
    return r;
}

struct Case {
    std::string method, target;
    int status;
    std::string body;
};

// Each request carries a good token, so a 404 under /authdata means that no route matched and not
// that the guard refused. The table also fixes that paths are case-sensitive, that a parameter
// takes exactly one segment, and that a wildcard's value keeps its leading slash: /swagger/a/b
// gives any=/a/b.
TEST(Router, MatchesRoutesByMethodAndSegments) {
    auto r = sampleRouter();
    const eq::http::Headers token{{"Token", "ok"}};
    const std::vector<Case> cases = {
        {"GET", "/", 200, "root"},
        {"POST", "/auth", 200, "auth"},
        {"GET", "/auth", 404, "404 page not found"},
        {"PUT", "/auth", 404, "404 page not found"},
        {"GET", "/swagger/index.html", 200, "swagger|any=/index.html"},
        {"GET", "/swagger/a/b", 200, "swagger|any=/a/b"},
        {"GET", "/swagger/", 200, "swagger|any=/"},
        {"GET", "/comm/1/2/3/", 200, "comm|id=1|x=2|y=3"},
        {"POST", "/comm/7/8/9/", 200, "comm-post|id=7|x=8|y=9"},
        {"GET", "/cps/5/10", 200, "cps|id=5|limit=10"},
        {"GET", "/cps/5", 404, "404 page not found"},
        {"GET", "/cps/5/10/11", 404, "404 page not found"},
        {"GET", "/authdata/getthumbnailimage/a.png", 200, "thumb|filename=a.png"},
        {"POST", "/authdata/getthumbnailimage/a.png", 404, "404 page not found"},
        {"POST", "/authdata/getoriginimage/b.jpg", 200, "origin|filename=b.jpg"},
        {"POST", "/authdata/sap/proof/off", 200, "off"},
        {"POST", "/authdata/sap/proof/off/list", 200, "offlist"},
        {"POST", "/authdata/GetDataByName", 200, "data:alice"},
        {"POST", "/authdata/getdatabyname", 404, "404 page not found"},
        {"GET", "/nothing/here", 404, "404 page not found"},
        {"GET", "/auth?x=1", 404, "404 page not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.target);
        auto res = call(*r, c.method, c.target, token);
        EXPECT_EQ(res.status, c.status);
        EXPECT_EQ(res.body, c.body);
    }
}

// With no token the guard's own JSON must be the whole body; had the chain gone on, the handler
// would have written its "data:" text.
TEST(Router, GroupMiddlewareStopsTheChain) {
    auto r = sampleRouter();
    auto res = call(*r, "POST", "/authdata/GetDataByName");
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.body, R"({"code":400})");
}

// A path that differs from a route only in its final slash is redirected to the route's form,
// whether the slash must be added or removed. GET gets 301; POST gets 307, which obliges the
// client to repeat the same method and body.
TEST(Router, TrailingSlashRedirects) {
    auto r = sampleRouter();
    auto res = call(*r, "GET", "/comm/1/2/3");
    EXPECT_EQ(res.status, 301);
    EXPECT_EQ(res.header("Location"), "/comm/1/2/3/");
    // The slash goes in before the query, which is kept: /comm/1/2/3?a=b becomes /comm/1/2/3/?a=b.
    res = call(*r, "POST", "/comm/1/2/3?a=b");
    EXPECT_EQ(res.status, 307);
    EXPECT_EQ(res.header("Location"), "/comm/1/2/3/?a=b");
    res = call(*r, "POST", "/auth/");
    EXPECT_EQ(res.status, 307);
    EXPECT_EQ(res.header("Location"), "/auth");
    // Another method's route is no reason to redirect.
    res = call(*r, "GET", "/auth/");
    EXPECT_EQ(res.status, 404);
}

// Registration itself throws, so a bad route table shows up at start and not on some later
// request. Refused are a second parameter name at the same place, the same pattern twice, and a
// wildcard that is not the last segment.
TEST(Router, RejectsConflictingRoutes) {
    Router r;
    r.get("/a/:id", echo("a"));
    EXPECT_THROW(r.get("/a/:name", echo("b")), std::logic_error);
    EXPECT_THROW(r.get("/a/:id", echo("c")), std::logic_error);
    EXPECT_THROW(r.get("/x/*rest/y", echo("d")), std::logic_error);
    // Conflicts are judged per method: GET already holds /a/:id, yet POST may take the same
    // pattern.
    EXPECT_NO_THROW(r.post("/a/:id", echo("e")));
}

// Compared character for character, spacing included: the two spaces before "Token" and the
// missing one before "DNT" are part of the expected value, so tidying the strings makes the tests
// fail.
const std::vector<std::pair<std::string, std::string>> kCorsHeaders = {
    {"Access-Control-Allow-Origin", "*"},
    {"Access-Control-Allow-Methods", "POST, GET, OPTIONS, PUT, DELETE, UPDATE"},
    {"Access-Control-Allow-Headers",
     "Authorization, Content-Length, X-CSRF-Token, id,  Token, name, optname, thumbnail, session, "
     "X_Requested_With, Accept, Origin, Host, Connection, Accept-Encoding, Accept-Language,DNT, "
     "X-CustomHeader, Keep-Alive, User-Agent, X-Requested-With, If-Modified-Since, "
     "Cache-Control, Content-Type, Pragma"},
    {"Access-Control-Expose-Headers",
     "Content-Length, Access-Control-Allow-Origin, Access-Control-Allow-Headers, Cache-Control, "
     "Content-Language, Content-Type, Expires, Last-Modified, Pragma, FooBar"},
    {"Access-Control-Max-Age", "172800"},
    {"Access-Control-Allow-Credentials", "false"},
};

// When the headers are expected, each must occur exactly once, which catches a header added a
// second time instead of set. When they are not, none of them may appear.
void expectCors(const eq::http::Response& res, bool present) {
    for (const auto& [k, v] : kCorsHeaders) {
        SCOPED_TRACE(k);
        if (present) {
            EXPECT_EQ(res.headerCount(k), 1u);
            EXPECT_EQ(res.header(k), v);
        } else {
            EXPECT_FALSE(res.hasHeader(k));
        }
    }
}

// The paths cover a guarded route, an unknown one, and /comm/1/2/3, which a GET would have
// redirected. All get the same 200, so OPTIONS is answered ahead of the guard, the 404 and the
// redirect.
TEST(Cors, OptionsOnAnyPathAnswers200WithoutToken) {
    auto r = sampleRouter();
    const eq::http::Headers origin{{"Origin", "http://example.test"}};
    for (const std::string path :
         {"/authdata/GetDataByName", "/no/such/path", "/", "/comm/1/2/3", "/auth"}) {
        SCOPED_TRACE(path);
        auto res = call(*r, "OPTIONS", path, origin);
        EXPECT_EQ(res.status, 200);
        EXPECT_EQ(res.body, "\"Options Request!\"");
        EXPECT_EQ(res.header("Content-Type"), "application/json; charset=utf-8");
        expectCors(res, true);
        // Without an Origin the answer itself stays the same; just the CORS headers go.
        res = call(*r, "OPTIONS", path);
        EXPECT_EQ(res.status, 200);
        EXPECT_EQ(res.body, "\"Options Request!\"");
        expectCors(res, false);
    }
}

// The value "x" is no real origin, yet it brings the headers: what counts here is that Origin is
// present and not empty. They must be on a 404 too, or a browser would hide that answer from the
// calling script.
TEST(Cors, HeadersOnlyWithOriginAlsoOn404) {
    auto r = sampleRouter();
    auto res = call(*r, "GET", "/does/not/exist", {{"Origin", "x"}});
    EXPECT_EQ(res.status, 404);
    EXPECT_EQ(res.body, "404 page not found");
    expectCors(res, true);
    res = call(*r, "POST", "/auth");
    EXPECT_EQ(res.status, 200);
    expectCors(res, false);
    // An empty Origin counts as none.
    res = call(*r, "POST", "/auth", {{"Origin", ""}});
    expectCors(res, false);
}

// The keys are stored with jwt_username first and must come out sorted, content-type first. An
// empty store still prints its brackets.
TEST(KeyMapLog, ShowsStoredKeysInKeyOrder) {
    eq::http::Request req;
    req.method = "GET";
    req.path = "/x";
    eq::http::Response res;
    Context c(req, res);
    EXPECT_EQ(eq::http::keyMapText(c), "map[]");
    c.set("jwt_username", "alice");
    c.set("content-type", "application/json");
    EXPECT_EQ(eq::http::keyMapText(c), "map[content-type:application/json jwt_username:alice]");
}

// Captures standard output around one guarded request and looks for both log lines in it. The map
// holds a content-type entry although the request sends no such header, so that entry is not a
// copy of the request's headers.
TEST(KeyMapLog, GuardedRequestWritesUserAfterAccessLine) {
    auto r = sampleRouter();
    testing::internal::CaptureStdout();
    call(*r, "POST", "/authdata/GetDataByName", {{"token", "ok"}, {"Origin", "o"}});
    const std::string out = testing::internal::GetCapturedStdout();
    // The search text includes the line's closing newline, so its position plus its length is
    // exactly where the next line starts. The check on keys below relies on that.
    const auto access = out.find("\"/authdata/GetDataByName\"\n");
    const auto keys = out.find("   map[content-type:application/json jwt_username:alice] \n");
    ASSERT_NE(access, std::string::npos) << out;
    ASSERT_NE(keys, std::string::npos) << out;
    // Written together: another request's line can never come between the two.
    EXPECT_EQ(keys, access + std::string("\"/authdata/GetDataByName\"\n").size()) << out;
    EXPECT_NE(out.find("| 200 |"), std::string::npos) << out;
}

// A real listener: a throwing handler answers 500 without body and the server keeps serving.
TEST(Recovery, FaultAnswers500AndServerKeepsServing) {
    std::shared_ptr<const Router> router = sampleRouter();
    eq::http::Server server({}, router);
    // Port 0 lets the system pick a free port, so test runs cannot collide on a fixed one; the
    // number is known only after bind() and is read back from port(). bind() returns an error
    // text, empty on success.
    ASSERT_EQ(server.bind("127.0.0.1", 0), "");
    const int port = server.port();
    ASSERT_GT(port, 0);
    server.start();

    httplib::Client client("127.0.0.1", port);
    auto res = client.Post("/boom", "{}", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 500);
    EXPECT_EQ(res->body, "");
    // EXCEPTION_WHAT is the header in which cpp-httplib's own server reports an exception's text.
    // The handler's "handler fault" must not reach the client that way, nor in the body.
    EXPECT_FALSE(res->has_header("EXCEPTION_WHAT"));
    res = client.Post("/auth", "{}", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "auth");
    // Bodies and multipart forms reach the handler through the listener.
    res = client.Post("/echo", R"({"a":1})", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, R"({"a":1}||)");
    httplib::MultipartFormDataItems items = {{"name", "bob", "", ""},
                                             {"file", "XYZ", "a.xlsx", "application/x"}};
    res = client.Post("/echo", items);
    ASSERT_TRUE(res);
    // The first field is the start of the body, and a multipart body opens with a boundary the
    // client makes up for itself. The comparison therefore begins at the first '|'.
    EXPECT_EQ(res->body.substr(res->body.find('|')), "|bob|a.xlsx:XYZ");
    res = client.Options("/anything");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "\"Options Request!\"");
    res = client.Delete("/nothing");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404);
    EXPECT_EQ(res->body, "404 page not found");
    server.stop();
}

// The request is filled in by hand, parts included, so this checks how Context reads a request and
// not how a multipart body is parsed.
TEST(Context, ReadsFormsFilesQueryAndHeaders) {
    eq::http::Request req;
    req.method = "POST";
    req.path = "/x";
    // The key "a" occurs twice and the first value wins; %20 is decoded to a space. A key that is
    // absent, such as "zz", reads as an empty string.
    req.target = "/x?a=1&b=x%20y&a=2";
    req.headers = {{"Content-Type", "multipart/form-data; boundary=zz"}, {"X-Thing", "v"}};
    req.parts.push_back({"name", "", "", "bob", nullptr});
    req.parts.push_back({"file", "a.xlsx", "app/x", "DATA", nullptr});
    req.parts.push_back({"file", "b.xlsx", "app/x", "MORE", nullptr});
    eq::http::Response res;
    Context c(req, res);
    EXPECT_EQ(c.query("a"), "1");
    EXPECT_EQ(c.query("b"), "x y");
    EXPECT_EQ(c.query("zz"), "");
    EXPECT_EQ(c.header("x-thing"), "v");
    EXPECT_EQ(c.contentType(), "multipart/form-data");
    EXPECT_EQ(c.formValue("name"), "bob");
    // A part with a file name counts as a file and one without as a value, and neither shows up as
    // the other: "file" is no form value, and "name" further down is no file. Of two files under
    // one key, formFile() gives the first and formFiles() both.
    EXPECT_FALSE(c.hasFormValue("file"));
    auto f = c.formFile("file");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->filename, "a.xlsx");
    EXPECT_EQ(f->content, "DATA");
    EXPECT_EQ(c.formFiles("file").size(), 2u);
    EXPECT_FALSE(c.formFile("name"));

    eq::http::Request form;
    form.method = "POST";
    form.headers = {{"content-type", "application/x-www-form-urlencoded"}};
    // The three escaped bytes are the UTF-8 form of one character, so decoding must work on bytes.
    // A '+' stands for a space, and the first "x" wins, as in the query.
    form.body = "name=%E5%BC%A0&x=a+b&x=c";
    Context fc(form, res);
    EXPECT_EQ(fc.formValue("name"), "张");
    EXPECT_EQ(fc.formValue("x"), "a b");
}

}  // namespace

// Files answer with Last-Modified; If-Modified-Since (GET and HEAD only) gives 304, a range
// 206 with its Content-Range, a range beyond the end 416.
TEST(Context, FileAnswersLastModifiedRangesAndConditions) {
    const std::string path = eq::test::tempDir() + "/eq-context-file-test.xlsx";
    { std::ofstream(path) << "0123456789"; }
    // The modification time is pinned so that Last-Modified can be compared with a fixed text. The
    // file must be closed before this, as a later flush would move the time again.
    const utimbuf times{1714521600, 1714521600};  // 2024-05-01 00:00:00 UTC
    ASSERT_EQ(::utime(path.c_str(), &times), 0);
    Router r;
    r.get("/f", [&](Context& c) { c.file(path); });
    r.post("/f", [&](Context& c) { c.file(path); });
    r.get("/missing", [](Context& c) { c.file("/tmp/eq-context-no-such-file"); });
    const std::string stamp = "Wed, 01 May 2024 00:00:00 GMT";
    struct Case {
        std::string method;
        std::string target;
        eq::http::Headers headers;
        int status;
        std::string contentRange;
    };
    // The file has 10 bytes, numbered 0 to 9. "bytes=-3" means the last three, 7-9, while
    // "bytes=10-" starts one past the end and gets 416 with the size alone. A date equal to the
    // stamp gives 304 and one a second older gives 200. An unreadable date or an unknown range
    // unit is ignored, and POST honours a range but not the date.
    const std::vector<Case> cases = {
        {"GET", "/f", {}, 200, ""},
        {"GET", "/f", {{"If-Modified-Since", stamp}}, 304, ""},
        {"GET", "/f", {{"If-Modified-Since", "Tue, 30 Apr 2024 23:59:59 GMT"}}, 200, ""},
        {"GET", "/f", {{"If-Modified-Since", "yesterday"}}, 200, ""},
        {"POST", "/f", {{"If-Modified-Since", stamp}}, 200, ""},
        {"GET", "/f", {{"Range", "bytes=2-5"}}, 206, "bytes 2-5/10"},
        {"GET", "/f", {{"Range", "bytes=-3"}}, 206, "bytes 7-9/10"},
        {"GET", "/f", {{"Range", "bytes=10-"}}, 416, "bytes */10"},
        {"GET", "/f", {{"Range", "lines=1-2"}}, 200, ""},
        {"POST", "/f", {{"Range", "bytes=2-5"}}, 206, "bytes 2-5/10"},
    };
    for (const auto& c : cases) {
        const auto res = call(r, c.method, c.target, c.headers);
        const std::string what =
            c.method + (c.headers.empty() ? std::string() : " " + c.headers.begin()->second);
        EXPECT_EQ(res.status, c.status) << what;
        // Expected in every case, the 304 and 416 answers included.
        EXPECT_EQ(res.header("Last-Modified"), stamp);
        EXPECT_EQ(res.header("Content-Range"), c.contentRange);
    }
    const auto missing = call(r, "GET", "/missing");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "404 page not found");
    std::remove(path.c_str());
}

namespace {

// Files are answered from disk with Last-Modified, 304, one byte range and 416.
TEST(Context, FileAnswersRangesAndConditionalRequests) {
    // The process id in the name keeps test processes running at the same time out of each other's
    // directory.
    const auto dir =
        std::filesystem::temp_directory_path() / ("eq-file-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "a.txt").string();
    {
        std::ofstream out(path, std::ios::binary);
        out << "0123456789";
    }
    Router r;
    r.get("/f", [&](Context& c) { c.file(path); });
    r.get("/missing", [&](Context& c) { c.file((dir / "none").string()); });
    // The file's time is not pinned here, so a first plain request supplies the stamp. One row
    // sends it back and must get 304.
    const std::string lastModified = call(r, "GET", "/f").header("Last-Modified");
    ASSERT_FALSE(lastModified.empty());
    struct Row {
        eq::http::Headers headers;
        int status;
        std::string body, contentRange;
    };
    // Here the bytes sent are checked as well as the headers. A range that runs past the end is
    // cut to the last byte: 5-100 of 10 bytes becomes 5-9 and sends "56789".
    const std::vector<Row> rows = {
        {{}, 200, "0123456789", ""},
        {{{"Range", "bytes=2-4"}}, 206, "234", "bytes 2-4/10"},
        {{{"Range", "bytes=7-"}}, 206, "789", "bytes 7-9/10"},
        {{{"Range", "bytes=-3"}}, 206, "789", "bytes 7-9/10"},
        {{{"Range", "bytes=5-100"}}, 206, "56789", "bytes 5-9/10"},
        {{{"Range", "bytes=10-"}}, 416, "invalid range: failed to overlap", "bytes */10"},
        {{{"Range", "bytes=0-1,4-5"}}, 200, "0123456789", ""},  // several ranges: whole file
        {{{"Range", "lines=1-2"}}, 200, "0123456789", ""},
        {{{"If-Modified-Since", lastModified}}, 304, "", ""},
        {{{"If-Modified-Since", "Thu, 01 Jan 1970 00:00:00 GMT"}}, 200, "0123456789", ""},
        {{{"If-Modified-Since", "garbage"}}, 200, "0123456789", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.headers.empty() ? "plain" : row.headers[0].second);
        const auto res = call(r, "GET", "/f", row.headers);
        EXPECT_EQ(res.status, row.status);
        EXPECT_EQ(res.bodyText(), row.body);
        EXPECT_EQ(res.header("Content-Range"), row.contentRange);
        EXPECT_EQ(res.header("Last-Modified"), lastModified);
    }
    const auto missing = call(r, "GET", "/missing");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "404 page not found");
    std::filesystem::remove_all(dir);
}

// A file answer is sent from the file as it was when the handler chose it: a handler that
// serves a freshly built file and then renames it into place still sends those bytes.
TEST(Server, FileAnswerSurvivesARenameAfterTheHandler) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("eq-file-rename-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string temp = (dir / "build.tmp").string(), target = (dir / "r.xlsx").string();
    auto router = std::make_shared<Router>();
    router->get("/f", [&](Context& c) {
        {
            // The inner block closes the stream, which writes its buffer out, before c.file()
            // looks at the file.
            std::ofstream out(temp, std::ios::binary);
            out << "workbook bytes";
        }
        ASSERT_TRUE(c.file(temp));
        // After this the path given to c.file() no longer exists, so an answer that opened it only
        // once the handler had returned would find nothing to send.
        std::filesystem::rename(temp, target);
    });
    eq::http::Server server(eq::http::ServerOptions{}, router);
    ASSERT_EQ(server.bind("127.0.0.1", 0), "");
    server.start();
    httplib::Client client("127.0.0.1", server.port());
    const auto res = client.Get("/f");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "workbook bytes");
    // "workbook bytes" is 14 bytes long, so the length too must come from the file as it was
    // before the rename.
    EXPECT_EQ(res->get_header_value("Content-Length"), "14");
    server.stop();
    std::filesystem::remove_all(dir);
}

// A route marked long-running runs on the blocking pool: while it holds every event loop's
// share of slow calls, an ordinary request on another connection is still answered.
TEST(Server, LongRunningRoutesDoNotStallTheLoops) {
    auto router = std::make_shared<Router>();
    std::mutex mu;
    std::condition_variable cv;
    bool released = false;
    std::atomic<int> waiting{0};
    router->post("/slow", [&](Context& c) {
        // Counted before the wait, so the test thread can tell when all four handlers have been
        // entered and are about to block.
        ++waiting;
        std::unique_lock lock(mu);
        // The predicate makes the wait hold through spurious wake-ups, and lets a handler that
        // arrives after the release pass straight through.
        cv.wait(lock, [&] { return released; });
        c.text(200, "slow");
    });
    router->get("/fast", [](Context& c) { c.text(200, "fast"); });
    router->markLongRunning("POST", "/slow");
    // A mark must name a registered route by method and path; /slow exists for POST only, so GET
    // is refused.
    EXPECT_THROW(router->markLongRunning("GET", "/slow"), std::logic_error);
    eq::http::ServerOptions options;
    // Two loops against four slow calls: if the handlers ran on the loops, at most two could be
    // waiting at once and the count would never reach 4. The pool of 8 has room for all four.
    options.loops = 2;
    options.blockingThreads = 8;
    eq::http::Server server(options, router);
    ASSERT_EQ(server.bind("127.0.0.1", 0), "");
    server.start();
    std::vector<std::thread> slow;
    std::atomic<int> slowAnswers{0};
    for (int i = 0; i < 4; ++i) {
        slow.emplace_back([&] {
            httplib::Client c("127.0.0.1", server.port());
            // The client must outwait the time its call is held, or it would give up and the final
            // count of 4 would fall short.
            c.set_read_timeout(60, 0);
            auto res = c.Post("/slow", "", "text/plain");
            if (res && res->body == "slow") ++slowAnswers;
        });
    }
    ASSERT_TRUE(eq::test::waitUntil([&] { return waiting >= 4; }));
    httplib::Client fast("127.0.0.1", server.port());
    auto res = fast.Get("/fast");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, "fast");
    EXPECT_EQ(slowAnswers, 0);  // answered while every slow call was still held
    {
        // The flag is changed under the mutex, so no handler can test it, miss the change and then
        // fall asleep after the notification has gone out.
        std::lock_guard lock(mu);
        released = true;
    }
    cv.notify_all();
    // The threads use the server and the counter by reference, so they are joined before the final
    // count is read and before the server stops.
    for (auto& t : slow) t.join();
    EXPECT_EQ(slowAnswers, 4);
    server.stop();
}

}  // namespace
