// Pushes against the stand-in EAS server on the fixture database: the bill JSON as EAS
// receives it, and the bookkeeping of every type.
#include "erp/eas/push.h"

#include <gtest/gtest.h>

#include "eas_env.h"
#include "erp/eas/after_hook.h"

namespace eq::erp::eas {
namespace {

using eastest::E;
using json::Json;

// Keeps a NULL msg apart from an empty one, so a push that wrote "" would not pass for one that
// wrote nothing.
struct RowState final {
    std::string issync;
    std::optional<std::string> msg;
    bool operator==(const RowState&) const = default;
};

// Lets a failed comparison print the row's values instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const RowState& r) {
    return os << "{issync " << r.issync << ", msg " << r.msg.value_or("NULL") << "}";
}

RowState row(const std::string& table, int id) {
    const auto t =
        E().db().query("SELECT issync, msg FROM " + table + " WHERE id = " + std::to_string(id));
    // A wrong id gives a state that equals none of the expected ones, so the comparison fails with
    // a readable text.
    if (t.empty()) return {"<no row>", std::nullopt};
    return {t[0][0].value_or("NULL"), t[0][1]};
}

// An accepted push sets issync to 1 and leaves msg NULL. After a refused one issync is still 0, so
// the row keeps waiting, and msg holds the reason.
const RowState kSynced{"1", std::nullopt};
const RowState kUntouched{"0", std::nullopt};
RowState failed(std::string msg) {
    return {"0", std::move(msg)};
}

// Every issync and msg of the fixture, to show that nothing was written.
std::string allFlags() {
    // One line per row, tables in a fixed order and rows by id, so two snapshots differ just when
    // a flag or message has changed.
    std::string out;
    for (const char* t : {"parts", "bigpartlaid", "bigpartrefund", "bigpartuse", "bigpartquit",
                          "bigparttransfer"}) {
        for (const auto& r :
             E().db().query(std::string("SELECT id, issync, IFNULL(msg, 'NULL') FROM ") + t +
                            " ORDER BY id")) {
            out += std::string(t) + " " + *r[0] + " " + *r[1] + " " + *r[2] + "\n";
        }
    }
    return out;
}

// Gives the requests in the order received. Only importBill carries a bill type, so a login or a
// part push appears as the bare operation name.
std::vector<std::string> operations() {
    std::vector<std::string> out;
    for (const auto& c : E().calls()) {
        out.push_back(c.operation + (c.billType.empty() ? "" : " " + c.billType));
    }
    return out;
}

// The bill JSON as sent: compact, keys in this order, HTML-safe.
std::string sent(const char* expected) {
    // Parsing and dumping again removes the line breaks and indentation of the literals, so the
    // tests can lay them out readably and still compare exact text.
    return json::dump(Json::parse(expected), true);
}

class EasPush : public testing::Test {
protected:
    // Every test starts with fresh rows and no session, which is why a first upload is preceded by
    // a login and carries SID-0001.
    void SetUp() override { E().reset(); }
};

TEST_F(EasPush, StockInSendsOnlyOwnLinesAndMarksTheBill) {
    EXPECT_EQ(EASBillSync(1, Json("RK-3"), ""), std::nullopt);
    EXPECT_EQ(operations(), (std::vector<std::string>{"login", "importBill 006"}));
    const auto calls = E().calls();
    // Stops the test here if a request is missing, since the lines below index into the list.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].path, "/ormrpc/services/WSSCMWebServiceFacade");
    EXPECT_EQ(calls[1].contentType, "text/xml");
    EXPECT_EQ(calls[1].soapAction, "application/soap+xml");
    // The line break and eight spaces after the id are part of the header text as received;
    // calls() does not trim it.
    EXPECT_EQ(calls[1].sessionId, "SID-0001\n        ");
    // Lines P-0001 and P-0003 are sent. Amounts are price times quantity: 10.00 x 2.00 = 20.00 and
    // 1.50 x 3.00 = 4.50. In this bill type unitActualCost is the unit price and taxAmount is 0,
    // unlike the purchases that precede an issue. The head names supplier S3, although the first
    // line settles with S1.
    EXPECT_EQ(calls[1].billDataJSON, sent(R"([{
      "bizType":{"number":"110"},"bizDate":"2026-12-02","description":"三行",
      "paymentType":{"number":"004"},"transactionType":{"number":"RK01"},"number":"RK-3",
      "entry":[
        {"actualPrice":"10.00","actualTaxPrice":"10.00","unitActualCost":"10.00",
         "unitPurchaseCost":"10.00","taxPrice":"10.00","balanceSupplier":{"number":"S1"},
         "price":"10.00","actualCost":"20.00","purchaseCost":"20.00","amount":"20.00",
         "taxAmount":"0","contractNumber":"HT1","warehouse":{"number":"WH01"},
         "unit":{"number":"EA"},"material":{"number":"P-0001"},"qty":"2.00",
         "storeType":{"number":""},"storeStatus":{"number":""}},
        {"actualPrice":"1.50","actualTaxPrice":"1.50","unitActualCost":"1.50",
         "unitPurchaseCost":"1.50","taxPrice":"1.50","balanceSupplier":{"number":"S3"},
         "price":"1.50","actualCost":"4.50","purchaseCost":"4.50","amount":"4.50",
         "taxAmount":"0","contractNumber":"","warehouse":{"number":"WH01"},
         "unit":{"number":"EA"},"material":{"number":"P-0003"},"qty":"3.00",
         "storeType":{"number":""},"storeStatus":{"number":""}}],
      "storageOrgUnit":{"number":"MAS01"},"supplier":{"number":"S3"},
      "currency":{"number":"BB01"},"creator":{"number":"admin"}}])"));
    EXPECT_EQ(row("bigpartlaid", 2), kSynced);
    EXPECT_EQ(row("bigpartlaid", 1), kUntouched);
}

