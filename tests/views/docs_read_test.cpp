// Reading stored documents and pictures: by name and by row, byte ranges, conditional requests,
// pages a browser would run, and 404 wherever nothing may be served.
#include <gtest/gtest.h>

#include <chrono>

#include "docs_env.h"

namespace eq::views::docs_testing {
namespace {

namespace fs = std::filesystem;

// Reads stored files over HTTP, by file name and by the id of a database row, and compares status,
// body and headers. SetUp writes the files and inserts the rows the tests ask for, so the ids in
// the request paths make sense only next to its INSERT statements. Originals and thumbnails of
// p.png hold different text, so the body shows which of the two was served.
class ReadTest : public DocsTest {
protected:
    void SetUp() override {
        DocsTest::SetUp();
        // Ten bytes, each digit equal to its own offset, so an expected range can be read straight
        // off the content: bytes 2-5 are "2345".
        writeFile(docs() / "a.pdf", "0123456789");
        // A fixed modification time: Thu, 01 Oct 2026 08:00:00 GMT.
        fs::last_write_time(
            docs() / "a.pdf",
            fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(
                std::chrono::sys_days{std::chrono::year{2026} / 10 / 1} + std::chrono::hours{8})));
        writeFile(docs() / "manuals" / "m.pdf", "manual");
        writeFile(docs() / "page.svg", "<svg/>");
        writeFile(pics() / "eq" / "p.png", "full-size");
        writeFile(thumbs() / "eq" / "p.png", "thumb");
        // Has no counterpart below thumbs(), so asking for the thumbnail of row 2 has to fall back
        // to this file.
        writeFile(pics() / "eq" / "nothumb.png", "only full-size");
        writeFile(pics() / "eq" / "x.svg", "<svg/>");
        writeFile(thumbs() / "eq" / "x.svg", "<svg/>");
        // Target of the rows that climb out with "../..": row 2 of eq_doc and row 4 of eq_pic. If
        // they were followed, the answer would carry this text and not a 404.
        writeFile(base_ / "conf" / "app.ini", "JwtSecret = secret");
        db().exec(
            "INSERT INTO eq_doc (id, docpath, newdocname) VALUES (1, 'manuals', 'm.pdf'), "
            "(2, '../..', 'conf/app.ini'), (3, 'manuals', 'gone.pdf'), (4, NULL, 'a.pdf');"
            "INSERT INTO eq_pic (id, picpath, newpicname) VALUES (1, 'eq', 'p.png'), "
            "(2, 'eq', 'nothumb.png'), (3, 'eq', ''), (4, '../../conf', 'app.ini'), "
            "(5, 'eq', 'x.svg')");
    }

