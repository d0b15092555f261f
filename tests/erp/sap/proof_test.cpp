// The proof routes: posted-line lists per kind of bill, and the cancellation of chosen lines
// through the stand-in gateway with the marking of exactly those lines.
#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "sap_env.h"
#include "support/endpoints.h"

namespace eq::erp::sap::test {
namespace {

using eq::test::TextTable;
using json::Json;

class ProofRoutes : public SapEnv {
protected:
    static void SetUpTestSuite() {
        // This function hides the one of the base class, so it has to be called by hand, and
        // first: the endpoints start when the database handles and settings are already in place.
        SapEnv::SetUpTestSuite();
        web_ = std::make_unique<eq::test::Endpoints>(
            eq::test::EndpointSetup{.settings = std::nullopt, .listen = true});
    }
    static void TearDownTestSuite() {
        // Taken down in reverse order, so the routes stop before the database and gateway they use
        // go away.
        web_.reset();
        SapEnv::TearDownTestSuite();
    }

    // The defaults also serve as the result when no answer came: status 0 and a null json make the
    // caller's checks fail instead of crashing.
    struct Answer final {
        int status = 0;
        std::string body;
        Json json;
    };
    static Answer post(const std::string& path, const std::string& body) {
        // path is the part after /proof/, such as "detail", "off/list" or "off".
        auto res =
            web_->client().Post(("/authdata/sap/proof/" + path).c_str(), body, "application/json");
        Answer a;
        if (!res) {
            // ASSERT macros return without a value and cannot be used in a function that returns
            // one, so the failure is recorded and the empty answer handed back.
            ADD_FAILURE() << "no answer";
            return a;
        }
        a.status = res->status;
        a.body = res->body;
        EXPECT_EQ(res->get_header_value("Content-Type"), eq::test::kJson);
        // Throws when the body is not JSON, which ends the running test as a failure.
        a.json = Json::parse(res->body);
        return a;
    }
    static Json record(const std::string& message, const Json& data, const std::string& msg,
                       int code = 200) {
        // "success" is false and the code 200 even when the request worked; only msg, "ok" or
        // "fail", tells the outcome. A caller that went by "success" would take every answer for a
        // failure.
        return Json{
            {"success", false}, {"code", code}, {"message", message}, {"data", data}, {"msg", msg}};
    }
    // row is the position of the line within its bill, the same number that a cancellation takes
    // in rowsNumber.
    static Json part(int row, const char* code, const char* name, const char* spec,
                     const char* brand, const char* supplier, const char* store, double count,
                     double price, double total) {
        return Json{{"rowNumber", row},      {"partCode", code},     {"partName", name},
                    {"specification", spec}, {"partBrand", brand},   {"supplier", supplier},
                    {"warehouse", store},    {"changeCount", count}, {"unitPrice", price},
                    {"totalPrice", total}};
    }
    static Json listed(const char* proof, const char* date, const char* code, int id, int type,
                       Json parts) {
        // The list has the same head fields as a cancellation request, with hasTicket 0 and
        // rowsNumber null for the caller to fill in. proofYear is the first four characters of the
        // date, so "2021-09-05" gives "2021"; it is filled even where the proof number is empty.
        return Json{{"materialCode", proof},    {"proofYear", std::string(date).substr(0, 4)},
                    {"chargeDate", date},       {"orderNumber", code},
                    {"orderNumberId", id},      {"hasTicket", 0},
                    {"rowsNumber", nullptr},    {"NumberType", type},
                    {"parts", std::move(parts)}};
    }