TEST_F(EasPush, LoginSendsEscapedValuesAndLogsNoPassword) {
    // Capturing starts before the push, because the login it triggers is what writes to the
    // console.
    testing::internal::CaptureStderr();
    EXPECT_EQ(EASBillSync(7, Json("CK-7"), ""), std::nullopt);
    const std::string console = testing::internal::GetCapturedStderr();
    const auto calls = E().calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].path, "/ormrpc/services/EASLogin");
    EXPECT_EQ(calls[0].operation, "login");
    EXPECT_EQ(calls[0].userName, "eas-user");
    EXPECT_NE(calls[0].raw.find(">pa&amp;ss&lt;word&gt;</password>"), std::string::npos);
    EXPECT_NE(console.find("resstr:"), std::string::npos);
    // The log still shows the password element, but empty. The two checks after it look for the
    // password in its escaped and its plain form, since either would give it away.
    EXPECT_NE(console.find("></password>"), std::string::npos);
    EXPECT_EQ(console.find("ss&lt;word"), std::string::npos);
    EXPECT_EQ(console.find("ss<word"), std::string::npos);
}

TEST_F(EasPush, StockInOfConsignmentOnlySendsNothingAndMarks) {
    // With no own line there is nothing to upload, so not even a login happens. The bill is marked
    // all the same; otherwise it would stay waiting for ever.
    EXPECT_EQ(EASBillSync(1, Json("RK-ALLC"), ""), std::nullopt);
    EXPECT_TRUE(E().calls().empty());
    EXPECT_EQ(row("bigpartlaid", 1), kSynced);
}

