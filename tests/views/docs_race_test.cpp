// Uploads against removals of the same stored file: a removal of the last old row never deletes
// the file of an upload whose row is not in yet; and a catalogue that cannot be read answers as
// a failure, not as a success without a statement.
#include <gtest/gtest.h>

#include <future>

#include "db/handles.h"
#include "db/rows.h"
#include "db/transaction.h"
#include "docs_env.h"
#include "json/json.h"
#include "support/wait.h"
#include "views/stored_file_lock.h"
#include "views/stored_names.h"

namespace eq::views::docs_testing {
namespace {

using json::Json;
using test::TextTable;

// Record statements that wait, after the upload has written its file and before their row
// is in, until the test opens the gate (a named lock of the database held by the test).
constexpr const char* kGatedStatements =
    "DELETE FROM apisql WHERE sqlname IN ('docsGatedDoc', 'docsGatedPic');"
    "INSERT INTO apisql (sqlname, sqlstr, params, ENABLE) VALUES "
    "('docsGatedDoc', 'INSERT INTO eq_doc (docpath, newdocname) SELECT ?, ? FROM DUAL WHERE "
    "GET_LOCK(''eq_docs_gate'', 60) = 1 AND RELEASE_LOCK(''eq_docs_gate'') = 1', "
    "'docpath,newdocname', 1), "
    "('docsGatedPic', 'INSERT INTO eq_pic (picpath, newpicname) SELECT ?, ? FROM DUAL WHERE "
    "GET_LOCK(''eq_docs_gate'', 60) = 1 AND RELEASE_LOCK(''eq_docs_gate'') = 1', "
    "'picpath,newpicname', 1)";

class UploadsAgainstRemovals : public DocsTest {
protected:
    static Json post(const std::string& path, const std::string& body) {
        auto res = client().Post(path.c_str(), body, "application/json");
        EXPECT_TRUE(res) << path;
        if (!res) return nullptr;
        EXPECT_EQ(res->status, 200) << res->body;
        return Json::parse(res->body);
    }
    static Json upload(const std::string& path, const std::string& optname,
                       const std::string& filename, const std::string& content) {
        httplib::Headers headers{{"optname", optname}};
        httplib::MultipartFormDataItems items{{"file", content, filename, "image/png"}};
        auto res = client().Post(path.c_str(), headers, items);
        EXPECT_TRUE(res) << path;
        if (!res) return nullptr;
        EXPECT_EQ(res->status, 200) << res->body;
        return Json::parse(res->body);
    }
    static bool uploadWaitsAtTheGate() {
        return db().scalar(
                   "SELECT COUNT(*) FROM information_schema.PROCESSLIST "
                   "WHERE STATE = 'User lock'") == "1";
    }
};

TEST_F(UploadsAgainstRemovals, ARemovalOfTheLastOldRowKeepsTheFileOfAnUploadUnderWay) {
    db().exec(kGatedStatements);
    const std::string picture = pngOf(60, 40);
    const std::string document = "the manual";
    const std::string pic = md5Hex(picture) + ".png";
    const std::string doc = md5Hex(document) + ".pdf";
    struct Case {
        const char* what;
        std::string content, stored;
        std::string uploadPath, optname, filename;
        std::string oldRow;  // the only row that refers to the stored file
        std::string removalPath, removalBody;
        const char* table;
        std::filesystem::path file, thumbnail;  // the stored file; its thumbnail if any
        Json removed;                           // the removal's answer
    };
    const std::vector<Case> cases = {
        {"picture", picture, pic, "/authdata/uploaderimage", "docsGatedPic", "a.png",
         "INSERT INTO eq_pic (id, picpath, newpicname) VALUES (1, 'docsGatedPic', '" + pic + "')",
         "/authdata/removeimage",
         R"({"name":"docsDeletePic","picname":"docsGatedPic/)" + pic + R"(","params":[1]})",
         "eq_pic", pics() / "docsGatedPic" / pic, thumbs() / "docsGatedPic" / pic,
         Json{{"code", 200},
              {"msg", "ok"},
              {"data", {{"result", Json::object()}, {"LastInsertId", 0}, {"RowsAffected", 1}}}}},
        {"document",
         document,
         doc,
         "/authdata/upload/7/manuals",
         "docsGatedDoc",
         "a.pdf",
         "INSERT INTO eq_doc (id, docpath, newdocname) VALUES (1, 'manuals', '" + doc + "')",
         "/authdata/removefile/1",
         "{}",
         "eq_doc",
         docs() / "manuals" / doc,
         {},
         Json{{"code", 200}, {"msg", "ok"}, {"data", "OK"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        db().exec("DELETE FROM eq_doc; DELETE FROM eq_pic");
        db().exec(c.oldRow);
        writeFile(c.file, c.content);
        if (!c.thumbnail.empty()) writeFile(c.thumbnail, "old thumbnail");

        db::Transaction gate = db::dbs().begin();
        ASSERT_EQ(db::BasicCount(gate, "SELECT GET_LOCK('eq_docs_gate', 0)"), 1);
        auto uploaded = std::async(std::launch::async, [&] {
            return upload(c.uploadPath, c.optname, c.filename, c.content);
        });
        ASSERT_TRUE(test::waitUntil(uploadWaitsAtTheGate));
        auto removed =
            std::async(std::launch::async, [&] { return post(c.removalPath, c.removalBody); });
        // The removal waits for the upload's row, or (were it not to) has already answered.
        ASSERT_TRUE(test::waitUntil([&] {
            return StoredFileLock::waiting() == 1 ||
                   removed.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        }));
        gate.exec("DO RELEASE_LOCK('eq_docs_gate')");

        Json up = uploaded.get();
        EXPECT_EQ(up["filename"], c.stored) << up.dump();
        EXPECT_EQ(up["execresult"]["RowsAffected"], 1) << up.dump();
        EXPECT_EQ(removed.get(), c.removed);
        // The old row went, the new one is in, and the file it names is there.
        EXPECT_EQ(db().query(std::string("SELECT id > 1 FROM ") + c.table), (TextTable{{"1"}}));
        EXPECT_EQ(md5Hex(readFile(c.file)), md5Hex(c.content)) << c.file;
        if (!c.thumbnail.empty()) {
            EXPECT_EQ(pictureSize(readFile(c.thumbnail)), (std::pair{60, 40}));
        }
    }
}

// Renames the catalogue's table for the life of the object, so that every lookup fails.
class CatalogueAway final {
public:
    explicit CatalogueAway(test::TestDatabase& db) : db_(db) {
        db_.exec("RENAME TABLE apisql TO apisql_away");
    }
    ~CatalogueAway() { db_.exec("RENAME TABLE apisql_away TO apisql"); }

private:
    test::TestDatabase& db_;
};

TEST_F(UploadsAgainstRemovals, ACatalogueThatCannotBeReadIsAFailure) {
    db().exec(
        "INSERT INTO eq_pic (id, picpath, newpicname) VALUES (1, 'eq', 'p.png');"
        "INSERT INTO eq_doc (id, docpath, newdocname) VALUES (1, 'manuals', 'd.pdf')");
    writeFile(pics() / "eq" / "p.png", "P");
    writeFile(thumbs() / "eq" / "p.png", "T");
    const std::string picture = pngOf(30, 20);
    Json answers[3];
    {
        const CatalogueAway away(db());
        // Names that no earlier lookup has cached.
        answers[0] = upload("/authdata/uploaderimage", "docsNotLookedUpPic", "b.png", picture);
        answers[1] = upload("/authdata/upload/7/manuals", "docsNotLookedUpDoc", "b.pdf", "text");
        answers[2] = post("/authdata/removeimage",
                          R"({"name":"docsNotLookedUpDel","picname":"eq/p.png","params":[1]})");
    }
    for (Json& a : answers) {
        ASSERT_TRUE(a.is_object()) << a.dump();
        EXPECT_EQ(a["code"], 200) << a.dump();
        EXPECT_EQ(a["msg"], "fail") << a.dump();
        ASSERT_TRUE(a["data"].is_string()) << a.dump();
        EXPECT_NE(a["data"].get<std::string>().find("apisql"), std::string::npos) << a.dump();
        EXPECT_EQ(a.size(), 3u) << a.dump();
    }
    // No row came or went; the removal removed nothing.
    EXPECT_EQ(db().query("SELECT id FROM eq_pic UNION ALL SELECT id FROM eq_doc"),
              (TextTable{{"1"}, {"1"}}));
    EXPECT_EQ(readFile(pics() / "eq" / "p.png"), "P");
    EXPECT_EQ(readFile(thumbs() / "eq" / "p.png"), "T");
}

}  // namespace
}  // namespace eq::views::docs_testing
