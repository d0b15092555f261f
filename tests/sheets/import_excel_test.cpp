/*
 * Posts workbooks to the import endpoint over HTTP and checks both the JSON report and the rows
 * that arrive in sheets_part. One server and one database serve the whole suite, and the table is
 * emptied before each test. A test builds its file in memory, describes the request in an Upload,
 * and compares what answer() returns with ok() or fail(); parts() then reads the table back. An
 * import that fails still comes with code 200, so msg and data carry the outcome.
 */
#include <gtest/gtest.h>

#include "config/settings.h"
#include "data/errmsg.h"
#include "json/json.h"
#include "support/endpoints.h"
#include "workbook_files.h"

namespace eq::sheets {
namespace {

using json::Json;
using testing::simpleWorkbook;
using Rows = std::vector<std::vector<std::string>>;
using test::TextTable;

// The /data group too, where the import is also registered.
config::Settings openGroups() {
    config::Settings s;
    s.server.NoAuth = 1;
    return s;
}

// Only sheets_part is cleared between tests. What a test adds to other tables, such as a row in
// apisql or err_msg, stays for the tests that run after it.
class ImportExcelTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        env_ = std::make_unique<eq::test::Endpoints>(
            eq::test::EndpointSetup{.database = "t_sheets_import",
                                    .fixtures = {"db/fixtures/sheets_import.sql"},
                                    .settings = openGroups(),
                                    .listen = true});
    }
    static void TearDownTestSuite() { env_.reset(); }
    void SetUp() override { env_->db().exec("DELETE FROM sheets_part"); }

    // One request to send. The tests fill it by position, so the order of the fields matters: the
    // "no file" case below sets all seven in a row. The defaults send a file with a token to the
    // guarded route.
    struct Upload final {
        std::string file;
        std::string name;
        std::string sheetname;
        std::string importParams;
        std::string path = "/authdata/ImportExcel";
        bool withToken = true;
        bool withFile = true;
    };

    static httplib::Result send(const Upload& u) {
        httplib::Headers headers;
        if (u.withToken) headers.emplace("token", env_->token());
        httplib::MultipartFormDataItems items;  // empty fields are not sent
        for (const auto& [field, value] :
             {std::pair{"name", &u.name}, std::pair{"sheetname", &u.sheetname},
              std::pair{"importParams", &u.importParams}}) {
            // Leaving a field out differs from sending it empty: the test that passes its fields
            // in the URL's query relies on the form not having them.
            if (!value->empty()) items.push_back({field, *value, "", ""});
        }
        // The name and content type are those of a workbook whatever the bytes are, so the "not a
        // zip" case can be refused only for its content.
        if (u.withFile) {
            items.push_back({"file", u.file, "parts.xlsx",
                             "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"});
        }
        return env_->client(false).Post(u.path.c_str(), headers, items);
    }
    static Json answer(const Upload& u) {
        auto res = send(u);
        EXPECT_TRUE(res);
        // The EXPECT above does not stop the function, so a request without a response returns
        // JSON null here. The caller's comparison then fails, and the empty result is never
        // dereferenced.
        if (!res) return nullptr;
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->get_header_value("Content-Type"), eq::test::kJson);
        return Json::parse(res->body);
    }
    // Takes the data part as JSON text and parses it, so blanks and line breaks in the expected
    // text do not count.
    static Json ok(const char* dataJson) {
        return Json{{"code", 200}, {"msg", "ok"}, {"data", Json::parse(dataJson)}};
    }
    static Json fail(const std::string& text) {
        return Json{{"code", 200}, {"msg", "fail"}, {"data", text}};
    }
    // Ordering by id lists the rows as they were inserted; a NULL column comes back as nullopt.
    static TextTable parts() {
        return env_->db().query("SELECT code, name, qty, createdBy FROM sheets_part ORDER BY id");
    }

    static inline std::unique_ptr<eq::test::Endpoints> env_;
};

// The blanks in the list of wanted columns are trimmed, those in the sheet's header are not: "
// name" in the list finds the column "name", while "qty" does not find " qty". The fourth column
// is not asked for and is ignored.
TEST_F(ImportExcelTest, HeaderMappingAndThePerRowReport) {
    // "qty" is asked for, but the sheet's header " qty" begins with a blank: it matches nothing.
    const auto file = simpleWorkbook("零件", {{"code", "name", " qty", "unused"},
                                              {"P1", "Bolt", "5", "x"},
                                              {"P2"},  // shorter than the header
                                              {"", "NoCode", "1"},
                                              {"P1", "Again"}});
    // Of four data rows, P1 and P2 go in; the row without a code and the second P1 are reported
    // with the statement's message. A bad row does not stop the ones after it. The report names
    // the columns that were matched, so qty is missing from it.
    EXPECT_EQ(answer({file, "sheetsImportPart", "零件", "code, name,qty"}), ok(R"({"result":[
                  {"code":"","name":"NoCode","input":"","error_msg":"编码不能为空"},
                  {"code":"P1","name":"Again","input":"","error_msg":"Part code taken: P1"}],
                  "success":2,"err_count":2})"));
    // The unmatched qty and the cells missing from the short row P2 are stored as NULL, not as
    // empty texts.
    EXPECT_EQ(parts(), (TextTable{{"P1", "Bolt", std::nullopt, "tester"},
                                  {"P2", std::nullopt, std::nullopt, "tester"}}));
    // A message the catalogue lacks is registered with itself as the text shown.
    data::waitForErrMsgRegistrations();
    EXPECT_EQ(env_->db().scalar("SELECT msg FROM err_msg WHERE err = 'Part code taken: P1'"),
              "Part code taken: P1");
}

