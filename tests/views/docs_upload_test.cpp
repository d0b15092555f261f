// Single uploads of documents and pictures: the refusals in order, the stored file, the record
// statement with its parameter table, and the upload answer.
#include <gtest/gtest.h>

#include "config/settings.h"
#include "docs_env.h"
#include "json/json.h"

namespace eq::views::docs_testing {
namespace {

using json::Json;
using test::TextTable;

// The defaults describe a document upload that is accepted: a PDF name, five bytes and a folder
// below route value 7. Each test names just the members it changes. Designated initialisers must
// follow the declaration order, so moving a member breaks the tests that set it together with
// another. The path goes to the client as written, so special characters in it are already
// percent-encoded.
struct Upload final {
    std::string path = "/authdata/upload/7/manuals";
    std::string filename = "Report.pdf";
    std::string content = "hello";
    std::string optname = {};
    std::vector<std::pair<std::string, std::string>> fields = {};
    bool withFile = true;
};

// MD5 digests of the fixed contents (python3 hashlib.md5), and of the generated pictures.
const std::string kHello = "5d41402abc4b2a76b9719d911017c592";
// Digest of the text "same bytes". It is written out so that the stored name expected in the
// duplicate test does not come from the answers being compared there.
const std::string kSameBytes = "b7c7a19ff9841101a57b7867181d267e";
const std::string kDoc1000 = "d9a0e8de165479413f12fc6065062298";  // 1000 × "d"
const std::string kSvg2MiB = "1ab335f9984bb1dc95282961fbe33701";  // 2 MiB of "<"
// Returns the literal digest for the three fixed contents, so those expectations do not depend on
// md5Of. Anything else, such as a generated PNG, falls through to md5Of. A new fixed content needs
// both a constant and a branch here.
std::string digestOf(const std::string& content) {
    if (content == "hello") return kHello;
    if (content == std::string(1000, 'd')) return kDoc1000;
    if (content == std::string(2 * 1048576, '<')) return kSvg2MiB;
    return md5Of(content);
}

class UploadTest : public DocsTest {
protected:
    // Builds the multipart request: optname travels as a header, the extra fields come first and
    // the file part last. The result may hold no response when the connection fails, so callers
    // test it before reading it.
    static httplib::Result send(const Upload& u) {
        httplib::Headers headers;
        // An empty optname leaves the header out altogether, which is how a test asks for an
        // upload without a record statement.
        if (!u.optname.empty()) headers.emplace("optname", u.optname);
        httplib::MultipartFormDataItems items;
        for (const auto& [k, v] : u.fields) items.push_back({k, v, "", ""});
        if (u.withFile) {
            items.push_back({"file", u.content, u.filename, "application/octet-stream"});
        } else {
            items.push_back({"other", "x", "", ""});  // a form without the field "file"
        }
        return client().Post(u.path.c_str(), headers, items);
    }
    // Sends the upload and checks what the answers have in common, the status and the nosniff
    // header, before handing back the parsed body. It uses EXPECT because the ASSERT macros return
    // without a value and so do not compile in a function that returns Json.
    static Json answer(const Upload& u, int status = 200) {
        auto res = send(u);
        EXPECT_TRUE(res);
        // Without a response there is nothing to dereference. The null returned here then fails
        // the caller's comparison as well.
        if (!res) return nullptr;
        EXPECT_EQ(res->status, status) << res->body;
        EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff");
        return Json::parse(res->body);
    }
    static Json message(const std::string& text) { return Json{{"message", text}}; }
    // The statement result inside an upload answer. RowsAffected is fixed at 1 because the insert
    // statements used here add one row per upload.
    static Json execResult(std::int64_t id) {
        return Json{{"result", Json::object()}, {"LastInsertId", id}, {"RowsAffected", 1}};
    }
    // Builds the expected answer of a stored upload. The stored name is the content's digest plus
    // ext, while origin is the client's name unchanged: "hello" sent as Report.pdf gives the
    // digest followed by ".pdf", origin "Report.pdf" and size 5. Pass nullptr as execresult when
    // no statement result is expected; it becomes a JSON null.
    static Json uploadAnswer(const std::string& content, const std::string& ext,
                             const std::string& origin, Json execresult) {
        const std::string hash = digestOf(content);
        return Json{{"hash", hash},
                    {"filename", hash + ext},
                    {"origin", origin},
                    {"size", content.size()},
                    {"execresult", std::move(execresult)}};
    }
    // Reads the newest id back from the table, which equals LastInsertId as long as nothing else
    // inserts in between. Call it after the upload: on an empty table MAX(id) is NULL and there is
    // no number to convert.
    static std::int64_t lastId(const char* table) {
        return std::stoll(db().scalar(std::string("SELECT MAX(id) FROM ") + table));
    }
};

// Several cases break two rules at once, and the message shows which check came first. For
// documents the order is missing file, folder name, extension, size. For example, a.exe sent to
// the folder ".." is answered with the folder message although .exe is not in the allowed list
// either.
TEST_F(UploadTest, RefusalsInOrderStoreNothing) {
    struct Case {
        const char* what;
        Upload upload;
        // An empty function means the case runs with the fixture's own settings.
        std::function<void(config::Settings&)> settings;
        int status;
        std::string message;
    };
    // One byte more than the 1000 that the size test below gets accepted. The refusal states the
    // limit in whole MiB, so 1000 / 1048576 shows as 0, while the limit of 10485760 in a later
    // case shows as 10.
    const std::string tooBig(1001, 'x');
    // Folder names are sent percent-encoded and come back decoded in the message: a%5Cb is
    // reported as a\b, %2E%2E as "..". The picture route has no folder in its path, and there the
    // optname takes that role, so "../x" is refused with the same folder message.
    const std::vector<Case> cases = {
        {"no file", {.withFile = false}, {}, 400, "Can not parse form"},
        {"no file before a bad folder",
         {.path = "/authdata/upload/7/a%5Cb", .withFile = false},
         {},
         400,
         "Can not parse form"},
        {"backslash folder", {.path = "/authdata/upload/7/a%5Cb"}, {}, 400, "不合法的目录名: a\\b"},
        {"dot-dot folder", {.path = "/authdata/upload/7/%2E%2E"}, {}, 400, "不合法的目录名: .."},
        {"folder before extension",
         {.path = "/authdata/upload/7/%2E%2E", .filename = "a.exe"},
         [](auto& s) { s.app.FileAllowType = {".pdf"}; },
         400,
         "不合法的目录名: .."},
        {"extension case counts",
         {.filename = "Report.PDF"},
         [](auto& s) {
             // Both entries are lower case and the comparison is exact, so .PDF is refused and
             // quoted as sent. The picture route differs: A.TXT is reported there as .txt.
             s.app.FileAllowType = {".pdf", ".doc"};
         },
         400,
         "不支持的文件类型： .PDF"},
        {"no extension",
         {.filename = "README"},
         [](auto& s) { s.app.FileAllowType = {".pdf"}; },
         400,
         "不支持的文件类型： "},
        {"extension before size",
         {.filename = "a.exe", .content = tooBig},
         [](auto& s) { s.app.FileAllowType = {".pdf"}; },
         400,
         "不支持的文件类型： .exe"},
        {"above FileMaxSize", {.content = tooBig}, {}, 400, "上传文件太大, 最大限制为0(M): "},
        {"above 10 MiB",
         {.content = std::string(10485761, 'x')},
         [](auto& s) { s.app.FileMaxSize = 10485760; },
         400,
         "上传文件太大, 最大限制为10(M): "},
        {"picture: no file",
         {.path = "/authdata/uploaderimage", .withFile = false},
         {},
         400,
         "Can not parse form"},
        {"picture: bad optname",
         {.path = "/authdata/uploaderimage", .filename = "a.png", .optname = "../x"},
         {},
         400,
         "不合法的目录名: ../x"},
        {"picture: extension lower-cased",
         {.path = "/authdata/uploaderimage", .filename = "A.TXT"},
         {},
         400,
         "不支持的上传文件类型: .txt"},
        {"picture: no extension",
         {.path = "/authdata/uploaderimage", .filename = "png"},
         {},
         400,
         "不支持的上传文件类型: "},
        {"picture: above ImageMaxSize",
         {.path = "/authdata/uploaderimage",
          .filename = "a.svg",
          .content = std::string(2 * 1048576 + 1, '<')},
         {},
         400,
         "上传文件太大, 最大文件大小限制为（byte）: 2097152"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts each case from the fixture's settings again. Otherwise the allowed types or the
        // raised size limit of one case would carry over into the next and change which check
        // answers.
        applySettings();
        if (c.settings) {
            // Changes a copy and sets it as a whole, so a case states just the values that differ.
            config::Settings s = config::settings();
            c.settings(s);
            config::setSettings(s);
        }
        Upload u = c.upload;
        // Names a working insert statement unless the case brings its own optname. An upload that
        // slipped past its check would then add a row, which gives the row count below its
        // meaning.
        if (u.optname.empty()) u.optname = "docsInsertDoc";
        EXPECT_EQ(answer(u, c.status), message(c.message));
        // Looks at the whole base folder, not just docs(), so a picture stored by mistake is
        // noticed too.
        EXPECT_EQ(filesBelow(base_), std::vector<std::string>{});
        EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM eq_doc"), "0");
    }
}

// Posts directly because send() always builds a multipart form. A JSON body that merely mentions
// "file" gets the same refusal as a form without that part, on both routes.
TEST_F(UploadTest, BodyThatIsNoFormHasNoFile) {
    for (const char* path : {"/authdata/upload/7/manuals", "/authdata/uploaderimage"}) {
        auto res = client().Post(path, "{\"file\": \"x\"}", "application/json");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 400);
        EXPECT_EQ(Json::parse(res->body), message("Can not parse form"));
    }
}

// The accepting side of the limits: 1000 bytes for a document and 2097152 for a picture, each one
// byte less than a size refused above. With no optname no statement runs, so execresult is null.
TEST_F(UploadTest, SizesAtTheLimitsAreAccepted) {
    const std::string doc(1000, 'd');
    EXPECT_EQ(answer({.content = doc}), uploadAnswer(doc, ".pdf", "Report.pdf", nullptr));
    // Two MiB of "<" is no valid drawing, yet the upload is accepted: for .svg the name and the
    // size decide here, not whether the content can be read as a picture.
    const std::string svg(2 * 1048576, '<');
    EXPECT_EQ(answer({.path = "/authdata/uploaderimage", .filename = "big.svg", .content = svg}),
              uploadAnswer(svg, ".svg", "big.svg", nullptr));
    const std::string hash = kDoc1000;
    // The picture was uploaded as well, so a single entry also shows that pictures are kept
    // outside docs().
    EXPECT_EQ(filesBelow(docs()), std::vector<std::string>{"manuals/" + hash + ".pdf"});
    EXPECT_EQ(readFile(docs() / "manuals" / (hash + ".pdf")), doc);
}

// Shows where each bound value comes from. For /authdata/upload/7/manuals the token gives the user
// name, 7 becomes dictid, manuals becomes docpath, and filesize is 5 for "hello". Other names,
// such as remark, are looked up in the form fields or in the query.
TEST_F(UploadTest, RecordStatementBindsByTrimmedNamesInAnyCase) {
    // The list is " UserName ,  docname ,NEWDOCNAME,docpath , DictId,filesize,remark".
    struct Case {
        const char* what;
        Upload upload;
        TextTable row;  // username, docname, newdocname, docpath, dictid, filesize, remark
        std::string ext;
    };
    const std::string hash = kHello;
    // A name without a value is bound as empty text, so the insert still succeeds. The open route
    // has neither folder nor id in its path, so docpath and dictid stay empty and the file lands
    // directly in docs(). A document's extension keeps its case (.Doc), and the client's name
    // keeps its "dir/" in docname and origin.
    const std::vector<Case> cases = {
        {"token route with a form field",
         {.fields = {{"remark", "备注"}}},
         {{"tester", "Report.pdf", hash + ".pdf", "manuals", "7", "5", "备注"}},
         ".pdf"},
        {"form field missing",
         {},
         {{"tester", "Report.pdf", hash + ".pdf", "manuals", "7", "5", ""}},
         ".pdf"},
        {"open route without token or route values",
         {.path = "/data/upload?remark=query", .filename = "dir/Manual.Doc"},
         {{"", "dir/Manual.Doc", hash + ".Doc", "", "", "5", "query"}},
         ".Doc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Leaves a single row to compare, since the query below has no ORDER BY. Deleting rows
        // does not restart the id counter, which is why the expected id is read from the table and
        // not written as 1.
        db().exec("DELETE FROM eq_doc");
        Upload u = c.upload;
        u.optname = "docsInsertDoc";
        // The upload must be finished before lastId() reads the table. Function arguments have no
        // fixed order of evaluation, so the answer is stored first and not written inside the
        // comparison.
        const Json got = answer(u);
        EXPECT_EQ(got, uploadAnswer("hello", c.ext, u.filename, execResult(lastId("eq_doc"))));
        EXPECT_EQ(db().query("SELECT username, docname, newdocname, docpath, dictid, filesize, "
                             "remark FROM eq_doc"),
                  c.row);
    }
    // Three uploads leave two files, because the first two cases send the same content with the
    // same extension to the same folder. The comparison depends on order, so the expected names
    // are listed sorted.
    EXPECT_EQ(filesBelow(docs()),
              (std::vector<std::string>{hash + ".Doc", "manuals/" + hash + ".pdf"}));
}

TEST_F(UploadTest, SameContentTwiceIsOneFileAndTwoRows) {
    const Upload u{.filename = "a.pdf", .content = "same bytes", .optname = "docsInsertDoc"};
    const Json first = answer(u);
    const Json second =
        answer({.filename = "b.pdf", .content = "same bytes", .optname = "docsInsertDoc"});
    EXPECT_EQ(first["hash"], second["hash"]);
    EXPECT_EQ(first["filename"], second["filename"]);
    const std::string stored = kSameBytes + ".pdf";
    EXPECT_EQ(filesBelow(docs()), std::vector<std::string>{"manuals/" + stored});
    EXPECT_EQ(db().query("SELECT docname, newdocname FROM eq_doc ORDER BY id"),
              (TextTable{{"a.pdf", stored}, {"b.pdf", stored}}));
}

// For documents a statement that fails replaces the whole upload answer by a code, msg and data
// object, still with HTTP status 200. A missing optname or an unknown statement name keeps the
// upload answer with a null execresult.
TEST_F(UploadTest, StatementOutcomes) {
    struct Case {
        const char* what;
        Upload upload;
        Json expected;  // null: the upload answer with a null execresult
    };
    // The error text of the server contains the schema name, so it is put together from
    // db().name() and not written out.
    const std::vector<Case> cases = {
        {"no optname", {}, nullptr},
        {"no such named SQL", {.optname = "docsNoSuchName"}, nullptr},
        {"document statement fails",
         {.optname = "docsFailing"},
         Json{
             {"code", 200},
             {"msg", "fail"},
             {"data", "Error 1146: Table '" + db().name() + ".docs_no_such_table' doesn't exist"}}},
        {"document text with ;",
         {.optname = "docsSemicolon"},
         Json{{"code", 200}, {"msg", "fail"}, {"data", "can not have ;"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Json got = answer(c.upload);
        EXPECT_EQ(got, c.expected.is_null() ? uploadAnswer("hello", ".pdf", "Report.pdf", nullptr)
                                            : c.expected);
        // The file is stored either way.
        EXPECT_EQ(filesBelow(docs()), std::vector<std::string>{"manuals/" + kHello + ".pdf"});
    }
    EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM eq_doc"), "0");
    EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM eq_pic"), "0");
}

// Pictures take the optname twice, as the statement to run and as the folder, so picpath is
// "docsInsertPic". The stored name has the lower-cased extension, while origin and picname keep
// "Photo.PNG".
TEST_F(UploadTest, PictureAnswerRowAndStatementFailures) {
    const std::string png = pngOf(30, 20);
    const std::string hash = md5Of(png);
    Upload u{.path = "/authdata/uploaderimage",
             .filename = "Photo.PNG",
             .content = png,
             .optname = "docsInsertPic",
             .fields = {{"eqid", "42"}}};
    const Json got = answer(u);
    EXPECT_EQ(got, uploadAnswer(png, ".png", "Photo.PNG", execResult(lastId("eq_pic"))));
    EXPECT_EQ(db().query("SELECT username, picname, newpicname, picpath, eqid FROM eq_pic"),
              (TextTable{{"tester", "Photo.PNG", hash + ".png", "docsInsertPic", "42"}}));
    EXPECT_EQ(filesBelow(pics()), std::vector<std::string>{"docsInsertPic/" + hash + ".png"});
    // The thumbnail has the same relative path as the picture, below a root of its own.
    EXPECT_EQ(filesBelow(thumbs()), std::vector<std::string>{"docsInsertPic/" + hash + ".png"});

    // A failing statement leaves execresult null; a text the engine refuses gives 0.
    u.optname = "docsFailing";
    // Unlike the document route, a failing statement does not replace the answer here: hash, name
    // and size are still reported, and the error text is not part of it.
    EXPECT_EQ(answer(u), uploadAnswer(png, ".png", "Photo.PNG", nullptr));
    u.optname = "docsSemicolon";
    EXPECT_EQ(answer(u), uploadAnswer(png, ".png", "Photo.PNG", 0));
    // Still the one row from the first upload, although the picture is stored under all three
    // optnames below.
    EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM eq_pic"), "1");
    EXPECT_EQ(filesBelow(pics()), (std::vector<std::string>{"docsFailing/" + hash + ".png",
                                                            "docsInsertPic/" + hash + ".png",
                                                            "docsSemicolon/" + hash + ".png"}));
}

// Saving comes before the record statement. Both uploads name a working insert, so the empty
// tables show that a failed save ends the request before any row is written.
TEST_F(UploadTest, FolderThatCannotBeMadeAnswers500AndRunsNoStatement) {
    // A plain file at this path blocks the creation of folders below it whatever rights the test
    // runs with, which removing write permission would not do for a superuser.
    writeFile(base_ / "uploads", "a file where the folder should be");
    EXPECT_EQ(answer({.optname = "docsInsertDoc"}, 500), message("文件保存失败"));
    EXPECT_EQ(answer({.path = "/authdata/uploaderimage",
                      .filename = "a.png",
                      .content = pngOf(4, 4),
                      .optname = "docsInsertPic"},
                     500),
              message("文件保存失败"));
    EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM eq_doc"), "0");
    EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM eq_pic"), "0");
    // The blocking file is still there and nothing was written beside it.
    EXPECT_EQ(filesBelow(base_), std::vector<std::string>{"uploads"});
}

}  // namespace
}  // namespace eq::views::docs_testing
