// The README's stock-in booking, taken from the README itself, sent to the real eqserver on the
// demo database with stand-ins for the SAP gateway and for Kingdee EAS: the committed booking
// reaches both ERPs with the values of the demo's bill and both write their outcome back to the
// head; a second booking of the same code is refused by name and reaches neither. Without an
// EAS address (the demo as shipped) the head keeps the login error.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "app/process.h"
#include "support/eas_answers.h"
#include "support/local_time.h"
#include "support/stand_in_server.h"
#include "support/test_db.h"
#include "support/wait.h"

namespace eq::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// Compared as parsed ordered_json, so spacing in the answer does not matter, but the order of its
// keys does.
constexpr const char* kBooked = R"({"code":200,"msg":"ok","data":"成功执行！"})";

// The stock-in bill EAS gets for the README's booking with `code`, inside its importBill message.
std::string importBillMessage(const std::string& code) {
    // `code` goes in twice, as the bill's number and at the end of its description. The `)` after
    // 备件入库 closes the raw string and is not part of the text: RK-0001 gives "备件入库 RK-0001". The
    // money fields are texts with two decimals, and 20.00 pieces at 38.50 make the 770.00 of the
    // amounts.
    const std::string bill =
        R"([{"bizType":{"number":"110"},"bizDate":"2026-12-17","description":"备件入库 )" + code +
        R"(","paymentType":{"number":"004"},"transactionType":{"number":"001"},"number":")" + code +
        R"(","entry":[{"actualPrice":"38.50","actualTaxPrice":"38.50","unitActualCost":"38.50",)"
        R"("unitPurchaseCost":"38.50","taxPrice":"38.50","balanceSupplier":{"number":"V0001"},)"
        R"("price":"38.50","actualCost":"770.00","purchaseCost":"770.00","amount":"770.00",)"
        R"("taxAmount":"770.00","contractNumber":"1","warehouse":{"number":"W001"},)"
        R"("unit":{"number":"个"},"material":{"number":"P-0001"},"qty":"20.00",)"
        R"("storeType":{"number":""},"storeStatus":{"number":""}}],)"
        R"("storageOrgUnit":{"number":"M005"},"supplier":{"number":"V0001"},)"
        R"("currency":{"number":"BB01"},"creator":{"number":"admin"}}])";
    // The test compares this envelope as plain text, so its line breaks and indentation count,
    // including the break after the session id. Reformatting the literal breaks the comparison.
    // SID-DEMO-7 has to stay the id that SetUp hands to answerEasLogin.
    return R"(<soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xmlns:xsd="http://www.w3.org/2001/XMLSchema" xmlns:app="">
   <soapenv:Header>
      <ns1:SessionId xmlns:ns1="">SID-DEMO-7
        </ns1:SessionId>
   </soapenv:Header>
   <soapenv:Body>
      <app:importBill soapenv:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/">
         <billType xsi:type="soapenc:string" xmlns:soapenc="http://schemas.xmlsoap.org/soap/encoding/">006</billType>
         <billDataJSON xsi:type="soapenc:string" xmlns:soapenc="http://schemas.xmlsoap.org/soap/encoding/">)" +
           bill + R"(</billDataJSON>
         <billStatus xsi:type="xsd:int">2</billStatus>
      </app:importBill>
   </soapenv:Body>
</soapenv:Envelope>)";
}

// The goods movement SAP gets for the README's booking with `code`, its document date aside.
ordered_json stockInMessage(const std::string& sapUrl, const std::string& code) {
    // Parsing makes the layout of this literal irrelevant, though key order still counts in
    // ordered_json. BLDAT is left out, so the caller has to erase it from the received message
    // before comparing. The quantity is a text with six decimals here, while the EAS bill writes
    // the same 20 as "20.00".
    return ordered_json::parse(R"({"DEST": {"DEST_ID": "TRULK", "BUSS_TP": "MM001", "MESS_ID": "",
        "STATUS": "", "MESS_TEXT": "", "STATUS_OS": "",
        "Url": ")" + sapUrl + R"(/sap/Common/MM001/ModifyMblnr"},
      "DATA": {"BUDAT": "20261217", "FRBNR": ")" +
                               code + R"(", "MSEG": [
        {"ZEILE": "1", "MATNR": "P-0001", "WERKS": "M005", "LGORT": "W001", "MENGE": "20.000000",
         "MEINS": "个", "EBELN": "", "EBPLP": "1", "BWART": "101", "SOBKZ": "", "KOSTL": "",
         "ANLN1": "", "ANLN2": "", "LIFNR": ""}]}})");
}

