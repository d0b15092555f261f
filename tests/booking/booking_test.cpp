// Bookings through POST /authdata/ExecDataByConfig and /data/ExecDataByConfig on a real
// MariaDB: answers, the database afterwards, and the ERP hooks started after commits only.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "booking/executor.h"
#include "config/settings.h"
#include "data/errmsg.h"
#include "db/handles.h"
#include "db/transaction.h"
#include "erp/hooks.h"
#include "support/endpoints.h"
#include "support/wait.h"

namespace eq::booking {
namespace {

using json::Json;
using test::TextCell;
using test::TextTable;

// Takes the place of the ERP hooks and turns each call into one line of text, so a test can
// compare everything that was started with a plain list of strings. Hooks arrive on worker
// threads, hence the lock around the list.
class Recorder final : public erp::Hooks {
public:
    // dump() keeps the JSON type visible: the text "7" is recorded as `EASBillSync 5 "7" 1`, the
    // number 7 would stand there without quotes.
    void EASBillSync(int type, const Json& code, const std::string& statue) override {
        add("EASBillSync " + std::to_string(type) + " " + code.dump() + " " + statue);
    }
    // Records the entry names in the order received, which is how the tests see which entries were
    // passed on. With no entries the line is just "NextService".
    void NextService(const Json& entries) override {
        std::string names;
        for (const auto& e : entries) names += " " + e.value("name", std::string{});
        add("NextService" + names);
    }
    void BillType(const Json& body) override {
        // `body` is const, and operator[] on a const object requires the key to exist, so
        // contains() has to come first. Without "data" the null value fails is_array() below and
        // the line gets "-".
        const Json& data = body.contains("data") ? body["data"] : Json();
        add("BillType " +
            (data.is_array() && !data.empty() && data[0].is_object()
                 ? data[0].value("name", std::string{})
                 : std::string("-")) +
            (body.contains("common") && body["common"].is_object()
                 ? " user=" + body["common"].value("jwt_username", std::string("?"))
                 : std::string()));
    }
    // The calls so far, sorted (the executor runs hooks on several workers).
    std::vector<std::string> calls() {
        // Wait before taking the lock: a worker still inside add() needs mu_, so waiting with it
        // held would never end.
        erp::waitForHooks();
        std::lock_guard lock(mu_);
        auto sorted = calls_;
        std::sort(sorted.begin(), sorted.end());
        return sorted;
    }
    // Waiting first keeps a late hook of the previous booking from being recorded after the list
    // was emptied, where it would count for the next one.
    void clear() {
        erp::waitForHooks();
        std::lock_guard lock(mu_);
        calls_.clear();
    }

private:
    void add(std::string call) {
        std::lock_guard lock(mu_);
        calls_.push_back(std::move(call));
    }
    // Guards calls_, which hook workers write and the test thread reads and empties.
    std::mutex mu_;
    std::vector<std::string> calls_;
};

using Calls = std::vector<std::string>;

// One HTTP server, one database and one recorder serve the whole suite, because setting them up is
// costly; what separates the tests is SetUp(), which reloads the fixture and empties the recorder.
// Tests that loop over cases call SetUp() themselves to get the same fresh start for each case.
class Booking : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        config::Settings settings;
        settings.app.JwtSecret = "booking-test-secret";
        settings.server.NoAuth = 1;  // the /data group
        // `user` is the name behind the token that client(true) sends; the tests find it again as
        // "zhang" in rows and hook calls. `listen` opens a real port, which post() needs for its
        // HTTP client.
        api_ = std::make_unique<test::Endpoints>(
            test::EndpointSetup{.database = "t_booking",
                                .fixtures = {"db/fixtures/booking_stock.sql"},
                                .settings = settings,
                                .user = "zhang",
                                .listen = true});
        recorder_ = std::make_shared<Recorder>();
        erp::setHooks(recorder_);
    }
    // Order matters: running hooks finish before the recorder is detached, and background work is
    // waited for before api_ goes, so that nothing a booking started outlives the endpoints.
    static void TearDownTestSuite() {
        erp::waitForHooks();
        erp::setHooks(nullptr);
        data::waitForErrMsgRegistrations();
        api_.reset();
    }
    // Reloading also restarts the ids, which is why tests can expect a first head with id 1. It
    // puts stock row 1 back to 10.00 and row 2 to 0.00, the starting points of the sums below.
    void SetUp() override {
        api_->db().execFile("db/fixtures/booking_stock.sql");
        recorder_->clear();
    }