    // One set of endpoints for the whole suite; inline lets the static member be defined inside
    // the class.
    static inline std::unique_ptr<eq::test::Endpoints> web_;
};

// RK-LIST shows rows 1 and 3 because its second line is already cancelled. A cancelled line leaves
// the list but keeps its position, so the numbers of the lines after it do not move up.
TEST_F(ProofRoutes, ListsPerKindOfBill) {
    const struct {
        // Selects the kind of bill: 1 stock-in, 2 return to supplier, 3 issue, 4 return to stock.
        // With any other number, such as 5, the whole answer is the JSON value null.
        int type;
        const char* code;
        // The complete expected answer. Each kind has its own wording for a bill that is not
        // found, and a bill without lines or with an unknown contract fails as a whole instead of
        // giving a partial list.
        Json answer;
    } cases[] = {
        {1, "RK-LIST",
         record("success  :type = 1 OrderNumber = RK-LIST",
                listed("5000000100", "2021-09-05", "RK-LIST", 4, 1,
                       {part(1, "MAT-1", "内衬", "规格<1>", "品牌A", "供应商<&>甲", "W001", 2.5,
                             12.3, 30.75),
                        part(3, "MAT-2", "皮带", "", "", "", "W002", 1234567.9, 0.1, 123456.79)}),
                "ok")},
        {2, "TH-001",
         record(
             "success  :type = 2 OrderNumber = TH-001",
             listed("", "2021-07-15", "TH-001", 1, 2,
                    {part(1, "MAT-1", "内衬", "", "品牌A", "供应商<&>甲", "W001", 2.5, 12.3, 30.75),
                     part(2, "MAT-2", "皮带", "", "", "供应商<&>甲", "W002", 1, 5, 5),
                     part(3, "MAT-3", "垫片", "", "", "供应商<&>甲", "W002", 4, 0.5, 2)}),
             "ok")},
        {3, "CK-LIST",
         record("success  :type = 3 OrderNumber = CK-LIST",
                listed("5000000101", "2021-09-06", "CK-LIST", 5, 3,
                       {part(1, "MAT-2", "皮带", "A", "品牌A", "供应商乙", "W001", 1, 5, 5),
                        part(2, "MAT-2", "皮带", "B", "", "供应商乙", "W002", 2, 5, 10),
                        part(3, "P-OWN", "螺丝", "C", "品牌A", "", "W001", 3, 1, 3)}),
                "ok")},
        {4, "TK-LIST",
         record("success  :type = 4 OrderNumber = TK-LIST",
                listed("5000000102", "2021-09-07", "TK-LIST", 3, 4,
                       {part(1, "MAT-1", "内衬", "", "品牌A", "供应商<&>甲", "W001", 1, 12.3, 12.3),
                        part(2, "MAT-2", "皮带", "", "", "供应商乙", "W002", 2, 5, 10)}),
                "ok")},
        {1, "NONE", record("NONE ,error=record not found,", nullptr, "fail")},
        {2, "NONE", record("bigpartrefund : 2,NONE", nullptr, "fail")},
        {3, "NONE", record("bigpartuse useform=NONE", nullptr, "fail")},
        {4, "NONE", record("bigpartquit 4,NONE", nullptr, "fail")},
        {3, "CK-003", record("PartUse bigid = 3 ", nullptr, "fail")},
        {3, "CK-001", record("contract id =-7", nullptr, "fail")},
        {1, "", record(" ,error=record not found,", nullptr, "fail")},
        {5, "RK-LIST", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + c.code);
        const std::string body = Json{{"orderNumber", c.code}, {"NumberType", c.type}}.dump();
        // Both routes must give the same answer for the same body, so each case runs through both.
        for (const char* route : {"detail", "off/list"}) {
            const Answer a = post(route, body);
            EXPECT_EQ(a.status, 200);
            EXPECT_EQ(a.json, c.answer) << a.body;
        }
    }
    // Single-precision numbers are written with their own shortest digits.
    const Answer a = post("detail", R"({"orderNumber":"RK-LIST","NumberType":1})");
    EXPECT_NE(a.body.find(R"("changeCount":2.5,"unitPrice":12.3,"totalPrice":30.75})"),
              std::string::npos)
        << a.body;
    EXPECT_NE(a.body.find(R"("changeCount":1234567.9,"unitPrice":0.1,"totalPrice":123456.79})"),
              std::string::npos)
        << a.body;
}

TEST_F(ProofRoutes, UnbindableBodiesAnswerAsBindDoes) {
    // Broken JSON, a text where a number belongs, and a fraction in a list of whole numbers.
    for (const char* body : {"{bad", R"({"NumberType":"1"})", R"({"rowsNumber":[1.5]})"}) {
        SCOPED_TRACE(body);
        for (const char* route : {"detail", "off/list", "off"}) {
            const Answer a = post(route, body);
            EXPECT_EQ(a.status, 500);
            // The fallbacks are the opposite of what is expected, so a missing key fails the check
            // as well.
            EXPECT_EQ(a.json.value("success", true), false);
            EXPECT_EQ(a.json.value("code", 0), 500);
        }
    }
    // Covers the "off" route too: a body that cannot be read must not reach the gateway.
    EXPECT_TRUE(bodies().empty());
}

// Rows are marked by their position in the bill: [2,3] sets dflag on partuse 52 and 53. In [0,4,1]
// only 1 lies within the three lines, so only 51 is marked. A refusal or a failed transport marks
// nothing. hasTicket 1 sends ZTHFLG "X", while 2 or a missing value sends "".
TEST_F(ProofRoutes, CancellationSendsMarksByPositionOrFails) {
    // The cancellation uses the same DEST envelope as the postings. In its DATA the date goes out
    // just as it was received, with or without dashes, and ZEILE is a number, not a text.
    const std::string mm015 =
        R"({"DEST":{"DEST_ID":"TRULK","BUSS_TP":"MM015","MESS_ID":"","STATUS":"",)"
        R"("MESS_TEXT":"","STATUS_OS":"","Url":")" +
        baseUrl() + R"(/sap/Common/MM015/CancelMblnr"},)";
    const struct {
        const char* name;
        std::string request;
        std::vector<Reply> replies;
        std::string sent;  // the whole message, "" for none, or a head ending in "..."
        Json answer;       // null: check the message head below
        // Used when answer is null: the start of a message whose end is the parser's own wording,
        // which the test leaves open.
        std::string messageHead;
        // The flags joined in order of id, so "0,1,1" means that 52 and 53 are cancelled and 51 is
        // not.
        std::string dflags;  // of partuse 51..53
    } cases[] = {
        {"accepted through DATA MSGTY while DEST STATUS is empty",
         R"({"materialCode":"5000000101","proofYear":"2021","chargeDate":"2021-09-06",
             "orderNumber":"CK-LIST","orderNumberId":5,"hasTicket":1,"rowsNumber":[2,3],
             "NumberType":3})",
         {{200, R"({"DEST":{"STATUS":""},"DATA":{"MSGTY":"S","EXT01":"5000000101",)"
                R"("EXT03":"CK-LIST"}})"}},
         mm015 + R"("DATA":{"MBLNR":"5000000101","MJAHR":"2021","BUDAT":"2021-09-06",)"
                 R"("FRBNR":"CK-LIST","TMSEG":[{"ZEILE":2},{"ZEILE":3}],"ZTHFLG":"X"}})",
         record("sap物料冲销成功:3 5000000101 CK-LIST", nullptr, "ok"),
         "",
         "0,1,1"},
        {"refused with DEST MESS_TEXT",
         R"({"materialCode":"5000000101","orderNumber":"CK-LIST","orderNumberId":5,
             "hasTicket":2,"rowsNumber":[1],"NumberType":3,"chargeDate":"20210906"})",
         {{200, R"({"DEST":{"STATUS":"E","MESS_TEXT":"凭证已冲销"},"DATA":{"MSGTY":"E"}})"}},
         mm015 + R"("DATA":{"MBLNR":"5000000101","MJAHR":"","BUDAT":"20210906",)"
                 R"("FRBNR":"CK-LIST","TMSEG":[{"ZEILE":1}],"ZTHFLG":""}})",
         record("sap凭证冲销失败:凭证已冲销", nullptr, "fail"),
         "",
         "0,0,0"},
        {"transport failure",
         R"({"orderNumber":"CK-LIST","orderNumberId":5,"rowsNumber":[1],"NumberType":3})",
         {{502, "<html>bad gateway</html>", "text/html"}},
         "...",
         nullptr,
         "sap冲销接口报错:error:SycnSap: http decode : ",
         "0,0,0"},
        {"no rows: TMSEG null, nothing marked",
         R"({"orderNumber":"CK-LIST","orderNumberId":5,"rowsNumber":[],"NumberType":3})",
         {{200, R"({"DATA":{"MSGTY":"S","EXT01":"","EXT03":""}})"}},
         mm015 + R"("DATA":{"MBLNR":"","MJAHR":"","BUDAT":"","FRBNR":"CK-LIST","TMSEG":null,)"
                 R"("ZTHFLG":""}})",
         record("sap物料冲销成功:3  ", nullptr, "ok"),
         "",
         "0,0,0"},
        {"positions outside the bill are ignored",
         R"({"orderNumber":"CK-LIST","orderNumberId":5,"rowsNumber":[0,4,1],"NumberType":3})",
         {{200, R"({"DATA":{"MSGTY":"S"}})"}},
         "...",
         record("sap物料冲销成功:3  ", nullptr, "ok"),
         "",
         "1,0,0"},
        {"an unknown kind sends nothing",
         R"({"orderNumber":"CK-LIST","orderNumberId":5,"rowsNumber":[1],"NumberType":7})",
         {},
         "",
         record("未知单据类型:NumberType=7", nullptr, "fail"),
         "",
         "0,0,0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases all work on bill CK-LIST, and the first one already marks two of its lines, so
        // each needs the fixture as new.
        db_->execFile("db/fixtures/erp_sap.sql");
        server_->clearRequests();
        script(c.replies);
        const Answer a = post("off", c.request);
        // Refusals and failed transports also answer with HTTP status 200; the result is in the
        // body alone.
        EXPECT_EQ(a.status, 200);
        if (c.answer.is_null()) {
            EXPECT_EQ(a.json.value("msg", ""), "fail");
            // rfind with position 0 can only match at the very start, so 0 means "begins with" and
            // anything else gives npos.
            EXPECT_EQ(a.json.value("message", "").rfind(c.messageHead, 0), 0u) << a.body;
        } else {
            EXPECT_EQ(a.json, c.answer) << a.body;
        }
        const auto sent = bodies();
        if (c.sent.empty()) {
            EXPECT_TRUE(sent.empty());
        } else {
            ASSERT_EQ(sent.size(), 1u);
            // For "..." the single message is enough and its text is not compared.
            if (c.sent != "...") {
                EXPECT_EQ(sent[0], c.sent);
            }
        }
        EXPECT_EQ(scalar("SELECT GROUP_CONCAT(dflag ORDER BY id) FROM partuse WHERE bigId = 5"),
                  c.dflags);
    }
}

