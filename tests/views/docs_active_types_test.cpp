// Stored documents and pictures that a browser would run are sandboxed downloads on every
// document and picture route; pictures and documents of passive types display in place.
#include <gtest/gtest.h>

#include "docs_env.h"

namespace eq::views::docs_testing {
namespace {

// Supplies one active and one passive file for documents and for pictures, so that each kind of
// route can be checked both ways.
class ActiveTypesTest : public DocsTest {
protected:
    void SetUp() override {
        // Must come first: it empties the base folder and both tables, and would delete anything
        // written before it.
        DocsTest::SetUp();
        writeFile(docs() / "page.html", "<script>1</script>");
        // The upper-case extension checks that the type is recognised whatever its case.
        writeFile(docs() / "data.XML", "<a/>");
        writeFile(docs() / "eq" / "p.svg", "<svg/>");
        writeFile(docs() / "m.pdf", "pdf");
        writeFile(pics() / "eq" / "x.svg", "<svg/>");
        writeFile(thumbs() / "eq" / "x.svg", "<svg/>");
        writeFile(pics() / "eq" / "p.png", "png");
        // Differs from the full picture's content, so a thumbnail route that served the original
        // would be noticed.
        writeFile(thumbs() / "eq" / "p.png", "thumb png");
        // The ids are given explicitly because the request paths name them. An empty path column
        // means the file lies directly in the documents folder.
        db().exec(
            "INSERT INTO eq_doc (id, docpath, newdocname) VALUES (1, 'eq', 'p.svg'), "
            "(2, '', 'page.html'), (3, '', 'm.pdf');"
            "INSERT INTO eq_pic (id, picpath, newpicname) VALUES (1, 'eq', 'x.svg'), "
            "(2, 'eq', 'p.png')");
    }
};

TEST_F(ActiveTypesTest, EveryRouteDeliversByTheSameRule) {
    struct Case {
        std::string method, path, body, disposition;  // disposition "": displayed in place
    };
    const std::vector<Case> cases = {
        {"GET", "/authdata/getfileraw/page.html", "<script>1</script>", "page.html"},
        {"GET", "/data/getfileraw/data.XML", "<a/>", "data.XML"},
        {"GET", "/authdata/downloadfile/1", "<svg/>", "p.svg"},
        {"GET", "/data/downloadfile/2", "<script>1</script>", "page.html"},
        {"POST", "/authdata/getoriginimage/1", "<svg/>", "x.svg"},
        {"GET", "/data/getoriginimage/1", "<svg/>", "x.svg"},
        {"GET", "/authdata/getthumbnailimage/1", "<svg/>", "x.svg"},
        {"GET", "/data/getthumbnailimage/1", "<svg/>", "x.svg"},
        {"GET", "/authdata/getfileraw/m.pdf", "pdf", ""},
        {"GET", "/authdata/downloadfile/3", "pdf", ""},
        {"POST", "/authdata/getoriginimage/2", "png", ""},
        {"GET", "/data/getthumbnailimage/2", "thumb png", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.path);
        auto res = c.method == "GET" ? client().Get(c.path.c_str())
                                     : client().Post(c.path.c_str(), "", "text/plain");
        // Without a reply there is nothing to dereference below, so this check ends the test
        // instead of continuing.
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->body, c.body);
        EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff");
        // A missing header reads as "", so for passive types this expects that no sandbox policy
        // is sent.
        EXPECT_EQ(res->get_header_value("Content-Security-Policy"),
                  c.disposition.empty() ? "" : "sandbox");
        // The name appears twice, plain and in the extended UTF-8 form: `attachment;
        // filename="p.svg"; filename*=UTF-8''p.svg`. The names here are plain ASCII, so both forms
        // are spelled alike.
        EXPECT_EQ(res->get_header_value("Content-Disposition"),
                  c.disposition.empty() ? ""
                                        : "attachment; filename=\"" + c.disposition +
                                              "\"; filename*=UTF-8''" + c.disposition);
    }
}

}  // namespace
}  // namespace eq::views::docs_testing