    // POSTs a booking body; returns the parsed answer (status must be 200).
    static Json post(const std::string& body, bool withToken = true,
                     const std::string& path = "/authdata/ExecDataByConfig") {
        auto res = api_->client(withToken).Post(path.c_str(), body, "application/json");
        // An ASSERT cannot be used here, as it returns without a value and this function returns
        // Json. The null answer makes the caller's comparison fail as well.
        if (!res) {
            ADD_FAILURE() << "no answer";
            return nullptr;
        }
        // Refusals and failed bookings are told apart by the JSON body; the HTTP status is 200 for
        // them too.
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->get_header_value("Content-Type"), test::kJson);
        return Json::parse(res->body);
    }
    // A failed booking keeps code 200; the difference lies in msg, with the reason as a text in
    // data.
    static Json failure(const std::string& text) {
        return Json{{"code", 200}, {"msg", "fail"}, {"data", text}};
    }
    static Json success(const Json& data) {
        return Json{{"code", 200}, {"msg", "ok"}, {"data", data}};
    }
    static TextTable rows(const std::string& sql) { return api_->db().query(sql); }
    static std::string scalar(const std::string& sql) { return api_->db().scalar(sql); }

    // GoogleTest builds a new fixture object for each test, so what the suite shares must be
    // static.
    static inline std::unique_ptr<test::Endpoints> api_;
    static inline std::shared_ptr<Recorder> recorder_;
};

// The plain good case: a check, a head, a line that takes the head's new id through
// "@laid.LastInsertId", and a stock change. The "jwt_username" in the body must lose to the user
// of the token.
TEST_F(Booking, HeadAndLinesWithLastInsertIdCommitAndStartHooks) {
    const Json answer = post(R"({
      "common": {"laidCode": "RK-001", "pastureId": "1", "jwt_username": "intruder"},
      "data": [
        {"name": "checkLaidCode", "type": "v", "parammaps": {"laidCode": "@common.laidCode"}},
        {"name": "insertBigPartlaid", "type": "e", "resultname": "laid",
         "parammaps": {"laidCode": "@common.laidCode", "pastureId": "@common.pastureId",
                       "laidType": 0, "createdBy": "@common.jwt_username"}},
        {"name": "insertBigPartlaiddetail", "type": "e",
         "parammaps": {"bigpartlaidid": "@laid.LastInsertId", "partId": 7, "amount": 2.5,
                       "price": "12.50"}},
        {"name": "addRepertory", "type": "e",
         "parammaps": {"amount": 2.5, "partId": 7, "pastureId": "@common.pastureId"}},
        42
      ]})");
    // The last element of data, 42, is no object. It neither fails the booking nor shows up among
    // the names given to NextService below.
    EXPECT_EQ(answer, success("成功执行！"));
    // createdBy is "zhang", the token's user, and not the "intruder" the body claimed.
    EXPECT_EQ(rows("SELECT id, laidCode, pastureId, laidType, createdBy FROM bigpartlaid"),
              (TextTable{{"1", "RK-001", "1", "0", "zhang"}}));
    EXPECT_EQ(rows("SELECT bigpartlaidid, partId, amount, price FROM bigpartlaiddetail"),
              (TextTable{{"1", "7", "2.50", "12.50"}}));
    // The fixture's 10.00 plus the booked 2.5.
    EXPECT_EQ(scalar("SELECT reportery FROM partrepertory WHERE id = 1"), "12.50");
    EXPECT_EQ(recorder_->calls(),
              (Calls{"BillType checkLaidCode user=zhang",
                     "NextService checkLaidCode insertBigPartlaid insertBigPartlaiddetail "
                     "addRepertory"}));

    // The same code again: the check answers its own text and nothing is written.
    recorder_->clear();
    // The stock change now stands before the check. It has already run when the check refuses the
    // code, so the unchanged 12.50 below, instead of 13.50, shows the rollback.
    const Json again = post(R"({"common": {"laidCode": "RK-001", "pastureId": "1"},
      "data": [
        {"name": "addRepertory", "type": "e",
         "parammaps": {"amount": 1, "partId": 7, "pastureId": "@common.pastureId"}},
        {"name": "checkLaidCode", "type": "v", "parammaps": {"laidCode": "@common.laidCode"}}
      ]})");
    EXPECT_EQ(again, failure("入库单号RK-001已存在"));
    EXPECT_EQ(scalar("SELECT reportery FROM partrepertory WHERE id = 1"), "12.50");
    EXPECT_EQ(recorder_->calls(), Calls{});
}