TEST_F(EasPush, IssueWithConsignmentBuysFirst) {
    EXPECT_EQ(EASBillSync(2, Json("CK-1"), ""), std::nullopt);
    // The purchase receipts (006) go out before the issue (100) that uses up the goods, all in one
    // session.
    EXPECT_EQ(operations(),
              (std::vector<std::string>{"login", "importBill 006", "importBill 100"}));
    const auto calls = E().calls();
    ASSERT_EQ(calls.size(), 3u);
    // Here unitActualCost and taxAmount take the line total, not the unit price or 0: for P-0001
    // both are 20.00, from 10.00 x 2.00.
    auto entry = [](const char* sup, const char* mat, const char* price, const char* sum,
                    const char* qty, const char* contract) {
        return std::string(R"({"actualPrice":")") + price + R"(","actualTaxPrice":")" + price +
               R"(","unitActualCost":")" + sum + R"(","unitPurchaseCost":")" + price +
               R"(","taxPrice":")" + price + R"(","balanceSupplier":{"number":")" + sup +
               R"("},"price":")" + price + R"(","actualCost":")" + sum + R"(","purchaseCost":")" +
               sum + R"(","amount":")" + sum + R"(","taxAmount":")" + sum +
               R"(","contractNumber":")" + contract +
               R"(","warehouse":{"number":"WH01"},"unit":{"number":"EA"},"material":{"number":")" +
               mat + R"("},"qty":")" + qty +
               R"(","storeType":{"number":""},"storeStatus":{"number":""}})";
    };
    // The purchase writes the date as 20261211, while the issue sent after it has 2026-12-11; the
    // exact comparison holds both forms in place.
    auto bill = [](const char* number, const char* supplier, const std::string& entries) {
        return std::string(
                   R"({"bizType":{"number":"110"},"bizDate":"20261211","description":"","paymentType":{"number":"004"},"transactionType":{"number":"001"},"number":")") +
               number + R"(","entry":[)" + entries +
               R"(],"storageOrgUnit":{"number":"MAS01"},"supplier":{"number":")" + supplier +
               R"("},"currency":{"number":"BB01"},"creator":{"number":"admin"}})";
    };
    // One purchase per supplier, numbered from the issue: CK-1-RK for the first and CK-1-RK-1 for
    // the second. P-0002 is in neither, yet it appears in the issue below, which lists all three
    // materials.
    const std::string purchases =
        "[" + bill("CK-1-RK", "A", entry("A", "P-0001", "10.00", "20.00", "2.00", "HT1")) + "," +
        bill("CK-1-RK-1", "B", entry("B", "P-0003", "1.50", "4.50", "3.00", "")) + "]";
    EXPECT_EQ(calls[1].billDataJSON, sent(purchases.c_str()));
    EXPECT_EQ(calls[2].billDataJSON, sent(R"({
      "head":{"billNumber":"CK-1","bizDate":"2026-12-11","bizTypeNumber":"510",
              "transactionType":"CK01","department":"D01","supplyStorageOrg":"MAS01",
              "storageOrg":"MAS01","costCenter":"D01","remark":"领用","creator":"admin"},
      "entrys":[
        {"materielNumber":"P-0001","lot":"","amount":"2.00","meteredUnit":"EA","wareHouse":"WH01",
         "location":"","picker":"","entryRemark":"","masterDepartment":"D01","entryCostCenter":"D01"},
        {"materielNumber":"P-0002","lot":"","amount":"1.00","meteredUnit":"EA","wareHouse":"WH01",
         "location":"","picker":"","entryRemark":"","masterDepartment":"D01","entryCostCenter":"D01"},
        {"materielNumber":"P-0003","lot":"","amount":"3.00","meteredUnit":"EA","wareHouse":"WH01",
         "location":"","picker":"","entryRemark":"","masterDepartment":"D01","entryCostCenter":"D01"}]})"));
    EXPECT_EQ(row("bigpartuse", 11), kSynced);
}

