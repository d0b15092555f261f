// Removing pictures and documents: shared files stay while another row refers to them, a
// failing statement removes nothing, paths outside their folder are never touched.
#include <gtest/gtest.h>

#include "docs_env.h"
#include "json/json.h"

namespace eq::views::docs_testing {
namespace {

using json::Json;
using test::TextTable;

// Removes pictures and documents over HTTP and checks the JSON answer, the ids left in the table
// and the files left on disk. SetUp lets two rows share one stored file and gives a third row its
// own, so a removal may or may not take the file along. post sends a request, ok, fail and deleted
// build the expected answers, and ids lists the surviving rows. The table-driven tests call SetUp
// again for each case, since each expects to start from the full set.
class RemovalTest : public DocsTest {
protected:
    // Runs more than once within a test. The rows have fixed ids and the cases expect exact id
    // lists, so this relies on DocsTest::SetUp to start from empty tables.
    void SetUp() override {
        DocsTest::SetUp();
        writeFile(pics() / "eq" / "shared.png", "P");
        writeFile(thumbs() / "eq" / "shared.png", "T");
        writeFile(pics() / "eq" / "own.png", "P2");
        writeFile(thumbs() / "eq" / "own.png", "T2");
        writeFile(docs() / "manuals" / "shared.pdf", "D");
        writeFile(docs() / "manuals" / "own.pdf", "D2");
        // Makes folder.pdf a folder, although row 6 of eq_doc names it as a stored document.
        writeFile(docs() / "manuals" / "folder.pdf" / "keep", "K");
        writeFile(base_ / "conf" / "app.ini", "JwtSecret = secret");
        db().exec(
            "INSERT INTO eq_pic (id, picpath, newpicname) VALUES (1, 'eq', 'shared.png'), "
            "(2, 'eq', 'shared.png'), (3, 'eq', 'own.png');"
            "INSERT INTO eq_doc (id, docpath, newdocname) VALUES (1, 'manuals', 'shared.pdf'), "
            "(2, 'manuals', 'shared.pdf'), (3, 'manuals', 'own.pdf'), (4, '../..', "
            "'conf/app.ini'), "
            "(5, 'manuals', 'gone.pdf'), (6, 'manuals', 'folder.pdf')");
    }

