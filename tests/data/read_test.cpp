// The read endpoints through the router, on the fixture database.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "data/errmsg.h"
#include "db/handles.h"
#include "harness.h"

namespace eq::data::test {
namespace {

using json::Json;

// The ids of the rows of a page.
std::vector<std::string> ids(const Json& answer) {
    std::vector<std::string> out;
    // get<std::string>() throws when an id is a number, so this works only for answers that give
    // their ids as texts, such as the map form of GetDataByName. The order of the rows is kept, so
    // a comparison with the result also checks the sorting.
    for (const auto& row : answer["data"]["list"]) out.push_back(row["id"].get<std::string>());
    return out;
}

// Each case sends its body to dt_echo and expects the bound values back as one row. In the third
// case the values go by place: 1 comes back as num, "x" as txt, null as nul, 2.5 as missing and
// "bob" as who.
TEST(GetDataByName, BindingTable) {
    struct Case {
        const char* what;
        const char* path;
        Json body;
        bool token;
        // The expected values are all texts, whatever type was sent: 1.5 becomes "1.5" and true
        // becomes "true". A null that was sent comes back as "null", while a key that was not sent
        // comes back as the empty text.
        Json row;
    } cases[] = {
        {"number, text, null, missing key and the token user (never the client's)",
         "/authdata/GetDataByName",
         {{"name", "dt_echo"},
          {"parammaps",
           {{"num", 5}, {"txt", "abc"}, {"nul", nullptr}, {"jwt_username", "mallory"}}}},
         true,
         {{"missing", ""}, {"nul", "null"}, {"num", "5"}, {"txt", "abc"}, {"who", "alice"}}},
        {"without a token the user binds as the empty text",
         "/thi/GetDataByName",
         {{"name", "dt_echo"}, {"parammaps", {{"num", 1.5}, {"txt", true}}}},
         false,
         {{"missing", ""}, {"nul", ""}, {"num", "1.5"}, {"txt", "true"}, {"who", ""}}},
        {"params without parammaps, by position",
         "/authdata/GetDataByName",
         {{"name", "dt_echo"}, {"params", {1, "x", nullptr, 2.5, "bob"}}},
         true,
         {{"missing", "2.5"}, {"nul", "null"}, {"num", "1"}, {"txt", "x"}, {"who", "bob"}}},
    };
    for (const auto& c : cases) {
        Reply r = H().post(c.path, c.body.dump(), c.token ? H().token() : "");
        EXPECT_EQ(r.status, 200) << c.what;
        EXPECT_EQ(r.contentType, eq::test::kJson) << c.what;
        // The whole answer is compared, so an extra field fails too. No page was asked for, hence
        // pageSize is 0 and the fields pages and pageNum must be absent.
        EXPECT_EQ(
            r.json(),
            ok({{"list", {c.row}}, {"total", 1}, {"code", 0}, {"message", "ok"}, {"pageSize", 0}}))
            << c.what;
    }
}

// A minQty of 2 leaves 24 rows with the ids 2 to 25, which makes 5 pages of 5. The offset is a
// page number that counts from 1, so offset 3 skips 10 rows and starts at id 12. An offset of 0
// gives page 1 as well.
TEST(GetDataByName, Paging) {
    struct Case {
        // Held as Json because the cases send numbers, a text and a fraction. The text "2" counts
        // as page 2, but 2.5 falls back to page 1 and is not rounded down to 2.
        Json offset;
        int pagecount;
        std::vector<std::string> ids;
        int pageNum;
    } cases[] = {
        {0, 5, {"2", "3", "4", "5", "6"}, 1},      {1, 5, {"2", "3", "4", "5", "6"}, 1},
        {3, 5, {"12", "13", "14", "15", "16"}, 3}, {"2", 5, {"7", "8", "9", "10", "11"}, 2},
        {2.5, 5, {"2", "3", "4", "5", "6"}, 1},    {6, 5, {}, 6},
    };
    for (const auto& c : cases) {
        Json answer = H().postJson("/authdata/GetDataByName", {{"name", "dt_items"},
                                                               {"offset", c.offset},
                                                               {"pagecount", c.pagecount},
                                                               {"parammaps", {{"minQty", "2"}}}})
                          .json();
        EXPECT_EQ(ids(answer), c.ids) << c.offset;
        // The total and the page count must not depend on the page asked for. Even offset 6, one
        // past the last page, answers an empty list with total 24, 5 pages and its own pageNum 6.
        EXPECT_EQ(answer["data"]["total"], 24) << c.offset;
        EXPECT_EQ(answer["data"]["pages"], 5) << c.offset;
        EXPECT_EQ(answer["data"]["pageNum"], c.pageNum) << c.offset;
        EXPECT_EQ(answer["data"]["pageSize"], 5) << c.offset;
    }
}

TEST(GetDataByName, ReturnTypesAndTotal) {
    Json base = {
        {"name", "dt_items"}, {"offset", 1}, {"pagecount", 2}, {"parammaps", {{"minQty", 24}}}};
    // Every form starts from a fresh copy of base, so a returntype set for one request cannot slip
    // into the next.
    Json list = base;
    list["returntype"] = "list";
    // This form turns the rows into one array per column, under "lists" and not "list". The
    // numbers stay numbers here: qty is 24, where the map form below gives "24".
    EXPECT_EQ(H().postJson("/authdata/GetDataByName", list).json(),
              ok({{"lists", {{"id", {24, 25}}, {"name", {"i24", "i25"}}, {"qty", {24, 25}}}},
                  {"total", 2},
                  {"code", 0},
                  {"message", "ok"},
                  {"pages", 1},
                  {"pageNum", 1},
                  {"pageSize", 2}}));
    Json listlist = base;
    listlist["returntype"] = "listlist";
    Json ll = H().postJson("/authdata/GetDataByName", listlist).json();
    EXPECT_EQ(ll["msg"], "ok");
    ASSERT_EQ(ll["data"]["columnsname"].size(), 3u);
    EXPECT_EQ(ll["data"]["list"].size(), 2u);
    EXPECT_EQ(ll["data"]["total"], 2);
    // The comparison is exact: "List" gives the map form, "XLSX" too.
    for (const char* rt : {"List", "XLSX"}) {
        Json m = base;
        m["returntype"] = rt;
        Reply r = H().postJson("/authdata/GetDataByName", m);
        EXPECT_EQ(
            r.json()["data"]["list"],
            Json::parse(
                R"([{"id":"24","name":"i24","qty":"24"},{"id":"25","name":"i25","qty":"25"}])"))
            << rt;
    }
    Json total = base;
    total["getTotal"] = "total3";
    // With getTotal set, the data holds only the count, under the key total3, with no rows and no
    // page fields.
    EXPECT_EQ(H().postJson("/authdata/GetDataByName", total).json(), ok({{"total3", 2}}));
    // GetAccount ignores getTotal.
    EXPECT_EQ(H().postJson("/authdata/GetAccount", total).json()["data"]["total"], 2);
}

// The request's transaction is begun only for a catalogue miss and for the list form, which
// reads inside it; the answers are the same with and without one.
TEST(GetDataByName, TransactionOnlyWhereAStatementNeedsIt) {
    // The first case expects a catalogue miss, so nothing run earlier in this process may have
    // read dt_items_once. Use another name in new tests, or the count of 1 for that case becomes
    // 0.
    const Json map = {{"name", "dt_items_once"},
                      {"offset", 1},
                      {"pagecount", 2},
                      {"parammaps", {{"minQty", 24}}}};
    const Json page =
        ok({{"list", Json::parse(R"([{"id":"24","name":"i24"},{"id":"25","name":"i25"}])")},
            {"total", 2},
            {"code", 0},
            {"message", "ok"},
            {"pages", 1},
            {"pageNum", 1},
            {"pageSize", 2}});
    // Gives a copy of map with one more key. The original stays as it is, which lets the loop
    // below recognise the plain map requests by comparing bodies.
    auto with = [&](const char* key, const char* value) {
        Json b = map;
        b[key] = value;
        return b;
    };
    struct Case {
        const char* what;
        Json body;
        int begun;
    } cases[] = {
        {"first read of the name (catalogue miss)", map, 1},
        {"the same read again (cached)", map, 0},
        {"list form", with("returntype", "list"), 1},
        {"list-list form", with("returntype", "listlist"), 0},
        {"total alone", with("getTotal", "total3"), 0},
        {"workbook", with("returntype", "xlsx"), 0},
    };
    // The loop reads db::dbs() before it posts anything, so when this test runs alone the handles
    // have to exist by then.
    H();  // sets the handles up
    for (const auto& c : cases) {
        // The counter runs on across all tests of the process, so only the difference around one
        // request means anything. A request running at the same time would spoil it.
        const std::int64_t before = db::dbs().stats().begun;
        Reply r = H().postJson("/authdata/GetDataByName", c.body);
        EXPECT_EQ(db::dbs().stats().begun - before, c.begun) << c.what;
        EXPECT_EQ(r.status, 200) << c.what;
        if (c.body == map) {
            EXPECT_EQ(r.json(), page) << c.what;
        }
    }
    // Whatever a request took must be given back once it is answered, also for the forms that
    // began a transaction.
    EXPECT_EQ(db::dbs().stats().inUse, 0);
}

TEST(GetDataByName, NotFoundFailuresAndTheOpenSuffix) {
    // An unknown name is no failure: the answer is a success with null data. A disabled entry
    // answers the same, so a client cannot tell the two apart.
    EXPECT_EQ(H().postJson("/authdata/GetDataByName", {{"name", "nosuch"}}).json(), ok(nullptr));
    EXPECT_EQ(H().postJson("/authdata/GetDataByName", {{"name", "dt_disabled"}}).json(),
              ok(nullptr));
    EXPECT_EQ(H().postJson("/authdata/GetDataByName", {{"name", "dt_semicolon"}}).json(),
              fail("can not have ;"));
    Reply bad = H().postJson("/authdata/GetDataByName", {{"name", "dt_bad"}});
    // The text of the database error reaches the client unchanged, so this expectation depends on
    // the server's own wording.
    EXPECT_EQ(bad.json(), fail("Error 1054: Unknown column 'nosuchcol' in 'SELECT'"));
    // The open group runs only the entry named with the suffix, and never binds a token user.
    Json open = {{"name", "dt_echo"}, {"parammaps", {{"v", 7}}}};
    // The token is sent here, yet who stays empty. The row has only v and who, while dt_echo under
    // /authdata answers five columns, which shows that another entry was run.
    EXPECT_EQ(H().postJson("/openapi/GetDataByName", open, true).json()["data"]["list"],
              Json::parse(R"([{"v":"7","who":""}])"));
    EXPECT_EQ(H().postJson("/openapi/GetDataByName", {{"name", "dt_echo2"}}, false).json(),
              ok(nullptr));
    // /authdata without a token never reaches the handler.
    EXPECT_EQ(H().postJson("/authdata/GetDataByName", {{"name", "dt_all"}}, false).json(),
              Json::parse(R"({"code":400,"msg":"登录超时","data":null})"));
}

// Reads the cells of Sheet1 of an .xlsx file as rows of texts.
Json readSheet(const std::string& bytes) {
    // The process id in the name keeps test programs that run side by side apart. Within one
    // process the path is the same for each call, so calls must not overlap.
    const auto dir =
        std::filesystem::temp_directory_path() / ("t_data_xlsx_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto file = dir / "book.xlsx";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before python3 opens it.
    std::ofstream(file, std::ios::binary) << bytes;
    // The script stands in double quotes for the shell, so keep it free of double quotes, dollar
    // signs and backticks. Column letters become numbers, B to 2 and AA to 27, and cells left out
    // of the sheet are filled with empty texts. Later rows are padded to the width of the first.
    const std::string cmd =
        "python3 -c \"import zipfile,re,json,sys,xml.etree.ElementTree as E\n"
        "z=zipfile.ZipFile(sys.argv[1]);n='{http://schemas.openxmlformats.org/spreadsheetml/2006/"
        "main}'\n"
        "ss=[ ''.join(t.text or '' for t in si.iter(n+'t')) for si in "
        "E.fromstring(z.read('xl/sharedStrings.xml')).iter(n+'si')] if 'xl/sharedStrings.xml' in "
        "z.namelist() else []\n"
        "rows=[]\n"
        "for r in E.fromstring(z.read('xl/worksheets/sheet1.xml')).iter(n+'row'):\n"
        "  row=[]\n"
        "  for c in r.iter(n+'c'):\n"
        "    v=c.find(n+'v'); t=c.get('t')\n"
        "    i=0\n"
        "    for ch in re.match('[A-Z]+',c.get('r')).group(0): i=i*26+ord(ch)-64\n"
        "    row+=['']*(i-len(row))\n"
        "    row[i-1]=ss[int(v.text)] if t=='s' else ''.join(x.text or '' for x in c.iter(n+'t')) "
        "if t=='inlineStr' else (v.text if v is not None else '')\n"
        "  rows.append(row+['']*((len(rows[0]) if rows else 0)-len(row)))\n"
        "print(json.dumps(rows))\" " +
        file.string();
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    // pclose has waited for the script by now, so the file is no longer being read.
    std::filesystem::remove_all(dir);
    // The last argument makes bad input give a discarded value instead of an exception. If python3
    // is missing or the script fails, the caller's comparison fails and the test program goes on.
    return Json::parse(out, nullptr, false);
}

TEST(GetDataByName, WorkbookDownloadReadBack) {
    Reply r =
        H().postJson("/authdata/GetDataByName",
                     {{"name", "dt_xlsx"}, {"returntype", "xlsx"}, {"parammaps", {{"maxId", 2}}}});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.contentType, "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
    EXPECT_EQ(r.header("Content-Disposition"), "attachment; filename=Workbook.xlsx");
    EXPECT_EQ(r.header("Content-Transfer-Encoding"), "binary");
    // Row 2 has no value for made, the fourth column. Its "b" must still stand fifth, under note,
    // which holds only because readSheet places cells by their column letter.
    EXPECT_EQ(readSheet(r.body), Json::parse(R"([["id","name","price","made","note"],
        ["1","i01","1.5","2023-05-01 08:30:00 +0800 CST",""],["2","i02","2","","b"]])"));

    // Here page=xlsx asks for the workbook and maxId is an ordinary form field. The file is named
    // after the entry, and the content type differs from that of the JSON endpoint above.
    Reply form = H().postForm("/authdata/GetDataByNameForm", "name=dt_xlsx&page=xlsx&maxId=1");
    EXPECT_EQ(form.contentType, "application/octet-stream");
    EXPECT_EQ(form.header("Content-Disposition"), "attachment; filename=dt_xlsx.xlsx");
    EXPECT_EQ(readSheet(form.body), Json::parse(R"([["id","name","price","made","note"],
        ["1","i01","1.5","2023-05-01 08:30:00 +0800 CST",""]])"));
}

TEST(GetDataByNames, GoodMissingAndFailingNames) {
    // One request mixes good, unknown and failing names. Each gets its own result under its name,
    // so a failure in the middle does not stop dt_items after it, and the outer answer is still a
    // success.
    Json body =
        Json::array({{{"name", "dt_all"}},
                     {{"name", "nosuch"}},
                     {{"name", "dt_bad"}},
                     {{"name", "dt_items"}, {"pagecount", 1}, {"parammaps", {{"minQty", 25}}}}});
    // The ids of dt_all, sent without parameters, are texts, while those of dt_items, sent with
    // one, are numbers.
    EXPECT_EQ(H().post("/authdata/GetDataByNames", body.dump(), H().token()).json(),
              ok(Json::parse(R"({
        "dt_all":{"list":[{"id":"1","name":"i01"},{"id":"2","name":"i02"},{"id":"3","name":"i03"}],
                  "total":3,"code":0,"message":"ok","pageSize":0},
        "nosuch":{"code":500,"message":"sql没找到"},
        "dt_bad":{"code":500,"message":"Error 1054: Unknown column 'nosuchcol' in 'SELECT'"},
        "dt_items":{"list":[{"id":25,"name":"i25","qty":25}],"total":1,"code":0,"message":"ok",
                    "pages":1,"pageNum":1,"pageSize":1}})")));
    // A body that is no array gives an empty object.
    EXPECT_EQ(H().post("/authdata/GetDataByNames", "{}", H().token()).json(), ok(Json::object()));
}

TEST(GetDataByNameForm, PageRulesAndMessages) {
    // Code 200 and success 1 stand in every expected answer, failures included. Only message,
    // results and errorNo tell the cases apart, and errorNo is 1 just for the database error.
    auto eq = [](int code, const char* message, const Json& results, int errorNo) {
        return Json{{"code", code},
                    {"message", message},
                    {"results", results},
                    {"errorNo", errorNo},
                    {"success", 1}};
    };
    // With page=1 both pageNum and pageSize must be whole numbers, and a missing pageNum is
    // reported like a wrong one. A minQty of 20 leaves 6 rows, so page 2 of size 2 holds 22 and
    // 23. The user names sent by the client give way to alice, and of two minQty fields the first
    // counts: 24 leaves 2 rows.
    struct Case {
        const char* form;
        Json answer;
    } cases[] = {
        {"name=dt_form&page=1&minQty=1", eq(200, "fail", "页码不是整数", 0)},
        {"name=dt_form&page=1&pageNum=1&pageSize=x", eq(200, "fail", "每页行数不是整数", 0)},
        {"name=nosuch", eq(200, "ok", "后台没有数据接口", 0)},
        {"name=dt_bad", eq(200, "fail", "Error 1054: Unknown column 'nosuchcol' in 'SELECT'", 1)},
        {"name=dt_form&page=1&pageNum=2&pageSize=2&minQty=20&JwtUserName=mallory&jwt_username=eve",
         eq(200, "ok", Json::parse(R"({"list":[{"id":22,"name":"i22","who1":"alice","who2":"alice"},
                {"id":23,"name":"i23","who1":"alice","who2":"alice"}],"total":6,"code":0,
                "message":"ok","pages":3,"pageNum":2,"pageSize":2})"),
            0)},
        {"name=dt_form&minQty=24&minQty=1",
         eq(200, "ok", Json::parse(R"({"list":[{"id":24,"name":"i24","who1":"alice","who2":"alice"},
                {"id":25,"name":"i25","who1":"alice","who2":"alice"}],"total":2,"code":0,
                "message":"ok","pageSize":0})"),
            0)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(H().postForm("/authdata/GetDataByNameForm", c.form).json(), c.answer) << c.form;
    }
    // Fields of the URL query count too.
    EXPECT_EQ(H().postForm("/authdata/GetDataByNameForm", "", true, "name=dt_form&minQty=25")
                  .json()["results"]["total"],
              1);
}

TEST(OtherReads, GetDataTestDataAndPartitions) {
    EXPECT_EQ(
        H().postJson("/data/getdata", {{"sql", "SELECT id FROM dt_item WHERE id <= 2"}}, false)
            .json(),
        ok(Json::parse(
            R"({"list":[{"id":"1"},{"id":"2"}],"total":2,"code":0,"message":"ok","pageSize":0})")));
    // The semicolon is refused with the same message as for a catalogue entry that contains one.
    EXPECT_EQ(
        H().postJson("/data/getdata", {{"sql", "SELECT 1; DROP TABLE dt_item"}}, false).json(),
        fail("can not have ;"));
    // The text sent as sql comes back inside the message, followed by the user of the token.
    EXPECT_EQ(H().postJson("/authdata/testdata", {{"sql", "名字"}}).json(),
              ok("你录入的名字是：名字；token:alice"));
}

}  // namespace
}  // namespace eq::data::test