TEST_F(EasPush, ConsignmentSupplierGroups) {
    // Suppliers "", A, "", B (isZeroStock "1", "10", "", NULL: none is own stock).
    EXPECT_EQ(EASBillSync(2, Json("CK-2"), ""), std::nullopt);
    const auto calls = E().calls();
    ASSERT_EQ(calls.size(), 3u);
    const Json purchases = Json::parse(calls[1].billDataJSON);
    ASSERT_EQ(purchases.size(), 2u);
    struct Group {
        std::string number, supplier;
        std::vector<std::string> materials;
    };
    // A line without a supplier joins the next named one: "" and A give P-0001 and P-0002 to A,
    // then "" and B give P-0003 and P-0004 to B. Without that rule the blank lines would form
    // groups of their own and shift the numbering.
    const std::vector<Group> want = {{"CK-2-RK", "A", {"P-0001", "P-0002"}},
                                     {"CK-2-RK-1", "B", {"P-0003", "P-0004"}}};
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(purchases[i]["number"], want[i].number);
        EXPECT_EQ(purchases[i]["supplier"]["number"], want[i].supplier);
        std::vector<std::string> materials;
        for (const auto& e : purchases[i]["entry"]) materials.push_back(e["material"]["number"]);
        EXPECT_EQ(materials, want[i].materials);
    }
    // The grouping affects the purchases alone; the issue keeps all four lines.
    EXPECT_EQ(Json::parse(calls[2].billDataJSON)["entrys"].size(), 4u);
}

TEST_F(EasPush, ReturnToStockByBillNumberTakesTheLowestWaitingBill) {
    // Rows 21 and 22 share the bill number. Each push takes the lowest id that is still waiting,
    // so the first call marks 21, the second 22, and the third finds none.
    EXPECT_EQ(EASBillSync(3, Json("CK-1"), ""), std::nullopt);
    ASSERT_FALSE(E().calls().empty());
    EXPECT_EQ(Json::parse(E().calls().back().billDataJSON)["entrys"][0]["materielNumber"],
              "P-0021");
    EXPECT_EQ(row("bigpartquit", 21), kSynced);
    EXPECT_EQ(row("bigpartquit", 22), kUntouched);
    EXPECT_EQ(EASBillSync(3, Json("CK-1"), ""), std::nullopt);
    EXPECT_EQ(row("bigpartquit", 22), kSynced);
    // None left: the SQL runs with the bill number itself and finds nothing.
    const std::string before = allFlags();
    EXPECT_EQ(EASBillSync(3, Json("CK-1"), ""), "查询结果为空");
    EXPECT_EQ(allFlags(), before);
    // Type 10 takes the id directly.
    E().reset();
    // After the reset both rows wait again, so marking 22 while 21 stays untouched shows that the
    // id decides and not the order.
    EXPECT_EQ(EASBillSync(10, Json(22), ""), std::nullopt);
    EXPECT_EQ(row("bigpartquit", 22), kSynced);
    EXPECT_EQ(row("bigpartquit", 21), kUntouched);
}

TEST_F(EasPush, ReturnToSupplier) {
    EXPECT_EQ(EASBillSync(4, Json(31), ""), std::nullopt);
    // A return to the supplier uses the same bill type as a stock-in, 006; the code here is the
    // row's numeric id.
    EXPECT_EQ(operations(), (std::vector<std::string>{"login", "importBill 006"}));
    EXPECT_EQ(row("bigpartrefund", 31), kSynced);
}

// The issuing side of a transfer, shared by two tests because types 6 and 7 must send the same
// text. The totals are 10.00 x 4.00 = 40.00, and unitActualCost carries the total as well.
constexpr const char* kTransferT1 = R"([{
  "bizType":{"number":"510"},"bizDate":"20261214","description":"",
  "paymentType":{"number":"004"},"transactionType":{"number":"CK01"},"number":"CK-T1",
  "entry":[{"actualPrice":"10.00","actualTaxPrice":"10.00","unitActualCost":"40.00",
            "unitPurchaseCost":"10.00","taxPrice":"10.00","balanceSupplier":{"number":"S1"},
            "price":"10.00","actualCost":"40.00","purchaseCost":"40.00","amount":"40.00",
            "taxAmount":"40.00","contractNumber":"","warehouse":{"number":"WH01"},
            "unit":{"number":"EA"},"material":{"number":"P-0001"},"qty":"4.00",
            "storeType":{"number":"G"},"storeStatus":{"number":"1"}}],
  "storageOrgUnit":{"number":"MAS01"},"supplier":{"number":"S1"},
  "currency":{"number":"BB01"},"creator":{"number":"admin"}}])";

