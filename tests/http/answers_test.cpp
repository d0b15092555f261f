// The answer side of the engine: the writer refuses headers that would split the answer and
// dates every answer, If-Range decides between a range and the whole file, and stored files are
// delivered by one rule (passive types inline, the rest as sandboxed downloads).
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>
#include <utime.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "http/date.h"
#include "http/router.h"
#include "http/server.h"
#include "http/stored_files.h"

namespace {

namespace fs = std::filesystem;
using eq::http::Context;
using eq::http::Router;

// Checks answers on two levels. The writer's rules are tried over a real socket, with a running
// server and httplib as its client, because they apply when an answer is sent. Ranges and stored
// files are tried in process: call() takes one request through a router and hands back the
// response the handler filled. The files delivered there lie in a TempFolder, which has to outlive
// the requests that read them.
const std::regex kHttpDate(R"([A-Z][a-z]{2}, \d{2} [A-Z][a-z]{2} \d{4} \d{2}:\d{2}:\d{2} GMT)");

// The path carries no query, so target and path are the same text. No socket is involved: the
// result shows what router and handler set, not what the server adds while sending.
eq::http::Response call(const Router& router, const std::string& method, const std::string& path,
                        eq::http::Headers headers = {}) {
    eq::http::Request req;
    req.method = method;
    req.target = path;
    req.path = path;
    req.headers = std::move(headers);
    eq::http::Response res;
    router.dispatch(req, res);
    return res;
}

// A folder below the system's temporary folder, removed with the fixture.
class TempFolder final {
public:
    // The process id keeps test runs at the same time apart: stem "eq-stored-" in process 4711
    // gives "eq-stored-4711". A folder left over from an earlier run is no error and is used
    // again.
    explicit TempFolder(const std::string& stem)
        : dir_(fs::temp_directory_path() / (stem + std::to_string(::getpid()))) {
        fs::create_directories(dir_);
    }
    ~TempFolder() {
        // With an error code remove_all reports a failure instead of throwing, and an exception
        // leaving a destructor would end the program.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    std::string write(const std::string& name, const std::string& content) const {
        // The unnamed stream is closed at the end of this statement, so the content is on file
        // before the path is returned. An existing file of that name is replaced.
        std::ofstream(dir_ / name, std::ios::binary) << content;
        return (dir_ / name).string();
    }

private:
    fs::path dir_;
};

TEST(AnswerWriter, RefusesHeadersThatWouldSplitTheAnswerAndDatesEveryAnswer) {
    struct Case {
        std::string path, name, value, logged;
    };
    // CR and LF are tried together and each alone, as either one must be enough for a refusal. The
    // NUL value needs its length 3, since a plain literal would end after "a". The last row's
    // logged name is a raw string: the log shows backslash, r, backslash, n, so a bad name cannot
    // break the log line.
    const std::vector<Case> cases = {
        {"/crlf", "X-Note", "a\r\nSet-Cookie: evil=1", R"("X-Note")"},
        {"/lf", "X-Note", "a\nSet-Cookie: evil=1", R"("X-Note")"},
        {"/cr", "X-Note", "a\rSet-Cookie: evil=1", R"("X-Note")"},
        {"/nul", "X-Note", std::string("a\0b", 3), R"("X-Note")"},
        {"/name", "Set-Cookie: evil=1\r\nX-Note", "a", R"("Set-Cookie: evil=1\r\nX-Note")"},
    };
    auto router = std::make_shared<Router>();
    for (const auto& k : cases) {
        // The handler itself ends normally with 200 and a body. The refusal has to replace both,
        // which is why 500 and an empty body are expected below.
        router->get(k.path, [k](Context& c) {
            c.setHeader(k.name, k.value);
            c.text(200, "body");
        });
    }
    router->get("/fine", [](Context& c) { c.text(200, "fine"); });
    eq::http::Server server(eq::http::ServerOptions{}, router);
    // Port 0 lets the system choose a free port, so port() is read only after the bind. An empty
    // text means success.
    ASSERT_EQ(server.bind("127.0.0.1", 0), "");
    server.start();
    httplib::Client client("127.0.0.1", server.port());
    for (const auto& k : cases) {
        SCOPED_TRACE(k.path);
        // Only this one request is captured, so the text belongs to this case. The capture ends
        // before the first ASSERT, which could otherwise leave the test with stderr still
        // redirected.
        testing::internal::CaptureStderr();
        const auto res = client.Get(k.path);
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 500);
        EXPECT_EQ(res->body, "");
        // A Set-Cookie header here would mean that the client read the injected text as a header
        // line of its own.
        EXPECT_FALSE(res->has_header("Set-Cookie"));
        EXPECT_FALSE(res->has_header("X-Note"));
        EXPECT_TRUE(std::regex_match(res->get_header_value("Date"), kHttpDate));
        EXPECT_NE(err.find("http: answer to GET \"" + k.path + "\" refused: header " + k.logged +
                           " holds CR, LF or NUL\n"),
                  std::string::npos)
            << err;
    }
    // The connection and the server go on.
    const auto fine = client.Get("/fine");
    ASSERT_TRUE(fine);
    EXPECT_EQ(fine->status, 200);
    EXPECT_EQ(fine->body, "fine");
    EXPECT_EQ(fine->get_header_value_count("Date"), 1U);
    // A date that cannot be read becomes 0, the year 1970, and so fails the five-second check
    // below.
    const std::time_t sent = eq::http::parseHttpDate(fine->get_header_value("Date")).value_or(0);
    EXPECT_LE(std::abs(sent - std::time(nullptr)), 5);
    server.stop();
}