// Calls runBooking() directly, since its result holds both the entries as run and the resolved
// copies for the hooks, which the HTTP answer does not show side by side.
TEST_F(Booking, HooksSeeEveryReferenceResolvedInItsOwnType) {
    const Json body = Json::parse(R"({
      "common": {"laidCode": "RK-009", "pastureId": "1"},
      "data": [
        {"name": "insertBigPartlaid", "type": "e", "resultname": "laid",
         "parammaps": {"laidCode": "@common.laidCode", "pastureId": "common.pastureId",
                       "laidType": 0, "createdBy": "@common.nobody",
                       "note": "@common.laidCode", "self": "@laid.LastInsertId"}},
        {"name": "insertBigPartlaiddetail", "type": "e",
         "parammaps": {"bigpartlaidid": "@laid.LastInsertId", "partId": 7, "amount": 2.5,
                       "price": "12.50", "rows": "@laid.RowsAffected", "bad": "x.y@laid"}}]})");
    const BookingResult result = runBooking(body, "zhang");
    ASSERT_TRUE(result.ok) << result.data.dump();
    // Read back as a number, because the hook entry must carry the id as a JSON number while the
    // query helper returns texts.
    const auto id = std::stoll(scalar("SELECT id FROM bigpartlaid WHERE laidCode = 'RK-009'"));
    // Checked with ASSERT because the lines below index both entries.
    ASSERT_EQ(result.hookEntries.size(), 2u);
    // Every reference, bound or not, becomes what it resolves to before its entry runs: common
    // values as texts, results in their JSON type, the empty text when nothing (a reference to
    // the entry's own result). What could never be bound stays as written.
    EXPECT_EQ(result.hookEntries[0]["parammaps"],
              Json::parse(R"({"laidCode": "RK-009", "pastureId": "1", "laidType": 0,
                              "createdBy": "", "note": "RK-009", "self": ""})"));
    // `rows` is 1, the number of rows the head's INSERT affected. "x.y@laid" has its dot before
    // the "@"; the booking still succeeds here, whereas recordValue, given such a value for `v`,
    // fails in the next test.
    EXPECT_EQ(result.hookEntries[1]["parammaps"], (Json{{"bigpartlaidid", id},
                                                        {"partId", 7},
                                                        {"amount", 2.5},
                                                        {"price", "12.50"},
                                                        {"rows", 1},
                                                        {"bad", "x.y@laid"}}));
    // The entries as run (the long answer) keep the references.
    EXPECT_EQ(result.entries[0]["parammaps"]["laidCode"], "@common.laidCode");
    EXPECT_EQ(result.entries[1]["parammaps"]["bigpartlaidid"], "@laid.LastInsertId");
}

// Each case appends one entry to the same three good ones: a new head, 5 more in stock, and a
// query that finds no part and leaves the result "empty" without data. The failure thus comes
// last, when there is something to undo.
TEST_F(Booking, FailuresRollBackEveryEarlierStatementAndStartNoHook) {
    const struct {
        const char* failing;  // the last entry
        std::string answer;
    } cases[] = {
        {R"({"name": "checkStock", "type": "v",
             "parammaps": {"amount": 100, "partId": 7, "pastureId": "1"}})",
         "库存不足"},
        {R"({"name": "checkNullMsg", "type": "v", "parammaps": {"id": 7}})",
         "校验checkNullMsg的vmsg不是文本"},
        {R"({"name": "checkNullMsg", "type": "v", "parammaps": {"id": 999}})",
         "校验checkNullMsg没有返回结果"},
        {R"({"name": "noSuchSql", "type": "e", "parammaps": {}})",
         "未找到可用的SQL配置: noSuchSql"},
        {R"({"name": "disabledStmt", "type": "e", "parammaps": {"k": "x", "v": "y"}})",
         "未找到可用的SQL配置: disabledStmt"},
        {R"({"type": "e"})", "配置项缺少名称(name)"},
        {R"({"name": "recordValue", "type": 1})", "配置项recordValue的类型(type)不是文本"},
        {R"({"name": "recordValue", "type": "e", "parammaps": {"k": "x", "v": "a.b@c.d"}})",
         "参数值格式错误(\".\"在\"@\"之前): a.b@c.d"},
        {R"({"name": "recordValue", "type": "e", "parammaps": {"k": "x", "v": "@empty.id"}})",
         "引用的结果empty没有数据: @empty.id"},
        {R"({"name": "batchPartsSH", "type": "e", "parammaps": {"id": 7}})",
         ""},  // succeeds: a control case below
        {R"({"name": "failingStmt", "type": "e", "parammaps": {"k": "x"}})",
         "Error 1146: Table '" + api_->db().name() + ".no_such_table' doesn't exist"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failing);
        // GoogleTest runs SetUp() once per test, not per case; without this call the rows
        // committed by the control case would spoil the counts of the one after it.
        SetUp();
        // For checkStock the stock is already 10 + 5 = 15 when it asks for 100, so the check
        // refuses.
        const Json answer = post(std::string(R"({"common": {"pastureId": "1"}, "data": [
          {"name": "insertBigPartlaid", "type": "e", "resultname": "laid",
           "parammaps": {"laidCode": "RK-9", "pastureId": "@common.pastureId", "laidType": 0,
                         "createdBy": "x"}},
          {"name": "addRepertory", "type": "e",
           "parammaps": {"amount": 5, "partId": 7, "pastureId": "1"}},
          {"name": "getPart", "type": "s1", "resultname": "empty",
           "parammaps": {"partCode": "NONE"}},
          )") + c.failing + "]}");
        // An empty expected answer marks the control case. It proves that the three leading
        // entries really write, so the zeros in the other cases come from the rollback and not
        // from entries that did nothing.
        if (c.answer.empty()) {
            EXPECT_EQ(answer, success("成功执行！"));
            EXPECT_EQ(scalar("SELECT COUNT(*) FROM bigpartlaid"), "1");
            // 10.00 from the fixture plus the 5 of addRepertory, committed this time.
            EXPECT_EQ(scalar("SELECT reportery FROM partrepertory WHERE id = 1"), "15.00");
            // A top-level "batchPartsSH" has no parent row: its push carries the empty text.
            EXPECT_EQ(recorder_->calls(),
                      (Calls{"BillType insertBigPartlaid user=zhang", R"(EASBillSync 5 "" 1)",
                             "NextService insertBigPartlaid addRepertory getPart batchPartsSH"}));
            continue;
        }
        EXPECT_EQ(answer, failure(c.answer));
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM bigpartlaid"), "0");
        // The 5 added before the failure is gone again.
        EXPECT_EQ(scalar("SELECT reportery FROM partrepertory WHERE id = 1"), "10.00");
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM booking_values"), "0");
        EXPECT_EQ(recorder_->calls(), Calls{});
    }
}