TEST_F(EasPush, TransferSendsBothSides) {
    EXPECT_EQ(EASBillSync(6, Json("DB-1"), ""), std::nullopt);
    // One call sends the receiving side (008, numbered DB-1) and then the issuing side (009,
    // numbered CK-T1), and each marks its own row.
    EXPECT_EQ(operations(),
              (std::vector<std::string>{"login", "importBill 008", "importBill 009"}));
    const auto calls = E().calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(Json::parse(calls[1].billDataJSON)[0]["number"], "DB-1");
    EXPECT_EQ(calls[2].billDataJSON, sent(kTransferT1));
    EXPECT_EQ(row("bigparttransfer", 4), kSynced);
    EXPECT_EQ(row("bigpartuse", 14), kSynced);
}

TEST_F(EasPush, TransferIssuingFailureIsKeptOnItsRow) {
    // The receiving side was accepted, so the call reports success although the issuing side was
    // refused. That refusal shows up in the bigpartuse row alone, which stays at 0.
    EXPECT_EQ(EASBillSync(6, Json("DB-2"), ""), std::nullopt);
    EXPECT_EQ(row("bigparttransfer", 5), kSynced);
    EXPECT_EQ(row("bigpartuse", 15), failed("物料P-FAIL不存在"));
}

TEST_F(EasPush, TransferIssuingSide) {
    // The issuing side can also be pushed by itself with type 7; the transfer's own bill 008 is
    // then not sent.
    EXPECT_EQ(EASBillSync(7, Json("CK-T1"), ""), std::nullopt);
    EXPECT_EQ(operations(), (std::vector<std::string>{"login", "importBill 009"}));
    ASSERT_EQ(E().calls().size(), 2u);
    EXPECT_EQ(E().calls()[1].billDataJSON, sent(kTransferT1));
    EXPECT_EQ(row("bigpartuse", 14), kSynced);
}

TEST_F(EasPush, PartMasterData) {
    EXPECT_EQ(EASBillSync(5, Json("41"), "1"), std::nullopt);
    const auto calls = E().calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].path, "/ormrpc/services/WSSynMasterDataFacade");
    EXPECT_EQ(calls[1].operation, "synMaterial");
    EXPECT_EQ(calls[1].sessionId, "SID-0001\n        ");
    // Markup characters travel as \u escapes inside the JSON text.
    EXPECT_EQ(
        calls[1].request,
        R"({"materialNumber":"P-0001","materialName":"挤奶杯内衬\u003cA\u0026B\u003e","materialGroup":"G01","model":"LL-2000","baseUnit":"个","status":0,"kaClass":"K1"})");
    EXPECT_EQ(row("parts", 41), kSynced);

    EXPECT_EQ(EASBillSync(5, Json("42"), "1"), "物料编码重复");
    EXPECT_EQ(row("parts", 42), failed("物料编码重复"));
    // No "success": the whole reply body, cut to the column's 255 characters.
    const auto err = EASBillSync(5, Json("47"), "1");
    ASSERT_TRUE(err);
    EXPECT_NE(err->find("synMaterialResponse"), std::string::npos);
    // Cutting by bytes equals cutting by characters here, because this reply is pure ASCII.
    EXPECT_EQ(row("parts", 47), failed(err->substr(0, 255)));
    // Another statue does nothing, and the part counts as sent.
    const auto before = E().calls().size();
    EXPECT_EQ(EASBillSync(5, Json("44"), "0"), std::nullopt);
    EXPECT_EQ(E().calls().size(), before);
    EXPECT_EQ(row("parts", 44), kSynced);
    EXPECT_EQ(E().logins(), 1);  // one session for all of them
    // A part that does not exist.
    EXPECT_EQ(EASBillSync(5, Json("99"), "1"), "CheckEASWebServiceParts 查询结果为空");
}