class DemoErpBooking : public ::testing::Test {
protected:
    void SetUp() override {
        sap_.on("POST", "/sap/Common/MM001/ModifyMblnr",
                [](const httplib::Request& req, httplib::Response& res) {
                    // A message without DATA makes at() throw, while a missing FRBNR only yields
                    // an empty code.
                    const std::string code =
                        ordered_json::parse(req.body).at("DATA").value("FRBNR", "");
                    res.set_content(
                        ordered_json{{"DEST", {{"STATUS", "S"}}},
                                     {"DATA", {{"EXT01", code}, {"EXT02", "4900000001"}}}}
                            .dump(),
                        "application/json");
                });
        sap_.start();
        // The session id given here must come back in the header of the importBill envelope.
        answerEasLogin(eas_, "SID-DEMO-7");
        answerEasBillImport(eas_);
        eas_.start();
    }
    void TearDown() override { stopService(child_); }

    // The demo service; `easLines` go to [server] (none: the demo as shipped).
    void startService(const std::string& easLines) {
        // The port and the files come first, then the process, then the login, which needs the
        // running service. The function returns void because the ASSERT macros require that.
        port_ = freePort();
        // The user and password "demo" written here are what the Authorization check in the first
        // test expects as Basic credentials.
        folder_.writeForDatabase(db_, port_, easLines, "",
                                 "[http]\ntimeout = 30\nsapurl = \"" + sap_.baseUrl() +
                                     "\"\nsapname = \"demo\"\nsappwd = \"demo\"\n");
        // The namespace is spelled out because this member function hides the free function of the
        // same name.
        ASSERT_TRUE(test::startService(child_, folder_, port_));
        token_ = login();
        ASSERT_FALSE(token_.empty()) << child_->err();
    }
    httplib::Result post(const std::string& path, const std::string& body,
                         const std::string& token) {
        return postJson(port_, path, body, token);
    }
    std::string login() { return loginAdmin(port_); }
    // EXPECT_TRUE does not leave the function, so the explicit return keeps a missing answer from
    // being dereferenced. The null it returns differs from the expected objects, so the caller's
    // comparison fails too. A body that is not JSON throws in parse.
    ordered_json book(const std::string& body) {
        const auto r = post("/authdata/ExecDataByConfig", body, token_);
        EXPECT_TRUE(r);
        if (!r) return nullptr;
        EXPECT_EQ(r->status, 200);
        return ordered_json::parse(r->body);
    }
    // Keeps the order in which the server lists its requests; the test relies on that when it
    // takes bills[1] as the second booking's bill.
    std::vector<RecordedRequest> requestsTo(const StandInServer& server, const std::string& path) {
        std::vector<RecordedRequest> out;
        for (const auto& r : server.requests()) {
            if (r.path == path) out.push_back(r);
        }
        return out;
    }
    // The head's ERP columns: SAP's document, the EAS flag and message.
    std::string headState(const std::string& code) {
        // CONCAT_WS skips NULL arguments, so IFNULL turns an empty msg into the word NULL and
        // keeps three parts in the text. A head with both postings done and no error reads
        // "4900000001|1|NULL".
        return db_.scalar(
            "SELECT CONCAT_WS('|', proofCode, issync, IFNULL(msg, 'NULL')) FROM bigpartlaid "
            "WHERE laidCode = '" +
            code + "'");
    }

    // Members are destroyed in reverse order, so child_ goes first and the servers and the
    // database it talks to go last.
    StandInServer sap_;
    StandInServer eas_;
    TestDatabase db_{"t_app_demo_erp_booking", {"db/demo.sql"}};
    ServiceFolder folder_;
    int port_ = 0;
    std::string token_;
    std::unique_ptr<Child> child_;
};

