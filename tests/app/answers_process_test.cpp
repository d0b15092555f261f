// What every answer of the real eqserver carries and never carries: no header line of a client's
// choosing through the trailing-slash redirect, stored files that a browser would run delivered
// only as sandboxed downloads, a Date on every answer, If-Range honoured, and an HTTPS listener
// that cannot start ending the process.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>

#include "app/process.h"

namespace eq::test {
namespace {

namespace fs = std::filesystem;

// "Thu, 17 Dec 2026 08:00:00 GMT"
const std::regex kHttpDate(R"([A-Z][a-z]{2}, \d{2} [A-Z][a-z]{2} \d{4} \d{2}:\d{2}:\d{2} GMT)");

// Parent folders are made first because an output stream does not create them. Binary mode keeps
// the bytes as given, and the temporary stream is closed at the end of its statement, so the
// content is written out before the caller goes on.
void writeFile(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// The service on a temporary base folder without a database: the routes below answer without
// one.
class Answers : public ::testing::Test {
protected:
    // Called by the tests themselves rather than from a SetUp, so that a test can put its files
    // into the base folder before the service runs. The port is chosen first because app.ini has
    // to name it.
    void start() {
        port_ = freePort();
        folder_.writeAppIni("HttpPort = " + std::to_string(port_) + "\n");
        ASSERT_TRUE(startService(child_, folder_, port_));
    }
    // Google Test runs this even when an ASSERT has ended the test body early, so the child does
    // not outlive its test.
    void TearDown() override { stopService(child_); }
    // The read timeout of 30 seconds turns an answer that never comes into a failed request
    // instead of a hanging test.
    httplib::Client client() const {
        httplib::Client c("127.0.0.1", port_);
        c.set_read_timeout(30, 0);
        return c;
    }
    const fs::path& base() const { return folder_.path(); }

    // Declared before child_ and therefore destroyed after it: the process handle goes before the
    // folder the process works in.
    ServiceFolder folder_;
    int port_ = 0;
    std::unique_ptr<Child> child_;
};

// The head of an answer exactly as sent, on a connection of its own: the HTTP client library
// decodes Location, the very value under test.
std::string rawHead(int port, const std::string& method, const std::string& target) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    // When the connection fails or the request is not sent whole, `answer` stays empty and the
    // caller's comparison fails on an empty head.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        // Limits each wait for data to 30 seconds. On expiry recv returns -1, and the loop ends
        // with what has arrived so far.
        const timeval limit{30, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        // The target goes in exactly as the caller wrote it, with no encoding step. "Connection:
        // close" asks the server to close after the answer, which is what ends the read loop; the
        // zero length tells it that a POST has no body to wait for.
        const std::string request = method + " " + target +
                                    " HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n"
                                    "Connection: close\r\n\r\n";
        // MSG_NOSIGNAL makes a send to a closed connection return an error; without it SIGPIPE
        // would end the whole test program.
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
            // One answer may arrive in several pieces, so they are joined first and the end of the
            // head is looked for afterwards. Appending by count also keeps any NUL bytes.
            char buf[4096];
            ssize_t n;
            while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) answer.append(buf, n);
        }
    }
    ::close(fd);
    // The cut is before the CRLF that ends the last header line, so the head has no trailing line
    // break. Without a blank line find gives npos and everything received is returned.
    return answer.substr(0, answer.find("\r\n\r\n"));
}