// Joins the two routes: what "off" marks must be missing from the next "detail". Cancelling
// position 3 hits id 43, although the list showed it as the second entry; counting only the open
// lines would have missed it.
TEST_F(ProofRoutes, CancelledStockInLinesLeaveTheList) {
    script({{200, R"({"DATA":{"MSGTY":"S","EXT01":"5000000100","EXT03":"RK-LIST"}})"}});
    const Answer off = post("off", R"({"materialCode":"5000000100","orderNumber":"RK-LIST",
        "orderNumberId":4,"rowsNumber":[3],"NumberType":1})");
    EXPECT_EQ(off.json.value("msg", ""), "ok") << off.body;
    // 42 was cancelled before, 43 by this request, and 41 must stay open.
    EXPECT_EQ(rows("SELECT id, dflag FROM partlaid WHERE bigId = 4 ORDER BY id"),
              (TextTable{{"41", "0"}, {"42", "1"}, {"43", "1"}}));
    const Answer list = post("detail", R"({"orderNumber":"RK-LIST","NumberType":1})");
    // Fatal checks, because the lines after them index into the array and its first element.
    ASSERT_TRUE(list.json["data"]["parts"].is_array()) << list.body;
    ASSERT_EQ(list.json["data"]["parts"].size(), 1u);
    EXPECT_EQ(list.json["data"]["parts"][0]["rowNumber"], 1);
}

}  // namespace
}  // namespace eq::erp::sap::test