// The parent query returns parts 7 and 8, and its three children run once for each. "@row.id" and
// "@p.id" name no result, so they read the parent's current row; "@laid" reaches up to the top
// level and "@line" to the sibling before. A returnmap of "1" asks for the long answer with all
// results.
TEST_F(Booking, ChildrenRunPerRowOfAnSmWithParentSiblingAndTopLevelReferences) {
    const Json answer = post(R"({"common": {"pastureId": "1", "returnmap": "1"}, "data": [
      {"name": "insertBigPartlaid", "type": "e", "resultname": "laid",
       "parammaps": {"laidCode": "RK-3", "pastureId": "@common.pastureId", "laidType": 0,
                     "createdBy": "x"}},
      {"name": "getPastureParts", "type": "sm", "parammaps": {"pastureId": "@common.pastureId"},
       "children": [
         {"name": "insertBigPartlaiddetail", "type": "e", "resultname": "line",
          "parammaps": {"bigpartlaidid": "@laid.LastInsertId", "partId": "@row.id",
                        "amount": 1, "price": "@row.price"}},
         {"name": "recordValue", "type": "e",
          "parammaps": {"k": "@row.partCode", "v": "@line.LastInsertId"}},
         {"name": "batchPartsSH", "type": "e", "parammaps": {"id": "@p.id"}}
       ]}
    ]})");
    // The expected "children" of part 7's row, one element per child in order. An entry without a
    // resultname goes by its name. The results here carry no RowsAffected, unlike those of the
    // entries themselves, and the UPDATE reports LastInsertId 0 as it creates no row.
    const Json children7 = Json::parse(R"([
      {"resultname": "line", "resultmaps": [{"result": {}, "LastInsertId": 1}]},
      {"resultname": "recordValue", "resultmaps": [{"result": {}, "LastInsertId": 1}]},
      {"resultname": "batchPartsSH", "resultmaps": [{"result": {}, "LastInsertId": 0}]}])");
    // The second pass inserts the second line and the second value, hence the ids 2.
    const Json children8 = Json::parse(R"([
      {"resultname": "line", "resultmaps": [{"result": {}, "LastInsertId": 2}]},
      {"resultname": "recordValue", "resultmaps": [{"result": {}, "LastInsertId": 2}]},
      {"resultname": "batchPartsSH", "resultmaps": [{"result": {}, "LastInsertId": 0}]}])");
    ASSERT_EQ(answer["msg"], "ok") << answer.dump();
    const Json& data = answer["data"];
    // One element per top-level entry; the children appear inside the second.
    ASSERT_EQ(data.size(), 2u);
    EXPECT_EQ(data[0]["resultname"], "laid");
    EXPECT_EQ(data[0]["resultmaps"],
              Json::parse(R"({"result": {}, "LastInsertId": 1, "RowsAffected": 1})"));
    EXPECT_EQ(data[1]["resultname"], "getPastureParts");
    // The extra parentheses keep the macro from taking the commas inside the braces as argument
    // separators.
    EXPECT_EQ(
        data[1]["resultmaps"],
        (Json::array(
            {Json{{"id", 7}, {"partCode", "P-007"}, {"price", "12.50"}, {"children", children7}},
             Json{{"id", 8}, {"partCode", "P-008"}, {"price", "3.00"}, {"children", children8}}})));
    // A child entry keeps the result of its last run.
    EXPECT_EQ(data[1]["children"][0]["resultmaps"],
              Json::parse(R"({"result": {}, "LastInsertId": 2, "RowsAffected": 1})"));
    EXPECT_EQ(
        rows("SELECT bigpartlaidid, partId, amount, price FROM bigpartlaiddetail ORDER BY id"),
        (TextTable{{"1", "7", "1.00", "12.50"}, {"1", "8", "1.00", "3.00"}}));
    // Each v is the id of the line inserted in the same pass, so a sibling's result is renewed
    // from row to row.
    EXPECT_EQ(rows("SELECT k, v FROM booking_values ORDER BY id"),
              (TextTable{{"P-007", "1"}, {"P-008", "2"}}));
    // Part 9 is not among the parent's rows and keeps statue 0.
    EXPECT_EQ(rows("SELECT id, statue FROM parts ORDER BY id"),
              (TextTable{{"7", "1"}, {"8", "1"}, {"9", "0"}}));
    // The push starts once per row with that row's id as a text, while NextService gets the
    // top-level entries without their children.
    EXPECT_EQ(recorder_->calls(),
              (Calls{"BillType insertBigPartlaid user=zhang", R"(EASBillSync 5 "7" 1)",
                     R"(EASBillSync 5 "8" 1)", "NextService insertBigPartlaid getPastureParts"}));
}