TEST_F(Answers, TheSlashRedirectKeepsTheTargetEncodedAndAddsNoHeaderLine) {
    start();
    // `location` is the expected value byte for byte: the case of the percent escapes (%0d or %0D)
    // must survive as well.
    struct Case {
        std::string method, target, status, location;
    };
    const std::string moved = "HTTP/1.1 301 Moved Permanently";
    const std::string temporary = "HTTP/1.1 307 Temporary Redirect";
    // GET is answered with 301 and POST with 307, the status that obliges a client to repeat the
    // same method and body. Only the slash ending the path goes and the query stays:
    // "/authdata/userinfo/?a=b" becomes "/authdata/userinfo?a=b".
    const std::vector<Case> cases = {
        {"GET", "/authdata/getthumbnailimage/a%0d%0aSet-Cookie:%20evil=1/", moved,
         "/authdata/getthumbnailimage/a%0d%0aSet-Cookie:%20evil=1"},
        {"GET", "/authdata/getthumbnailimage/a%0D%0ASet-Cookie:%20evil=1/?x=%0d%0a", moved,
         "/authdata/getthumbnailimage/a%0D%0ASet-Cookie:%20evil=1?x=%0d%0a"},
        {"GET", "/authdata/getthumbnailimage/a%0aSet-Cookie:%20evil=1/", moved,
         "/authdata/getthumbnailimage/a%0aSet-Cookie:%20evil=1"},
        {"GET", "/authdata/getthumbnailimage/a%0dSet-Cookie:%20evil=1/", moved,
         "/authdata/getthumbnailimage/a%0dSet-Cookie:%20evil=1"},
        {"GET", "/authdata/getthumbnailimage/a%00Set-Cookie:%20evil=1/", moved,
         "/authdata/getthumbnailimage/a%00Set-Cookie:%20evil=1"},
        {"POST", "/getopenid/a%0d%0aX:%201/", temporary, "/getopenid/a%0d%0aX:%201"},
        // A final "/" sent encoded is still the slash the redirect takes away.
        {"POST", "/getopenid/a%0d%0aX:%201%2F", temporary, "/getopenid/a%0d%0aX:%201"},
        // The plain redirects stay as they were.
        {"POST", "/auth/", temporary, "/auth"},
        {"GET", "/authdata/userinfo/?a=b", moved, "/authdata/userinfo?a=b"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.method + " " + k.target);
        const std::string head = rawHead(port_, k.method, k.target);
        // The date is the only part that changes between runs. Replacing it by a fixed text lets
        // the whole head be compared as one string; a missing or misformed Date is not replaced,
        // so the comparison fails on it too.
        const std::regex date(
            "\r\nDate: [A-Z][a-z]{2}, \\d{2} [A-Z][a-z]{2} \\d{4} \\d{2}:\\d{2}:\\d{2} GMT");
        // The status line and exactly these lines, in this order: nothing of the client's.
        EXPECT_EQ(std::regex_replace(head, date, "\r\nDate: <now>"),
                  k.status + "\r\nLocation: " + k.location +
                      "\r\nDate: <now>\r\nContent-Length: 0\r\nConnection: close");
    }
}