TEST_F(EasPush, AlternateAddressLogsInForEveryPart) {
    E().reset(E().server().baseUrl(), "PORB-user");
    EXPECT_EQ(EASBillSync(5, Json("41"), "1"), std::nullopt);
    EXPECT_EQ(EASBillSync(5, Json("43"), "1"), std::nullopt);
    // With an alternate address set, no session is reused: the requests run login, part, login,
    // part, so calls[3] is the second part and carries the second id.
    EXPECT_EQ(E().logins(), 2);
    const auto calls = E().calls();
    ASSERT_EQ(calls.size(), 4u);
    // The user was configured as PORB-user but logs in as VREL-user. The name is changed for the
    // alternate address only, as the check at the default address below shows.
    EXPECT_EQ(calls[0].userName, "VREL-user");
    EXPECT_EQ(calls[3].sessionId, "SID-0002\n        ");
    // The session task at the default address keeps the user name as it is.
    E().reset({}, "PORB-user");
    EXPECT_EQ(EASBillSync(5, Json("41"), "1"), std::nullopt);
    ASSERT_FALSE(E().calls().empty());
    EXPECT_EQ(E().calls()[0].userName, "PORB-user");
    // A failed alternate login.
    E().reset(E().server().baseUrl());
    // Set after the reset, which would clear it. The alternate login has its own error text,
    // different from the one the session task gives, and it is kept on the part's row.
    E().setLoginMode("nomultiref");
    EXPECT_EQ(EASBillSync(5, Json("41"), "1"), "EASWebServiceLogin faild");
    EXPECT_EQ(row("parts", 41), failed("EASWebServiceLogin faild"));
}