// The entry "lines" has no type; its rows come from the client under resultmaps.list and drive the
// children as query rows would. The first child's resultname is "id", which is also a column of
// the row, so "@id.k" could mean either.
TEST_F(Booking, ClientRowsDriveChildrenAndTheRowWinsOverASiblingOfTheSameName) {
    const Json answer = post(R"({"data": [
      {"name": "lines", "resultmaps": {"list": [{"id": 11, "k": "a"}, {"id": 12, "k": "b"}]},
       "children": [
         {"name": "recordValue", "type": "e", "resultname": "id",
          "parammaps": {"k": "@x.k", "v": "first"}},
         {"name": "recordValue", "type": "e", "parammaps": {"k": "@id.k", "v": "@id.id"}}
       ]}]})");
    EXPECT_EQ(answer, success("成功执行！"));
    // Both children finish for the first row before the second row begins. "@id.id" gives 11 and
    // then 12, the row's column, and not anything from the sibling's result.
    EXPECT_EQ(rows("SELECT k, v FROM booking_values ORDER BY id"),
              (TextTable{{"a", "first"}, {"a", "11"}, {"b", "first"}, {"b", "12"}}));
}

// Each case becomes one recordValue entry that stores its value, so the table shows what the
// parameter was when it reached the database. A JSON number keeps its spelling, true and null
// become the empty text, and a text with a dot or an "@" that forms no reference passes unchanged.
TEST_F(Booking, ValueResolutionReachesTheDatabaseAsText) {
    const struct {
        const char* value;  // JSON
        TextCell bound;
    } cases[] = {
        {R"("@common.pastureId")", "3"},
        {R"("@CoMmOn.pastureId")", "3"},
        {R"("COMMON.pastureId")", "3"},
        {R"("common.Mixed")", "M"},
        {R"("@common.missing")", ""},
        {R"("common.missing")", ""},
        {R"("@common.jwt_username")", "zhang"},
        {"12.9", "12.9"},
        {"-4", "-4"},
        {"0.1", "0.1"},
        {"true", ""},
        {"null", ""},
        {R"("user@host")", "user@host"},
        {R"("x@nobody.org")", ""},
        {R"("v1.2")", "v1.2"},
        {R"("@getPart.weight")", "1.25E+01"},
        {R"("@getPart.price")", "12.50"},
        {R"("@getPart.id")", "7"},
        {R"("@p8.weight")", "1E-01"},
        {R"("@p9.weight")", "1.23456789E+08"},
    };
    // The case index serves as `k` and makes the resultname unique. Case 7, for example, adds
    // {"name": "recordValue", "type": "e", "resultname": "r7", "parammaps": {"k": "7", "v":
    // 12.9}}. Each piece starts with a comma because it follows the getPart entries below.
    std::string entries;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        entries += R"(, {"name": "recordValue", "type": "e", "resultname": "r)" +
                   std::to_string(i) + R"(", "parammaps": {"k": ")" + std::to_string(i) +
                   R"(", "v": )" + cases[i].value + "}}";
    }
    // Three lookups supply the results the cases refer to, the first under its own name. Their
    // column types matter: price arrives as "12.50", but weight in exponent form, so a weight of
    // 12.5 is bound as "1.25E+01", while a literal 0.1 in the body stays "0.1".
    const Json answer = post(R"({"common": {"pastureId": "3", "Mixed": "M"}, "data": [
      {"name": "getPart", "type": "s1", "parammaps": {"partCode": "P-007"}},
      {"name": "getPart", "type": "s1", "resultname": "p8", "parammaps": {"partCode": "P-008"}},
      {"name": "getPart", "type": "s1", "resultname": "p9", "parammaps": {"partCode": "P-009"}})" +
                             entries + "]}");
    ASSERT_EQ(answer, success("成功执行！"));
    const TextTable stored = rows("SELECT k, v FROM booking_values ORDER BY id");
    // Stops here on a wrong count, since the loop indexes stored[i] by case number.
    ASSERT_EQ(stored.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(stored[i][0], std::to_string(i));
        EXPECT_EQ(stored[i][1], cases[i].bound) << cases[i].value;
    }
}