TEST_F(Answers, StoredFilesABrowserWouldRunAreSandboxedDownloads) {
    // The same script goes into the picture, thumbnail and file folders, so that the routes to all
    // three are shown to treat it alike.
    const std::string script = "<svg xmlns='http://www.w3.org/2000/svg'><script>1</script></svg>";
    writeFile(base() / "uploads/images/eq/x.svg", script);
    writeFile(base() / "uploads/thumbnail/eq/x.svg", script);
    writeFile(base() / "uploads/file/x.svg", script);
    writeFile(base() / "uploads/file/page.html", "<script>1</script>");
    // The upper-case ending checks a name whose type falls back to application/octet-stream: it
    // must still come as a sandboxed download.
    writeFile(base() / "uploads/file/page.XHTML", "<script>1</script>");
    writeFile(base() / "uploads/file/data.xml", "<a/>");
    writeFile(base() / "uploads/file/run.js", "1");
    writeFile(base() / "uploads/file/noextension", "1");
    writeFile(base() / "uploads/images/eq/p.png", "png bytes");
    writeFile(base() / "uploads/file/m.pdf", "pdf bytes");
    writeFile(base() / "dist/static/app.js", "front end");
    start();
    // `disposition` is only the beginning of the expected header, up to and including the "; "
    // after the quoted file name.
    struct Case {
        std::string path, body, contentType, disposition;
    };
    const std::string svg = "image/svg+xml";
    // /file/x.svg and /uploads/file/x.svg reach the same stored file by two routes; both must
    // carry the protecting headers.
    const std::vector<Case> active = {
        {"/uploads/images/eq/x.svg", script, svg, R"(attachment; filename="x.svg"; )"},
        {"/uploads/thumbnail/eq/x.svg", script, svg, R"(attachment; filename="x.svg"; )"},
        {"/file/x.svg", script, svg, R"(attachment; filename="x.svg"; )"},
        {"/uploads/file/x.svg", script, svg, R"(attachment; filename="x.svg"; )"},
        {"/file/page.html", "<script>1</script>", "text/html; charset=utf-8",
         R"(attachment; filename="page.html"; )"},
        {"/file/page.XHTML", "<script>1</script>", "application/octet-stream",
         R"(attachment; filename="page.XHTML"; )"},
        {"/uploads/file/data.xml", "<a/>", "text/xml; charset=utf-8",
         R"(attachment; filename="data.xml"; )"},
        {"/file/run.js", "1", "text/javascript; charset=utf-8",
         R"(attachment; filename="run.js"; )"},
        {"/file/noextension", "1", "application/octet-stream",
         R"(attachment; filename="noextension"; )"},
    };
    auto c = client();
    for (const auto& k : active) {
        SCOPED_TRACE(k.path);
        // HEAD has to give the same status and headers as GET, with an empty body.
        for (const bool head : {false, true}) {
            const auto res = head ? c.Head(k.path) : c.Get(k.path);
            ASSERT_TRUE(res);
            EXPECT_EQ(res->status, 200);
            EXPECT_EQ(res->body, head ? "" : k.body);
            EXPECT_EQ(res->get_header_value("Content-Type"), k.contentType);
            // rfind with position 0 looks only at the start, so a result of 0 means "begins with".
            // What follows the prefix is not compared, and the actual header is printed on
            // failure.
            EXPECT_EQ(res->get_header_value("Content-Disposition").rfind(k.disposition, 0), 0U)
                << res->get_header_value("Content-Disposition");
            EXPECT_EQ(res->get_header_value("Content-Security-Policy"), "sandbox");
            EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff");
        }
    }
    // Pictures and documents display in place, as before.
    for (const auto& [path, body, type] : std::vector<std::array<std::string, 3>>{
             {"/uploads/images/eq/p.png", "png bytes", "image/png"},
             {"/file/m.pdf", "pdf bytes", "application/pdf"}}) {
        SCOPED_TRACE(path);
        const auto res = c.Get(path);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->body, body);
        EXPECT_EQ(res->get_header_value("Content-Type"), type);
        EXPECT_FALSE(res->has_header("Content-Disposition"));
        EXPECT_FALSE(res->has_header("Content-Security-Policy"));
        // Display in place does not lift this header: the browser must keep to the declared type
        // and not guess another from the content.
        EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff");
    }
    // The front end's own files are the application: no download, no sandbox.
    const auto app = c.Get("/static/app.js");
    ASSERT_TRUE(app);
    EXPECT_EQ(app->status, 200);
    EXPECT_EQ(app->body, "front end");
    EXPECT_FALSE(app->has_header("Content-Disposition"));
    EXPECT_FALSE(app->has_header("Content-Security-Policy"));
    // This header is tied to the stored files too, so its absence here shows that /static is
    // answered by other rules than the uploads.
    EXPECT_FALSE(app->has_header("X-Content-Type-Options"));
}