TEST_F(EasPush, FailedUploadsAndLogins) {
    struct Case {
        std::string name;
        std::function<void()> setup;
        int type;
        Json code;
        std::string table;
        int id;
        std::string error;
    };
    const std::string html = "<html><body><h1>500 Internal Server Error</h1></body></html>";
    // Each case names the row that must keep the error. The text returned depends on how far the
    // reply could be read: the ERP's own message, the return value when status is not the string
    // "0", or the whole body when there is no status or no SOAP at all.
    const std::vector<Case> cases = {
        {"ERP error message", [] {}, 1, Json("RK-FAIL"), "bigpartlaid", 3, "物料P-FAIL不存在"},
        {"HTML error page",
         [&] {
             E().setImportOverride(std::pair{500, html});
         },
         1, Json("RK-3"), "bigpartlaid", 2, html},
        {"status as the number 0",
         [] {
             E().setImportOverride(std::pair{200, eastest::EasEnv::importReply(R"({"status":0})")});
         },
         2, Json("CK-T1"), "bigpartuse", 14, R"({"status":0})"},
        {"return without status",
         [] {
             E().setImportOverride(
                 std::pair{200, eastest::EasEnv::importReply(R"({"billErrors":[]})")});
         },
         1, Json("RK-3"), "bigpartlaid", 2, eastest::EasEnv::importReply(R"({"billErrors":[]})")},
        {"login failed", [] { E().setLoginMode("fault"); }, 1, Json("RK-3"), "bigpartlaid", 2,
         "eas登录失败"},
        {"login without id", [] { E().setLoginMode("nomultiref"); }, 7, Json("CK-7"), "bigpartuse",
         16, "eas登录失败"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous case's override and session, so the two login cases really have to
        // log in.
        E().reset();
        c.setup();
        EXPECT_EQ(EASBillSync(c.type, c.code, ""), c.error);
        EXPECT_EQ(row(c.table, c.id), failed(c.error.substr(0, 255)));  // long texts here are ASCII
    }
}

TEST_F(EasPush, LongErrorIsCutToTheColumnInCharacters) {
    std::string want;
    for (int i = 0; i < 255; ++i) want += "错";
    const auto err = EASBillSync(1, Json("RK-LONG"), "");
    ASSERT_TRUE(err);
    EXPECT_EQ(err->size(), 300u * 3);  // the caller gets the whole text
    // The row keeps 255 characters, which are 765 bytes here; a cut by bytes would store just 85
    // of them.
    EXPECT_EQ(row("bigpartlaid", 6), failed(want));
}

TEST_F(EasPush, EmptyReturnNeedsAnImportBillResponse) {
    // An importBillReturn that is present but empty counts as accepted, unlike one that holds JSON
    // without a status.
    E().setImportOverride(std::pair{200, eastest::EasEnv::importReply("")});
    EXPECT_EQ(EASBillSync(7, Json("CK-7"), ""), std::nullopt);
    EXPECT_EQ(row("bigpartuse", 16), kSynced);
}

TEST_F(EasPush, UnknownTypesWriteNothing) {
    const std::string before = allFlags();
    // The other tests push with types 1 to 7 and 10; these values lie between and around them. The
    // refusal comes before any login, so no request is recorded.
    for (int type : {0, 8, 9, -1, 11, 100}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(EASBillSync(type, Json("RK-3"), "1"), "未知处理类型");
    }
    EXPECT_TRUE(E().calls().empty());
    EXPECT_EQ(allFlags(), before);
}

TEST_F(EasPush, MissingBillFindsNothing) {
    const std::string before = allFlags();
    EXPECT_EQ(EASBillSync(1, Json("RK-NONE"), ""), "查询结果为空");
    // A null bill code is treated like an unknown one: the query finds no rows, and there is no
    // bill to write an error on.
    EXPECT_EQ(EASBillSync(2, Json(), ""), "查询结果为空");
    EXPECT_EQ(EASBillSync(7, Json("CK-NONE"), ""), "查询结果为空");
    EXPECT_EQ(allFlags(), before);
}

TEST_F(EasPush, FaultIsReturnedWithoutBookkeeping) {
    // The push reads its SQL from the apisql table, so changing the stored statement makes the
    // query itself fail. The next reset() reloads the fixture and with it the right statement.
    E().db().exec(
        "UPDATE apisql SET sqlstr = 'SELECT id FROM no_such_table WHERE code = ?' "
        "WHERE sqlname = 'syncEASPpartlaid'");
    const std::string before = allFlags();
    const auto err = EASBillSync(1, Json("RK-3"), "");
    ASSERT_TRUE(err);
    // The failure comes back as text with this prefix instead of as an exception. Unlike a refusal
    // by the ERP, it leaves msg alone.
    EXPECT_EQ(err->rfind("EASBillSync recover err :", 0), 0u) << *err;
    EXPECT_NE(err->find("no_such_table"), std::string::npos) << *err;
    EXPECT_EQ(allFlags(), before);
}

TEST_F(EasPush, AfterHookPushesTheFirstEntry) {
    // Two entries that could each be pushed: the first becomes type 1 for RK-3, and the second is
    // ignored, so its bill still waits.
    BillType(Json::parse(
        R"({"common":{},"data":[{"name":"insertBigPartlaid","parammaps":{"laidCode":"RK-3","laidType":"1"}},
            {"name":"insertBigPartUse","parammaps":{"useForm":"CK-1"}}]})"));
    EXPECT_EQ(operations(), (std::vector<std::string>{"login", "importBill 006"}));
    EXPECT_EQ(row("bigpartlaid", 2), kSynced);
    EXPECT_EQ(row("bigpartuse", 11), kUntouched);
}