// Without a token there is no user, and the name in the body must not step in: "intruder" is
// replaced by the empty text. An empty returnmap counts as not asked for.
TEST_F(Booking, OpenRouteBindsNoUserAndReturnmapEmptyGivesTheShortAnswer) {
    const Json answer = post(R"({"common": {"jwt_username": "intruder", "returnmap": ""},
      "data": [{"name": "recordValue", "type": "e",
                "parammaps": {"k": "user", "v": "@common.jwt_username"}}]})",
                             false, "/data/ExecDataByConfig");
    EXPECT_EQ(answer, success("成功执行！"));
    EXPECT_EQ(rows("SELECT k, v FROM booking_values"), (TextTable{{"user", ""}}));

    // Behind the guard a request without token reaches no booking.
    EXPECT_EQ(post(R"({"data": []})", false),
              Json::parse(R"({"code": 400, "msg": "登录超时", "data": null})"));
}

// A booking without entries still commits and starts its hooks: BillType has no first entry to
// name and records "-", and NextService gets an empty list. The user is filled in although
// "common" came empty.
TEST_F(Booking, EmptyDataAndBodiesThatAreNoObject) {
    EXPECT_EQ(post(R"({"common": {}, "data": []})"), success("成功执行！"));
    EXPECT_EQ(recorder_->calls(), (Calls{"BillType - user=zhang", "NextService"}));
    recorder_->clear();

    // Valid JSON of the wrong kind gets a fixed text. The unclosed body after it gets an error
    // text that is checked for being present, not for its wording.
    EXPECT_EQ(post(R"([1, 2])"), failure("请求体不是JSON对象"));
    const Json bad = post(R"({"data": [)");
    EXPECT_EQ(bad["msg"], "fail");
    EXPECT_TRUE(bad["data"].is_string() && !bad["data"].get<std::string>().empty());
    EXPECT_EQ(recorder_->calls(), Calls{});
}

// The lines of a booking's WARN and ERROR calls (the file log is not open in this program, so
// they reach standard error), counted while `run` books.
struct LogCounts final {
    int retries = 0;   // "run N of 3 given up, run again" WARN lines
    int failures = 0;  // "ExecDataParam error:" ERROR lines
    // The whole capture, printed when one of the counts is wrong.
    std::string text;
};
// Standard error is captured for the whole process, so lines written by server threads count as
// well. `run` must therefore not return before its booking has been answered, and calls must not
// be nested, as GoogleTest allows one capture at a time.
template <class Run>
LogCounts countLogLines(Run&& run) {
    ::testing::internal::CaptureStderr();
    run();
    LogCounts counts;
    counts.text = ::testing::internal::GetCapturedStderr();
    std::istringstream in(counts.text);
    for (std::string line; std::getline(in, line);) {
        // rfind() with position 0 can match at the start of the line alone, so this tests for a
        // prefix.
        if (line.rfind("[WARN]", 0) == 0 &&
            line.find("given up, run again: ") != std::string::npos) {
            ++counts.retries;
        }
        if (line.rfind("[ERROR]", 0) == 0 &&
            line.find("ExecDataParam error:") != std::string::npos) {
            ++counts.failures;
        }
    }
    return counts;
}