TEST_F(Answers, EveryAnswerCarriesADate) {
    writeFile(base() / "uploads/file/a.txt", "0123456789");
    writeFile(base() / "dist/index.html", "<html></html>");
    start();
    auto c = client();
    // Sent with each request of the table below, so the dates are checked on answers to
    // cross-origin requests, the OPTIONS one included.
    const httplib::Headers origin = {{"Origin", "http://example.test"}};
    struct Case {
        std::string method, path;
        int status;
    };
    // The rows mix front end, stored file, unknown path, guard, redirect and OPTIONS, since these
    // answers may be produced at different places in the server.
    const std::vector<Case> cases = {
        {"GET", "/", 200},
        {"GET", "/file/a.txt", 200},
        {"HEAD", "/file/a.txt", 200},
        {"GET", "/no/such/path", 404},
        {"GET", "/favicon.ico", 404},
        {"GET", "/authdata/userinfo", 200},  // the guard's answer without a token
        {"GET", "/authdata/userinfo/", 301},
        {"OPTIONS", "/authdata/GetDataByName", 200},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.method + " " + k.path);
        // Built by hand because the method varies by row; send() then takes GET, HEAD and OPTIONS
        // through one loop. The client does not follow redirects unless told to, so the 301 itself
        // is seen.
        httplib::Request req;
        req.method = k.method;
        req.path = k.path;
        req.headers = origin;
        const auto res = c.send(req);
        ASSERT_TRUE(res) << httplib::to_string(res.error());
        EXPECT_EQ(res->status, k.status);
        // The count catches a Date added twice, which get_header_value would hide by returning
        // just one of them.
        EXPECT_EQ(res->get_header_value_count("Date"), 1U);
        EXPECT_TRUE(std::regex_match(res->get_header_value("Date"), kHttpDate))
            << res->get_header_value("Date");
    }
    // Also a 304.
    const auto lastModified = c.Get("/file/a.txt")->get_header_value("Last-Modified");
    // The server's own Last-Modified is sent back unchanged, so the file counts as not modified
    // since then.
    const auto notModified = c.Get("/file/a.txt", {{"If-Modified-Since", lastModified}});
    ASSERT_TRUE(notModified);
    EXPECT_EQ(notModified->status, 304);
    EXPECT_TRUE(std::regex_match(notModified->get_header_value("Date"), kHttpDate));
}

TEST_F(Answers, IfRangeResumesOnlyTheSameCopy) {
    const fs::path file = base() / "uploads/file/book.xlsx";
    writeFile(file, "0123456789");
    // Thu, 01 Oct 2026 08:00:00 GMT
    fs::last_write_time(file, fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(
                                  std::chrono::sys_days{std::chrono::year{2026} / 10 / 1} +
                                  std::chrono::hours{8})));
    start();
    // Must name the same moment as the file time set above. That time is a whole second because
    // HTTP dates carry no fractions.
    const std::string stamp = "Thu, 01 Oct 2026 08:00:00 GMT";
    struct Case {
        std::string ifRange;
        int status;
        std::string body, contentRange;
    };
    // Range ends are inclusive: bytes 2-5 of "0123456789" are "2345", four of ten. A date one
    // second early or one second late both give the whole file, so the date has to be equal, not
    // merely recent enough.
    const std::vector<Case> cases = {
        {"", 206, "2345", "bytes 2-5/10"},
        {stamp, 206, "2345", "bytes 2-5/10"},
        {"Thu, 01 Oct 2026 07:59:59 GMT", 200, "0123456789", ""},  // an earlier build
        {"Thu, 01 Oct 2026 08:00:01 GMT", 200, "0123456789", ""},
        {"\"an-entity-tag\"", 200, "0123456789", ""},
        {"not a date", 200, "0123456789", ""},
    };
    auto c = client();
    for (const auto& k : cases) {
        SCOPED_TRACE(k.ifRange);
        httplib::Headers headers = {{"Range", "bytes=2-5"}};
        // The empty row sends no If-Range at all: a plain range request, which must get its part.
        if (!k.ifRange.empty()) headers.emplace("If-Range", k.ifRange);
        const auto res = c.Get("/file/book.xlsx", headers);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, k.status);
        EXPECT_EQ(res->body, k.body);
        // An absent header reads as "", so the rows with status 200 also require that no
        // Content-Range is sent.
        EXPECT_EQ(res->get_header_value("Content-Range"), k.contentRange);
        // The length is that of the body sent, not of the file: 4 for the part, 10 for the whole.
        EXPECT_EQ(res->get_header_value("Content-Length"), std::to_string(k.body.size()));
        EXPECT_EQ(res->get_header_value("Last-Modified"), stamp);
    }
}