// Decision: numbers reach the SQL as their shortest decimal, dates as YYYY-MM-DD.
TEST_F(ImportExcelTest, NumbersAndDatesReachTheSqlAsTexts) {
    const auto file = testing::writeWorkbook([](lxw_workbook* wb) {
        lxw_worksheet* ws = workbook_add_worksheet(wb, "S");
        lxw_format* date = workbook_add_format(wb);
        // A workbook stores a date as a plain number, and the number format alone marks it as a
        // date. A custom format with quoted text shows that the import recognises more than the
        // built-in date formats.
        format_set_num_format(date, "yyyy\"年\"m\"月\"d\"日\"");
        worksheet_write_string(ws, 0, 0, "code", nullptr);
        worksheet_write_string(ws, 0, 1, "name", nullptr);
        worksheet_write_string(ws, 0, 2, "qty", nullptr);
        worksheet_write_number(ws, 1, 0, 1001, nullptr);
        lxw_datetime d{2024, 3, 5, 0, 0, 0};
        worksheet_write_datetime(ws, 1, 1, &d, date);
        worksheet_write_number(ws, 1, 2, 2.50, nullptr);
    });
    // The fields may also come in the URL's query.
    Upload u{file, "", "", ""};
    // The three form fields are left empty, so send() omits them and the import has to take them
    // from the query.
    u.path = "/authdata/ImportExcel?name=sheetsImportPart&sheetname=S&importParams=code,name,qty";
    EXPECT_EQ(answer(u), ok(R"({"result":[],"success":1,"err_count":0})"));
    // 1001 arrives without decimals and 2.50 as "2.5"; the date has the fixed form, whatever the
    // cell's own format displays.
    EXPECT_EQ(parts(), (TextTable{{"1001", "2024-03-05", "2.5", "tester"}}));
}

TEST_F(ImportExcelTest, RowsTheStatementDoesNotTake) {
    const auto file = simpleWorkbook("S", {{"code"}, {"A"}});
    // The server's message contains the name of the database, so it is put together from the one
    // this suite uses.
    const std::string badTable =
        "Error 1146: Table '" + env_->db().name() + ".nosuch' doesn't exist";
    // Four statements that do not report success for the row. When there is no usable message text
    // the error is empty; a database error is passed on in full. An unknown name ends in the
    // database's error for an empty query.
    const struct {
        const char* name;
        std::string errorMsg;
    } cases[] = {
        {"sheetsNoRow", ""},      // no row: an empty message
        {"sheetsNumberMsg", ""},  // msg that is not a text
        {"sheetsBadTable", badTable},
        {"noSuchName", "Error 1065: Query was empty"},
    };
    for (const auto& c : cases) {
        Json want = ok(R"({"result":[{"code":"A","input":""}],"success":0,"err_count":1})");
        // The rest of the report is the same in each case, so only the message is filled in.
        want["data"]["result"][0]["error_msg"] = c.errorMsg;
        EXPECT_EQ(answer({file, c.name, "S", "code"}), want) << c.name;
    }
}

TEST_F(ImportExcelTest, TokenUserAndTheOpenGroup) {
    const auto file = simpleWorkbook("S", {{"code"}, {"T1"}});
    Upload open{file, "sheetsImportPart", "S", "code,name,qty"};
    open.path = "/data/ImportExcel";
    open.withToken = false;
    EXPECT_EQ(answer(open), ok(R"({"result":[],"success":1,"err_count":0})"));
    // Without a token there is no user, and createdBy is an empty text, not NULL.
    EXPECT_EQ(parts(), (TextTable{{"T1", std::nullopt, std::nullopt, ""}}));

    Upload guarded{file, "sheetsImportPart", "S", "code,name,qty"};
    guarded.withToken = false;
    EXPECT_EQ(answer(guarded), Json::parse(R"({"code":400,"msg":"登录超时","data":null})"));
    // Still the one row of the open upload: the guard refused the second request before anything
    // was imported.
    EXPECT_EQ(parts().size(), 1u);
}