    static httplib::Result get(const std::string& path, httplib::Headers headers = {}) {
        return client().Get(path.c_str(), headers);
    }
};

TEST_F(ReadTest, RawFileWithRangesAndConditionalRequests) {
    struct Case {
        const char* what;
        httplib::Headers headers;
        int status;
        std::string body;
        std::string contentRange;
    };
    const std::string lastModified = "Thu, 01 Oct 2026 08:00:00 GMT";
    // Offsets run from 0 to 9. An end beyond that is cut, so 8-100 becomes 8-9, and a suffix of 50
    // gives the whole file but still as 206. A start of 10 overlaps nothing and gives 416.
    // If-Modified-Since with the file's own second gives 304, one second earlier gives the full
    // body, and a date that cannot be parsed is ignored.
    const std::vector<Case> cases = {
        {"whole file", {}, 200, "0123456789", ""},
        {"one range", {{"Range", "bytes=2-5"}}, 206, "2345", "bytes 2-5/10"},
        {"open range", {{"Range", "bytes=7-"}}, 206, "789", "bytes 7-9/10"},
        {"suffix range", {{"Range", "bytes=-3"}}, 206, "789", "bytes 7-9/10"},
        {"range past the end", {{"Range", "bytes=8-100"}}, 206, "89", "bytes 8-9/10"},
        {"suffix longer than the file",
         {{"Range", "bytes=-50"}},
         206,
         "0123456789",
         "bytes 0-9/10"},
        {"range after the end",
         {{"Range", "bytes=10-"}},
         416,
         "invalid range: failed to overlap",
         "bytes */10"},
        {"not modified", {{"If-Modified-Since", lastModified}}, 304, "", ""},
        {"modified since",
         {{"If-Modified-Since", "Thu, 01 Oct 2026 07:59:59 GMT"}},
         200,
         "0123456789",
         ""},
        {"unreadable date", {{"If-Modified-Since", "yesterday"}}, 200, "0123456789", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto res = get("/authdata/getfileraw/a.pdf", c.headers);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
        EXPECT_EQ(res->body, c.body);
        EXPECT_EQ(res->get_header_value("Content-Range"), c.contentRange);
        EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff");
        if (c.status != 416) {
            EXPECT_EQ(res->get_header_value("Last-Modified"), lastModified);
        }
        // Content-Length counts the bytes sent, not the file: 4 for bytes 2-5. The 304 and 416
        // answers carry no part of the PDF and are left out.
        if (c.status == 200 || c.status == 206) {
            EXPECT_EQ(res->get_header_value("Content-Type"), "application/pdf");
            EXPECT_EQ(res->get_header_value("Content-Length"), std::to_string(c.body.size()));
        }
    }
}

TEST_F(ReadTest, ServedByRow) {
    struct Case {
        std::string method, path, body;
    };
    // The same id gives different bytes by route: picture 1 is "full-size" through getoriginimage
    // and "thumb" through getthumbnailimage. A NULL docpath means the file lies directly in
    // docs().
    const std::vector<Case> cases = {
        {"GET", "/authdata/downloadfile/1", "manual"},
        {"GET", "/data/downloadfile/1", "manual"},
        {"GET", "/authdata/downloadfile/4", "0123456789"},  // NULL docpath
        {"POST", "/authdata/getoriginimage/1", "full-size"},
        {"GET", "/data/getoriginimage/1", "full-size"},
        {"GET", "/authdata/getthumbnailimage/1", "thumb"},
        {"GET", "/data/getthumbnailimage/1", "thumb"},
        {"GET", "/authdata/getthumbnailimage/2", "only full-size"},  // no thumbnail
        {"GET", "/authdata/getfileraw/a.pdf", "0123456789"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto res = c.method == "GET" ? client().Get(c.path.c_str())
                                     : client().Post(c.path.c_str(), "", "text/plain");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->body, c.body);
        EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff");
        // get_header_value gives an empty string for an absent header, so this demands that these
        // files are not forced into a download.
        EXPECT_EQ(res->get_header_value("Content-Disposition"), "");
    }
}

TEST_F(ReadTest, PagesABrowserWouldRunAreDownloads) {
    // An SVG can carry script that a browser runs when it shows the file as a page. Picture 5 is
    // x.svg.
    for (const std::string path :
         {"/authdata/getfileraw/page.svg", "/data/getoriginimage/5", "/data/getthumbnailimage/5"}) {
        SCOPED_TRACE(path);
        auto res = get(path);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->body, "<svg/>");
        EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff");
        // The 11 characters are the length of "attachment;"; what follows it is left open.
        EXPECT_EQ(res->get_header_value("Content-Disposition").substr(0, 11), "attachment;");
    }
}

TEST_F(ReadTest, NotFound) {
    // "%2E%2E" decodes to "..", the parent of docs(). The id with the quote decodes to x' OR 1=1
    // and has to count as an id without a row, not as a piece of SQL.
    const std::vector<std::string> paths = {
        "/authdata/getfileraw/missing.pdf",
        "/authdata/getfileraw/%2E%2E",
        "/authdata/getfileraw/manuals",  // a folder
        "/authdata/getfileraw/m.pdf",    // only in a sub-folder
        "/authdata/downloadfile/999",    // no row
        "/authdata/downloadfile/2",      // row pointing outside
        "/authdata/downloadfile/3",      // file gone
        "/authdata/downloadfile/x'%20OR%201=1",
        "/data/getoriginimage/999",
        "/data/getoriginimage/3",  // row without a stored name
        "/data/getoriginimage/4",  // row pointing outside
        "/authdata/getthumbnailimage/999",
        "/authdata/getthumbnailimage/3",
        "/authdata/getthumbnailimage/4",
    };
    for (const auto& path : paths) {
        SCOPED_TRACE(path);
        auto res = get(path);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 404);
        // One body for all these causes, so a client cannot tell a row pointing outside from a row
        // that does not exist.
        EXPECT_EQ(res->body, "404 page not found");
        EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff");
    }
}

}  // namespace
}  // namespace eq::views::docs_testing