// A booking whose run the database ends as a deadlock victim is run again from its first entry
// on fresh results: the answer is the second run's, the head is booked once, and the hooks start
// once, for the committed run.
TEST_F(Booking, ADeadlockVictimIsRunAgainAndItsHooksStartOnce) {
    // The other side of the deadlock: a transaction that holds stock row 2 and has written more
    // than the booking will have, so that the booking is the one the database gives up. It also
    // writes to the non-transactional table, as the booking does: InnoDB spares a transaction
    // that did, whatever its size.
    db::Transaction other = db::dbs().begin();
    other.exec("INSERT INTO booking_runs (code) VALUES ('other')");
    // The seq_1_to_200 table of MariaDB's sequence engine yields 200 rows, far more than the
    // booking's handful of changes.
    other.exec("INSERT INTO booking_values (k, v) SELECT 'other', seq FROM seq_1_to_200");
    // Takes the lock on row 2 that bumpStock will run into.
    other.exec("UPDATE partrepertory SET reportery = reportery + 1 WHERE id = 2");

    Json answer;
    const LogCounts logged = countLogLines([&] {
        // The booking needs a thread of its own: it blocks on row 2 until this thread has closed
        // the circle and committed.
        std::thread booking([&] {
            answer = post(R"({"common": {"code": "RK-D1"}, "data": [
              {"name": "insertBigPartlaid", "type": "e", "resultname": "laid",
               "parammaps": {"laidCode": "@common.code", "pastureId": 1, "laidType": 0,
                             "createdBy": "d"}},
              {"name": "countRun", "type": "e", "parammaps": {"code": "@common.code"}},
              {"name": "bumpStock", "type": "e", "parammaps": {"amount": 3, "id": 2}},
              {"name": "insertBigPartlaiddetail", "type": "e",
               "parammaps": {"bigpartlaidid": "@laid.LastInsertId", "partId": 7, "amount": 5,
                             "price": 1}}]})");
        });
        // Once the booking is at its stock statement it holds its new head; asking for the head
        // closes the circle, whether the booking already waits for row 2 or is about to. (Other
        // test programs share the server: only this database's statements count.)
        EXPECT_TRUE(test::waitUntil([] {
            return scalar("SELECT COUNT(*) FROM information_schema.processlist WHERE DB = '" +
                          api_->db().name() + "' AND INFO LIKE 'UPDATE partrepertory%'") == "1";
        }));
        // Waits for the booking's uncommitted head while the booking waits for row 2. InnoDB
        // resolves the circle by rolling the booking back, and this statement can then go on.
        other.exec("UPDATE bigpartlaid SET createdBy = 'other' WHERE laidCode = 'RK-D1'");
        // Releases row 2, without which the second run would wait at bumpStock again.
        other.commit();
        // `answer` is written by the booking thread and may be read after this point.
        booking.join();
    });

    EXPECT_EQ(answer, success("成功执行！"));
    EXPECT_EQ(logged.retries, 1) << logged.text;
    EXPECT_NE(logged.text.find("run 1 of 3 given up, run again: Error 1213: Deadlock found"),
              std::string::npos)
        << logged.text;
    EXPECT_EQ(logged.failures, 0) << logged.text;
    // countRun writes to a table without transactions, so its rows survive a rollback and count
    // the runs: one for the victim, one for the run that committed.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM booking_runs WHERE code = 'RK-D1'"), "2");
    // The other transaction found no head to update: the victim's was rolled back.
    EXPECT_EQ(rows("SELECT laidCode, createdBy FROM bigpartlaid"), (TextTable{{"RK-D1", "d"}}));
    // The line carries the committed run's head id.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM bigpartlaiddetail d JOIN bigpartlaid h "
                     "ON h.id = d.bigpartlaidid"),
              "1");
    // Row 2 starts at 0.00 and gets 1 from the other transaction and 3 from the booking, once. Had
    // the first run's 3 been kept, it would show 7.00.
    EXPECT_EQ(rows("SELECT reportery FROM partrepertory ORDER BY id"),
              (TextTable{{"10.00"}, {"4.00"}}));
    EXPECT_EQ(recorder_->calls(),
              (Calls{"BillType insertBigPartlaid user=zhang",
                     "NextService insertBigPartlaid countRun bumpStock insertBigPartlaiddetail"}));
}