    // The status is 200 for refused removals too; only msg and data tell success from failure.
    static Json post(const std::string& path, const Json& body) {
        auto res = client().Post(path.c_str(), json::dump(body), "application/json");
        EXPECT_TRUE(res);
        if (!res) return nullptr;
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff");
        return Json::parse(res->body);
    }
    static Json removePic(const std::string& name, const std::string& picname, Json params) {
        return post("/authdata/removeimage",
                    Json{{"name", name}, {"picname", picname}, {"params", std::move(params)}});
    }
    static Json ok(Json data) {
        return Json{{"code", 200}, {"msg", "ok"}, {"data", std::move(data)}};
    }
    static Json fail(Json data) {
        return Json{{"code", 200}, {"msg", "fail"}, {"data", std::move(data)}};
    }
    // A DELETE returns no rows and creates no id, hence the empty result and LastInsertId 0; only
    // the row count varies.
    static Json deleted(int rows) {
        return Json{{"result", Json::object()}, {"LastInsertId", 0}, {"RowsAffected", rows}};
    }
    // Gives the ids as one ordered string such as "2,3". The table name goes into the SQL as it
    // stands, so pass literals only.
    static std::string ids(const char* table) {
        return db().scalar(std::string("SELECT GROUP_CONCAT(id ORDER BY id) FROM ") + table);
    }
};

TEST_F(RemovalTest, PictureSharedFileGoesWithItsLastRow) {
    // Row 2 still names shared.png once row 1 is gone, so the picture and its thumbnail both stay.
    EXPECT_EQ(removePic("docsDeletePic", "eq/shared.png", {1}), ok(deleted(1)));
    EXPECT_EQ(ids("eq_pic"), "2,3");
    EXPECT_EQ(filesBelow(pics()), (std::vector<std::string>{"eq/own.png", "eq/shared.png"}));
    EXPECT_EQ(filesBelow(thumbs()), (std::vector<std::string>{"eq/own.png", "eq/shared.png"}));

    // The same file spelled with a double slash and "./", and the id sent as a string: it must
    // still resolve to eq/shared.png. Row 2 was the last to refer to it, so both files go.
    EXPECT_EQ(removePic("docsDeletePic", "eq//./shared.png", {"2"}), ok(deleted(1)));
    EXPECT_EQ(ids("eq_pic"), "3");
    EXPECT_EQ(filesBelow(pics()), std::vector<std::string>{"eq/own.png"});
    EXPECT_EQ(filesBelow(thumbs()), std::vector<std::string>{"eq/own.png"});
}

TEST_F(RemovalTest, PictureCases) {
    struct Case {
        const char* what;
        Json body;
        Json answer;
        std::string rows;  // ids left in eq_pic
        std::vector<std::string> pictures;
    };
    const std::vector<std::string> all = {"eq/own.png", "eq/shared.png"};
    // The statement decides the answer, and the file comes second. A failing or unknown statement
    // leaves rows and files alone, the unknown one with ok and null data. A picname that is
    // outside, absent or already gone does not hold back the deletion of row 3, and own.png then
    // stays because the request did not name it.
    const std::vector<Case> cases = {
        {"failing statement removes nothing",
         Json{{"name", "docsFailing"}, {"picname", "eq/own.png"}, {"params", {"x"}}},
         fail("Error 1146: Table '" + db().name() + ".docs_no_such_table' doesn't exist"), "1,2,3",
         all},
        {"no such named SQL", Json{{"name", "docsNoSuch"}, {"picname", "eq/own.png"}}, ok(nullptr),
         "1,2,3", all},
        {"path outside the folders",
         Json{{"name", "docsDeletePic"}, {"picname", "../../conf/app.ini"}, {"params", {3}}},
         ok(deleted(1)), "1,2", all},
        {"no picture name", Json{{"name", "docsDeletePic"}, {"params", {3}}}, ok(deleted(1)), "1,2",
         all},
        {"own file",
         Json{{"name", "docsDeletePic"}, {"picname", "eq/own.png"}, {"params", {3}}},
         ok(deleted(1)),
         "1,2",
         {"eq/shared.png"}},
        {"file already gone",
         Json{{"name", "docsDeletePic"}, {"picname", "eq/gone.png"}, {"params", {3}}},
         ok(deleted(1)), "1,2", all},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The framework calls SetUp once per test, not per case, so the rows and files removed by
        // the previous case are put back here.
        SetUp();
        EXPECT_EQ(post("/data/removeimage", c.body), c.answer);
        EXPECT_EQ(ids("eq_pic"), c.rows);
        EXPECT_EQ(filesBelow(pics()), c.pictures);
        // Thumbnails have the same relative names as their pictures, so one list serves both
        // folders.
        EXPECT_EQ(filesBelow(thumbs()), c.pictures);
        EXPECT_EQ(readFile(base_ / "conf" / "app.ini"), "JwtSecret = secret");
    }
}

TEST_F(RemovalTest, DocumentCases) {
    struct Case {
        const char* what;
        std::string path;
        Json answer;
        std::string rows;  // ids left in eq_doc
        std::vector<std::string> files;
    };
    const std::vector<std::string> all = {"manuals/folder.pdf/keep", "manuals/own.pdf",
                                          "manuals/shared.pdf"};
    // Here the file can hold back the row, unlike with pictures: a path outside docs() or a folder
    // in place of a file gives fail and keeps the row. A file already gone is no obstacle, so row
    // 5 is deleted. An unknown or absent id gives fail with an empty string.
    const std::vector<Case> cases = {
        {"shared file stays", "/authdata/removefile/1", ok("OK"), "2,3,4,5,6", all},
        {"own file goes",
         "/authdata/removefile/3",
         ok("OK"),
         "1,2,4,5,6",
         {"manuals/folder.pdf/keep", "manuals/shared.pdf"}},
        {"file already gone", "/authdata/removefile/5", ok("OK"), "1,2,3,4,6", all},
        {"no row", "/authdata/removefile/99", fail(""), "1,2,3,4,5,6", all},
        {"no id on the open route", "/data/removefile", fail(""), "1,2,3,4,5,6", all},
        {"path outside: row kept", "/authdata/removefile/4", fail("文件删除失败"), "1,2,3,4,5,6",
         all},
        {"not a file: row kept", "/authdata/removefile/6", fail("文件删除失败"), "1,2,3,4,5,6",
         all},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        EXPECT_EQ(post(c.path, Json::object()), c.answer);
        EXPECT_EQ(ids("eq_doc"), c.rows);
        EXPECT_EQ(filesBelow(docs()), c.files);
        EXPECT_EQ(readFile(base_ / "conf" / "app.ini"), "JwtSecret = secret");
    }
}

TEST_F(RemovalTest, DocumentSharedFileGoesWithItsLastRow) {
    EXPECT_EQ(post("/authdata/removefile/1", Json::object()), ok("OK"));
    EXPECT_EQ(readFile(docs() / "manuals" / "shared.pdf"), "D");
    EXPECT_EQ(post("/authdata/removefile/2", Json::object()), ok("OK"));
    // The "D" written by SetUp can no longer be read, since row 2 was the last to name the file.
    EXPECT_EQ(readFile(docs() / "manuals" / "shared.pdf"), "");
    EXPECT_EQ(ids("eq_doc"), "3,4,5,6");
}

}  // namespace
}  // namespace eq::views::docs_testing