// A listening socket on any free port, held by the test.
class BusyPort final {
public:
    // sin_port stays 0, which lets the kernel choose a free port; getsockname then reads back
    // which one it was. Listening on it makes a later attempt to listen there fail with "Address
    // already in use".
    BusyPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 1);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~BusyPort() { ::close(fd_); }
    // The object owns the descriptor; a copy would close it a second time.
    BusyPort(const BusyPort&) = delete;
    BusyPort& operator=(const BusyPort&) = delete;
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// Uses no fixture, because each case writes its own app.ini and starts its own process, which is
// expected to end by itself instead of becoming ready.
TEST(HttpsStart, AListenerThatCannotStartEndsTheProcess) {
    ServiceFolder f;
    const std::string crt = (f.path() / "conf/server.crt").string();
    const std::string key = (f.path() / "conf/server.key").string();
    // Makes a self-signed certificate and its key, with -nodes leaving the key without a
    // passphrase so that nothing has to be typed in. The openssl command must be installed,
    // otherwise the test stops here.
    ASSERT_EQ(std::system(("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost "
                           "-keyout '" +
                           key + "' -out '" + crt + "' >/dev/null 2>&1")
                              .c_str()),
              0);
    f.write("conf/broken.crt", "-----BEGIN CERTIFICATE-----\nnot a certificate\n");
    // Lives until the end of the test, so the port is still taken when the busy cases run.
    const BusyPort busy;
    const std::string base = f.path().string() + "/";
    // app.ini gets the paths relative to the base folder, while the expected message shows them in
    // full, with `base` in front.
    const auto tlsLine = [&](const std::string& crtFile) {
        return " https set-up failed: cannot use certificate " + base + crtFile + " with key " +
               base + "conf/server.key\n";
    };
    const std::string busyLine = " https listen error: listen tcp :" + std::to_string(busy.port()) +
                                 ": bind: Address already in use\n";
    // `mode` is the value of Https: 1 for HTTPS only, 2 for HTTP and HTTPS together. An empty
    // `line` marks the case with the foreign key, whose expected text is put together in the loop.
    struct Case {
        std::string name;
        int mode;
        std::string crt;
        bool busyHttps;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"missing certificate, https only", 1, "conf/missing.crt", false,
         tlsLine("conf/missing.crt")},
        {"broken certificate, https only", 1, "conf/broken.crt", false, tlsLine("conf/broken.crt")},
        {"key of another certificate, both", 2, "conf/server.crt", false, ""},
        {"busy https port, https only", 1, "conf/server.crt", true, busyLine},
        {"busy https port, both", 2, "conf/server.crt", true, busyLine},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const int http = freePort();
        std::string keyLine = "KeyPath = conf/server.key\n";
        if (k.line.empty()) {
            // A key that does not belong to the certificate.
            const std::string otherKey = (f.path() / "conf/other.key").string();
            // A freshly generated key is valid in itself but does not match the public key in
            // server.crt, so the failure comes from the pair and not from an unreadable file.
            ASSERT_EQ(std::system(
                          ("openssl genrsa -out '" + otherKey + "' 2048 >/dev/null 2>&1").c_str()),
                      0);
            keyLine = "KeyPath = conf/other.key\n";
        }
        // Written anew for each case before the process starts. The HTTPS port is the occupied one
        // only in the busy cases; the others get a free port, so that only the certificate or key
        // can fail.
        f.writeAppIni("Https = " + std::to_string(k.mode) + "\nHttpPort = " + std::to_string(http) +
                      "\nHttpsPort = " + std::to_string(k.busyHttps ? busy.port() : freePort()) +
                      "\nCrtPath = " + k.crt + "\n" + keyLine);
        Child c(f, {});
        EXPECT_EQ(c.wait(), 1) << c.err();
        const std::string line = k.line.empty()
                                     ? " https set-up failed: cannot use certificate " + base +
                                           "conf/server.crt with key " + base + "conf/other.key\n"
                                     : k.line;
        // Searched for within the error output, since other text, such as the start of the log
        // line, may stand around it.
        EXPECT_NE(c.err().find(line), std::string::npos) << c.err();
        EXPECT_EQ(c.out(), "");  // no stop line: the process ended on its own
        // With mode 2 the plain HTTP listener must be gone as well: a failed HTTPS listener may
        // not leave the service running on HTTP alone.
        EXPECT_FALSE(portOpen(http));
    }
}

}  // namespace
}  // namespace eq::test