TEST_F(ImportExcelTest, ASheetThatDoesNotExistImportsNothing) {
    const auto file = simpleWorkbook("S", {{"code"}, {"A"}});
    // A wrong sheet name is not reported as a failure; the answer is ok with both counts at 0.
    EXPECT_EQ(answer({file, "sheetsImportPart", "Sheet9", "code,name,qty"}),
              ok(R"({"result":[],"success":0,"err_count":0})"));
    EXPECT_TRUE(parts().empty());
}

TEST_F(ImportExcelTest, UploadsThatAreRefused) {
    // A deflated sheet part that unpacks beyond the 100 MiB budget.
    std::string sheet =
        R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)"
        R"(<row r="1"><c t="inlineStr"><is><t>code</t></is></c></row>)";
    // 101 MiB of blanks between the two rows push the unpacked sheet past the budget of 100 * 1024
    // * 1024 = 104857600 bytes.
    sheet.append(101u << 20, ' ');
    sheet += R"(<row r="2"><c t="inlineStr"><is><t>B1</t></is></c></row></sheetData></worksheet>)";
    const std::string bomb = testing::makeZip(testing::minimalParts(sheet));
    // The blanks compress to almost nothing. The packed file has to stay small, or the refusal
    // could come from a limit on the upload's size instead of the unpacked one.
    ASSERT_LT(bomb.size(), 1u << 20);

    const struct {
        const char* what;
        Upload upload;
        std::string message;
    } cases[] = {
        {"not a zip",
         {"code,name\nB1,Bolt\n", "sheetsImportPart", "S", "code"},
         "the upload is not an .xlsx workbook (not a zip archive)"},
        {"zip bomb",
         {bomb, "sheetsImportPart", "S", "code"},
         "the workbook unpacks to more than 104857600 bytes; it is refused"},
        {"no file",
         {"", "sheetsImportPart", "S", "code", "/authdata/ImportExcel", true, false},
         "http: no such file"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(answer(c.upload), fail(c.message)) << c.what;
    }

    // Not a multipart form at all.
    httplib::Headers headers{{"token", env_->token()}};
    auto res = env_->client(false).Post("/authdata/ImportExcel", headers, R"({"name":"x"})",
                                        "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(Json::parse(res->body), fail("request Content-Type isn't multipart/form-data"));

    // Larger than the configured upload limit.
    config::Settings s = config::settings();
    const config::Settings saved = s;
    s.server.UploadMaxSize = 1000;
    config::setSettings(s);
    const auto big = simpleWorkbook("S", {{"code"}, {std::string(5000, 'x')}});
    // Five thousand equal letters compress well, so the size of the finished file is checked
    // before it is used as one that is too large.
    ASSERT_GT(big.size(), 1000u);
    EXPECT_EQ(answer({big, "sheetsImportPart", "S", "code"}),
              fail("the upload is larger than the limit of 1000 bytes"));
    config::setSettings(saved);

    // Covers all the refused uploads of this test together: none of them left a row behind.
    EXPECT_TRUE(parts().empty());
}

TEST_F(ImportExcelTest, RowsBeyondTheLimitAreReportedNotImported) {
    const auto file = testing::writeWorkbook(
        [](lxw_workbook* wb) {
            lxw_worksheet* ws = workbook_add_worksheet(wb, "S");
            worksheet_write_string(ws, 0, 0, "code", nullptr);
            // Writes codes 1 to 11999 below the header, 12000 rows in the sheet.
            for (lxw_row_t r = 1; r < 12000; ++r) worksheet_write_number(ws, r, 0, r, nullptr);
        },
        true);
    // The statement answers "success" for each row it is given, so a row can be missing from the
    // count only because of the limit. The doubled quotes are needed because the statement is
    // itself stored as an SQL text.
    env_->db().exec(
        "INSERT INTO apisql (sqlname, sqlstr, params) VALUES ('sheetsCountRows', "
        "'INSERT INTO sheets_part (code, createdBy) VALUES (?, ?) RETURNING ''success'' AS msg', "
        "'')");
    // The header and 9999 data rows make up the 10000 rows that are read; the remaining 11999 -
    // 9999 = 2000 are counted in not_imported and do not appear as errors.
    EXPECT_EQ(answer({file, "sheetsCountRows", "S", "code"}),
              ok(R"({"result":[],"success":9999,"err_count":0,"not_imported":2000})"));
    EXPECT_EQ(env_->db().scalar("SELECT COUNT(*) FROM sheets_part"), "9999");
    // The maximum shows that the first rows were taken, not just some 9999 of them. The cast
    // matters: compared as texts, "9999" would also be the largest of the codes up to 11999, and
    // later rows would not show.
    EXPECT_EQ(env_->db().scalar("SELECT MAX(CAST(code AS UNSIGNED)) FROM sheets_part"), "9999");
}

}  // namespace
}  // namespace eq::sheets