// A booking the database keeps giving up over a lock ends after three runs with the last run's
// error; any other failure ends it at once. Nothing is booked and no hook starts.
TEST_F(Booking, LockConflictsEndTheBookingAfterThreeRunsOtherFailuresAfterOne) {
    const struct {
        const char* last;  // the booking's last entry
        std::string answer;
        int runs;
    } cases[] = {
        {R"({"name": "bumpStockBriefly", "type": "e", "parammaps": {"amount": 1, "id": 2}})",
         "Error 1205: Lock wait timeout exceeded; try restarting transaction", 3},
        {R"({"name": "failingStmt", "type": "e", "parammaps": {"k": "x"}})",
         "Error 1146: Table '" + api_->db().name() + ".no_such_table' doesn't exist", 1},
        {R"({"name": "checkStock", "type": "v",
             "parammaps": {"amount": 100, "partId": 7, "pastureId": "1"}})",
         "库存不足", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.last);
        // Must come before `other` begins, so that the reload does not meet its lock on row 2.
        SetUp();
        // Holds stock row 2 through every run of the booking.
        db::Transaction other = db::dbs().begin();
        // The lock stands in the way of bumpStockBriefly, which gives up waiting with error 1205.
        // The other two cases do not touch row 2 and fail for reasons that a new run would not
        // cure.
        other.exec("UPDATE partrepertory SET reportery = reportery + 1 WHERE id = 2");
        Json answer;
        const LogCounts logged =
            countLogLines([&] {
                answer = post(std::string(R"({"common": {"code": "RK-T1"}, "data": [
              {"name": "insertBigPartlaid", "type": "e",
               "parammaps": {"laidCode": "@common.code", "pastureId": 1, "laidType": 0,
                             "createdBy": "t"}},
              {"name": "countRun", "type": "e", "parammaps": {"code": "@common.code"}},
              {"name": "bumpStock", "type": "e", "parammaps": {"amount": 2, "id": 1}},
              )") + c.last + "]}");
            });
        // Undoes the 1 added to row 2, hence 0.00 below, and frees the row before the next case
        // reloads the fixture.
        other.rollback();

        EXPECT_EQ(answer, failure(c.answer));
        // A retry is logged between two runs, so three runs give two such lines and a single run
        // gives none.
        EXPECT_EQ(logged.retries, c.runs - 1) << logged.text;
        EXPECT_EQ(logged.failures, 1) << logged.text;  // the last run's, once
        // These rows outlive the rollbacks, one for each run that was started.
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM booking_runs WHERE code = 'RK-T1'"),
                  std::to_string(c.runs));
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM bigpartlaid"), "0");
        // Each run added 2 to row 1 before it failed; with three runs kept it would read 16.00.
        EXPECT_EQ(rows("SELECT reportery FROM partrepertory ORDER BY id"),
                  (TextTable{{"10.00"}, {"0.00"}}));
        EXPECT_EQ(recorder_->calls(), Calls{});
    }
}

// Eight bookings compete for stock row 1. The four even ones commit and the four odd ones are
// refused at their last entry, so lost updates, leftovers of a refused booking or mixed-up head
// ids would all show in the sums and counts below.
TEST_F(Booking, ConcurrentBookingsOnTheSameRowsStayConsistent) {
    constexpr int kBookings = 8;
    std::vector<std::thread> threads;
    // Sized before the threads start: each writes its own element, so no lock is needed and
    // nothing is moved meanwhile.
    std::vector<Json> answers(kBookings);
    for (int i = 0; i < kBookings; ++i) {
        // `i` is captured by value because the loop goes on changing it while the thread runs.
        threads.emplace_back([i, &answers] {
            // Odd bookings fail at their last entry and must leave nothing behind.
            const std::string last = i % 2 == 1 ? R"(, {"name": "checkStock", "type": "v",
                                 "parammaps": {"amount": 100000, "partId": 7, "pastureId": "1"}})"
                                                : "";
            answers[i] = post(R"({"common": {"code": "RK-C)" + std::to_string(i) + R"("}, "data": [
              {"name": "insertBigPartlaid", "type": "e", "resultname": "laid",
               "parammaps": {"laidCode": "@common.code", "pastureId": 1, "laidType": 0,
                             "createdBy": "c"}},
              {"name": "insertBigPartlaiddetail", "type": "e",
               "parammaps": {"bigpartlaidid": "@laid.LastInsertId", "partId": 7,
                             "amount": 1.5, "price": 2}},
              {"name": "addRepertory", "type": "e",
               "parammaps": {"amount": 1.5, "partId": 7, "pastureId": 1}})" +
                              last + "]}");
        });
    }
    // All answers and commits are in before anything is compared.
    for (auto& t : threads) t.join();
    for (int i = 0; i < kBookings; ++i) {
        EXPECT_EQ(answers[i], i % 2 == 1 ? failure("库存不足") : success("成功执行！")) << i;
    }
    // 10.00 plus four committed bookings of 1.5 each.
    EXPECT_EQ(scalar("SELECT reportery FROM partrepertory WHERE id = 1"), "16.00");
    EXPECT_EQ(rows("SELECT laidCode FROM bigpartlaid ORDER BY laidCode"),
              (TextTable{{"RK-C0"}, {"RK-C2"}, {"RK-C4"}, {"RK-C6"}}));
    // Every line belongs to its own head.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM bigpartlaiddetail d JOIN bigpartlaid h "
                     "ON h.id = d.bigpartlaidid"),
              "4");
    // As many lines in all as lines with a head, so none is left without one.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM bigpartlaiddetail"), "4");
    // One copy for all three checks; calls() waits until the started hooks are done.
    const Calls calls = recorder_->calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(),
                         "NextService insertBigPartlaid insertBigPartlaiddetail addRepertory"),
              4);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "BillType insertBigPartlaid user=zhang"), 4);
    // Four committed bookings with two calls each, which leaves no room for a hook of an odd one.
    EXPECT_EQ(calls.size(), 8u);
}

}  // namespace
}  // namespace eq::booking