// The first booking is followed through both ERPs, then repeated, then sent under a fresh code,
// all against one running service. The later counts include the requests of the earlier steps.
TEST_F(DemoErpBooking, TheReadmeBookingReachesSapAndEasAndARepeatReachesNeither) {
    startService("EasUrl = " + eas_.baseUrl() + "\nEasName = demo\nEasPassword = demo\n");
    const std::string booking = readmeBooking();
    // The expectations below are written for RK-0001, so a README example with another code, or
    // spelled differently, stops the test here with the text it found.
    ASSERT_NE(booking.find(R"("laidCode": "RK-0001")"), std::string::npos) << booking;
    // Read before the booking is sent: if midnight passes in between, BLDAT may carry this day or
    // the next, and both are accepted below.
    const std::string dayBefore = test::localDateToday("%Y%m%d");

    EXPECT_EQ(book(booking), ordered_json::parse(kBooked));
    // The head is polled because the answer to the booking does not show that the postings have
    // been written back.
    ASSERT_TRUE(waitUntil([&] { return headState("RK-0001") == "4900000001|1|NULL"; }))
        << headState("RK-0001") << child_->err();

    const auto posted = requestsTo(sap_, "/sap/Common/MM001/ModifyMblnr");
    ASSERT_EQ(posted.size(), 1u);
    ordered_json message = ordered_json::parse(posted[0].body);
    const std::string bldat = message["DATA"].value("BLDAT", "");
    EXPECT_TRUE(bldat == dayBefore || bldat == test::localDateToday("%Y%m%d")) << bldat;
    // With the date checked on its own, the rest of the message can be compared as a whole.
    message["DATA"].erase("BLDAT");
    EXPECT_EQ(message, stockInMessage(sap_.baseUrl(), "RK-0001"));
    EXPECT_EQ(posted[0].header("Authorization"), "Basic ZGVtbzpkZW1v");  // demo:demo

    EXPECT_EQ(requestsTo(eas_, "/ormrpc/services/EASLogin").size(), 1u);
    const auto pushed = requestsTo(eas_, "/ormrpc/services/WSSCMWebServiceFacade");
    ASSERT_EQ(pushed.size(), 1u);
    EXPECT_EQ(pushed[0].body, importBillMessage("RK-0001"));

    // The same document again: the check after the head names the code, nothing is booked.
    EXPECT_EQ(book(booking),
              ordered_json::parse(R"({"code":200,"msg":"fail","data":"入库单号RK-0001已存在"})"));
    // Still one head, with the ERP results of the first booking untouched by the refusal.
    EXPECT_EQ(db_.query("SELECT laidCode, proofCode, issync FROM bigpartlaid ORDER BY id"),
              (TextTable{{"RK-0001", "4900000001", "1"}}));
    EXPECT_EQ(db_.scalar("SELECT COUNT(*) FROM partlaid WHERE bigId = (SELECT id FROM "
                         "bigpartlaid WHERE laidCode = 'RK-0001')"),
              "1");
    // 120 in stock plus the 20 booked once; a repeat that had booked would show 160.00.
    EXPECT_EQ(db_.scalar("SELECT reportery FROM partrepertory WHERE partId = 1 AND pastureId = 1"),
              "140.00");

    // A fresh code books; once its postings are in, the refused one has posted nothing.
    EXPECT_EQ(book(withLaidCode(booking, "RK-0002")), ordered_json::parse(kBooked));
    ASSERT_TRUE(waitUntil([&] { return headState("RK-0002") == "4900000001|1|NULL"; }))
        << headState("RK-0002") << child_->err();
    std::vector<std::string> codes;
    for (const auto& r : requestsTo(sap_, "/sap/Common/MM001/ModifyMblnr")) {
        codes.push_back(ordered_json::parse(r.body)["DATA"].value("FRBNR", ""));
    }
    // A posting from the refused repeat would show up here as a second RK-0001.
    EXPECT_EQ(codes, (std::vector<std::string>{"RK-0001", "RK-0002"}));
    const auto bills = requestsTo(eas_, "/ormrpc/services/WSSCMWebServiceFacade");
    ASSERT_EQ(bills.size(), 2u);
    EXPECT_EQ(bills[1].body, importBillMessage("RK-0002"));
    // The fresh code adds another 20 to the 140.00.
    EXPECT_EQ(db_.scalar("SELECT reportery FROM partrepertory WHERE partId = 1 AND pastureId = 1"),
              "160.00");
}

// SAP is still configured, so the head gets its document number while issync stays 0 and msg holds
// the login error.
TEST_F(DemoErpBooking, WithoutAnEasAddressTheHeadKeepsTheLoginError) {
    startService("");
    EXPECT_EQ(book(readmeBooking()), ordered_json::parse(kBooked));
    ASSERT_TRUE(waitUntil([&] { return headState("RK-0001") == "4900000001|0|eas登录失败"; }))
        << headState("RK-0001") << child_->err();
    EXPECT_TRUE(eas_.requests().empty());
    EXPECT_NE(folder_.fileLogText().find("EASBillSync err eas登录失败"), std::string::npos)
        << folder_.fileLogText();
}

}  // namespace
}  // namespace eq::test
