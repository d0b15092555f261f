// UploadFiles: several files into "received/" below the base folder, never the working folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include "docs_env.h"
#include "json/json.h"

namespace eq::views::docs_testing {
namespace {

using json::Json;
namespace fs = std::filesystem;

// Posts several files in one multipart form and checks both the JSON answer and what lies on disk
// afterwards. send builds the request, answer parses the response, and ok and failed build the two
// shapes it is compared with. A failed upload still arrives with HTTP status 200, so the outcome
// is read from msg and data.
class MultiUploadTest : public DocsTest {
protected:
    static httplib::Result send(const std::vector<std::pair<std::string, std::string>>& files,
                                const std::string& path = "/authdata/uploads") {
        httplib::MultipartFormDataItems items;
        for (const auto& [name, content] : files)
            items.push_back({"upload", content, name, "text/plain"});
        return client().Post(path.c_str(), httplib::Headers{}, items);
    }
    static Json answer(const httplib::Result& res) {
        EXPECT_TRUE(res);
        // EXPECT_TRUE lets the function go on, so without this return a lost connection would
        // dereference an empty result.
        if (!res) return nullptr;
        EXPECT_EQ(res->status, 200);
        return Json::parse(res->body);
    }
    static Json ok() {
        return Json{{"code", 200}, {"msg", "ok"}, {"data", "upload successful \n"}};
    }
    static Json failed(const std::string& reason) {
        return Json{{"code", 200}, {"msg", "导入对象失败"}, {"data", reason}};
    }
    fs::path received() const { return base_ / "received"; }
};

TEST_F(MultiUploadTest, FilesGoToTheReceivedFolderUnderTheirLastElement) {
    const fs::path cwd = fs::current_path();
    EXPECT_EQ(answer(send({{"a.txt", "A"},
                           {"../../evil.txt", "E"},
                           {"..\\..\\win.txt", "W"},
                           {"dir/sub/b.txt", "B"}})),
              ok());
    // Expected in name order, not in the order sent: b.txt went last and stands second.
    EXPECT_EQ(filesBelow(received()),
              (std::vector<std::string>{"a.txt", "b.txt", "evil.txt", "win.txt"}));
    EXPECT_EQ(readFile(received() / "evil.txt"), "E");
    EXPECT_EQ(filesBelow(base_),
              (std::vector<std::string>{"received/a.txt", "received/b.txt", "received/evil.txt",
                                        "received/win.txt"}));
    // A last element written as a relative path would land in the working folder, which the
    // listing of base_ need not cover.
    for (const char* name : {"a.txt", "evil.txt", "win.txt", "b.txt"}) {
        EXPECT_FALSE(fs::exists(cwd / name)) << name;
    }
}

TEST_F(MultiUploadTest, FailuresStopAndKeepWhatWasStored) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;
        Json answer;
        std::vector<std::string> stored;
    };
    // Files are stored in turn up to the first bad one: two.txt has 1001 bytes, one above the
    // limit, so one.txt stays and three.txt is not written.
    const std::vector<Case> cases = {
        {"oversized second file",
         {{"one.txt", "1"}, {"two.txt", std::string(1001, 'x')}, {"three.txt", "3"}},
         failed("two.txt: file larger than 1000 bytes"),
         {"one.txt"}},
        {"dot-dot name",
         {{"one.txt", "1"}, {"..", "x"}},
         failed("invalid file name: .."),
         {"one.txt"}},
        {"name ending in a separator", {{"dir/", "x"}}, failed("invalid file name: dir/"), {}},
        {"dot name", {{"a/.", "x"}}, failed("invalid file name: a/."), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this, one.txt from the earlier cases would still lie there for the last two,
        // which expect an empty folder.
        fs::remove_all(received());
        EXPECT_EQ(answer(send(c.files)), c.answer);
        EXPECT_EQ(filesBelow(received()), c.stored);
    }
}

TEST_F(MultiUploadTest, NoFilesAndNoMultipart) {
    // A multipart form without an "upload" part gives an empty body, which is no JSON, so answer
    // cannot be used here.
    httplib::MultipartFormDataItems items{{"other", "v", "", ""}};
    auto res = client().Post("/data/uploads", httplib::Headers{}, items);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "");

    EXPECT_EQ(answer(client().Post("/data/uploads", "{}", "application/json")),
              failed("request Content-Type isn't multipart/form-data"));
    EXPECT_EQ(filesBelow(base_), std::vector<std::string>{});
}

}  // namespace
}  // namespace eq::views::docs_testing