TEST(FileAnswer, IfRangeSendsTheRangeOnlyOfTheSameCopy) {
    const TempFolder dir("eq-if-range-");
    const std::string old = dir.write("old.xlsx", "0123456789");
    // The time is set after writing, because writing would set it to now. A date long past
    // identifies the copy, while one from the current second does not, as the last case shows.
    const utimbuf times{1714521600, 1714521600};  // Wed, 01 May 2024 00:00:00 GMT
    ASSERT_EQ(::utime(old.c_str(), &times), 0);
    const std::string fresh = dir.write("fresh.xlsx", "abcdefghij");
    Router r;
    r.get("/old", [&](Context& c) { c.file(old); });
    r.post("/old", [&](Context& c) { c.file(old); });
    r.post("/fresh", [&](Context& c) { c.file(fresh); });
    const std::string stamp = "Wed, 01 May 2024 00:00:00 GMT";
    // The date is taken from a real answer, so If-Range in the last case equals what the server
    // sends and a mismatch cannot explain the 200.
    const std::string freshStamp = call(r, "POST", "/fresh").header("Last-Modified");
    struct Case {
        std::string method, path;
        eq::http::Headers headers;
        int status;
        std::string body, contentRange;
    };
    // Both ends of a range count: of the ten bytes, 2-5 is the four bytes "2345", and -3 is the
    // last three, 7 to 9.
    const std::vector<Case> cases = {
        {"GET", "/old", {{"Range", "bytes=2-5"}, {"If-Range", stamp}}, 206, "2345", "bytes 2-5/10"},
        {"POST", "/old", {{"Range", "bytes=-3"}, {"If-Range", stamp}}, 206, "789", "bytes 7-9/10"},
        // A copy of another build, an entity tag (none is ever sent) or no date at all.
        {"POST",
         "/old",
         {{"Range", "bytes=2-5"}, {"If-Range", "Tue, 30 Apr 2024 23:59:59 GMT"}},
         200,
         "0123456789",
         ""},
        {"GET", "/old", {{"Range", "bytes=2-5"}, {"If-Range", "\"v1\""}}, 200, "0123456789", ""},
        {"GET", "/old", {{"Range", "bytes=2-5"}, {"If-Range", "W/\"v1\""}}, 200, "0123456789", ""},
        {"GET", "/old", {{"Range", "bytes=2-5"}, {"If-Range", "garbage"}}, 200, "0123456789", ""},
        // Without a range If-Range changes nothing; a range beyond the file of another copy is
        // the whole file rather than 416.
        {"GET", "/old", {{"If-Range", "garbage"}}, 200, "0123456789", ""},
        {"GET", "/old", {{"Range", "bytes=20-"}, {"If-Range", "\"v1\""}}, 200, "0123456789", ""},
        // A file written this second: another build within the same second would carry the same
        // date, so the date does not tell the copies apart.
        {"POST",
         "/fresh",
         {{"Range", "bytes=2-5"}, {"If-Range", freshStamp}},
         200,
         "abcdefghij",
         ""},
    };
    for (const auto& k : cases) {
        // If-Range stands last in each row and names the case. A row without headers would make
        // back() undefined.
        SCOPED_TRACE(k.method + " " + k.path + " " + k.headers.back().second);
        const auto res = call(r, k.method, k.path, k.headers);
        EXPECT_EQ(res.status, k.status);
        EXPECT_EQ(res.bodyText(), k.body);
        EXPECT_EQ(res.header("Content-Range"), k.contentRange);
    }
}