TEST(EasAfterHook, Dispatch) {
    struct Case {
        std::string name;
        std::string body;
        std::optional<std::pair<int, Json>> want;
    };
    auto entry = [](const std::string& name, const std::string& pm) {
        return R"({"data":[{"name":")" + name + R"(","parammaps":)" + pm + "}]}";
    };
    // The name picks the bill and a member refines it: laidType 2 gives type 6 and otherwise 1,
    // useType 4 gives 7 and otherwise 2, and a refund needs statue 5. Numbers lose their fraction,
    // so 2.7 counts as 2. The bill code keeps its JSON type, and a missing one still gives a push,
    // with null as its code.
    const std::vector<Case> cases = {
        {"laidType 2", entry("insertBigPartlaid", R"({"laidType":2,"laidCode":"RK-1"})"),
         std::pair{6, Json("RK-1")}},
        {"laidType \"2\"", entry("insertBigPartlaid", R"({"laidType":"2","laidCode":7})"),
         std::pair{6, Json(7)}},
        {"laidType 2.7", entry("insertBigPartlaid", R"({"laidType":2.7,"laidCode":"RK-1"})"),
         std::pair{6, Json("RK-1")}},
        {"laidType absent", entry("insertBigPartlaid", R"({"laidCode":"RK-1"})"),
         std::pair{1, Json("RK-1")}},
        {"laidCode absent", entry("insertBigPartlaid", R"({})"), std::pair{1, Json()}},
        {"useType 4", entry("insertBigPartUse", R"({"useType":4,"useForm":"CK-1"})"),
         std::pair{7, Json("CK-1")}},
        {"useType 1", entry("insertBigPartUse", R"({"useType":1,"useForm":"CK-1"})"),
         std::pair{2, Json("CK-1")}},
        {"return", entry("insertBigPartquit", R"({"useForm":"CK-1"})"), std::pair{3, Json("CK-1")}},
        {"refund 5", entry("PartRefundCharge1", R"({"statue":5,"id":31})"), std::pair{4, Json(31)}},
        {"refund 4", entry("PartRefundCharge1", R"({"statue":4,"id":31})"), std::nullopt},
        {"other name", entry("insertOther", R"({"laidCode":"RK-1"})"), std::nullopt},
        {"data a number", R"({"data":5})", std::nullopt},
        {"data empty", R"({"data":[]})", std::nullopt},
        {"entry not an object", R"({"data":["insertBigPartlaid"]})", std::nullopt},
        {"no parammaps", R"({"data":[{"name":"insertBigPartlaid"}]})", std::nullopt},
        {"parammaps a list", R"({"data":[{"name":"insertBigPartlaid","parammaps":[]}]})",
         std::nullopt},
        {"name a number", R"({"data":[{"name":1,"parammaps":{}}]})", std::nullopt},
        {"body a list", R"([1])", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = billTypePush(Json::parse(c.body));
        // The booking's cheap pre-check misses no push; it looks at names, not members.
        EXPECT_EQ(mayPush(Json::parse(c.body)),
                  got.has_value() || std::string(c.name) == "refund 4");
        ASSERT_EQ(got.has_value(), c.want.has_value());
        if (got) {
            EXPECT_EQ(got->type, c.want->first);
            EXPECT_EQ(got->billCode, c.want->second);
        }
    }
}

TEST(EasAfterHook, InterfaceToString) {
    // Numbers are cut towards zero, so 2.7 gives "2" and -2.7 gives "-2"; strings pass unchanged.
    // Null, booleans, lists and objects give an empty string, not their JSON text.
    const std::vector<std::pair<Json, std::string>> cases = {
        {Json(2.7), "2"},    {Json(-2.7), "-2"},     {Json(5), "5"},      {Json(-5), "-5"},
        {Json(1e3), "1000"}, {Json("2"), "2"},       {Json("x"), "x"},    {Json(), ""},
        {Json(true), ""},    {Json::array({1}), ""}, {Json::object(), ""}};
    for (const auto& [value, want] : cases) {
        SCOPED_TRACE(value.dump());
        EXPECT_EQ(interfacetostringv2(value), want);
    }
}

}  // namespace
}  // namespace eq::erp::eas