TEST(StoredFiles, OnlyPassiveTypesDisplayInPlace) {
    const TempFolder dir("eq-stored-");
    struct Case {
        std::string name;
        bool passive;
    };
    // Only the last extension decides, without regard to case: "a.svg.png" is passive,
    // "a.png.html" is not. A name without an extension is not passive.
    const std::vector<Case> cases = {
        {"p.png", true},    {"P.JPG", true},        {"p.jpeg", true},      {"p.gif", true},
        {"p.bmp", true},    {"p.ico", true},        {"p.webp", true},      {"m.pdf", true},
        {"t.txt", true},    {"d.docx", true},       {"w.xlsx", true},      {"a.zip", true},
        {"x.svg", false},   {"X.SVG", false},       {"h.html", false},     {"h.htm", false},
        {"h.xhtml", false}, {"d.xml", false},       {"s.js", false},       {"s.mjs", false},
        {"c.css", false},   {"noextension", false}, {"a.png.html", false}, {"a.svg.png", true},
    };
    Router r;
    // The wildcard's value starts with a slash, so substr(1) turns "/p.png" into "p.png". The file
    // is written during the request, just before it is served.
    r.get("/*name", [&](Context& c) {
        eq::http::serveStored(c, dir.write(c.param("name").substr(1), "content"));
    });
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(eq::http::isPassiveType(k.name), k.passive);
        const auto res = call(r, "GET", "/" + k.name);
        EXPECT_EQ(res.status, 200);
        EXPECT_EQ(res.bodyText(), "content");
        EXPECT_EQ(res.header("X-Content-Type-Options"), "nosniff");
        EXPECT_EQ(res.header("Content-Security-Policy"), k.passive ? "" : "sandbox");
        // The names are plain ASCII, so the quoted form and the UTF-8 form carry the same text
        // without percent signs.
        EXPECT_EQ(
            res.header("Content-Disposition"),
            k.passive ? "" : "attachment; filename=\"" + k.name + "\"; filename*=UTF-8''" + k.name);
    }
    // A missing file is the plain 404.
    Router missing;
    // The name ends in .svg, which would be a download if the file existed. The 404 must not carry
    // that header.
    missing.get("/m", [&](Context& c) { eq::http::serveStored(c, "/nonexistent/eq/x.svg"); });
    const auto res = call(missing, "GET", "/m");
    EXPECT_EQ(res.status, 404);
    EXPECT_EQ(res.body, "404 page not found");
    EXPECT_FALSE(res.hasHeader("Content-Disposition"));
}

}  // namespace
