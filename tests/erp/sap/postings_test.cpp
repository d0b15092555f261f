// Purchase orders and goods movements against the stand-in gateway and the fixture database:
// the exact bytes sent, what is written back, and what stops a posting.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "erp/sap/records.h"
#include "erp/sap/service.h"
#include "sap_env.h"

namespace eq::erp::sap::test {
namespace {

using eq::test::TextCell;
using eq::test::TextTable;
using json::Json;

class Postings : public SapEnv {
protected:
    // Made anew for each call, after SapEnv has put its settings in place, so no test depends on a
    // Service that an earlier one used.
    static Service service() { return Service::fromSettings(); }
    // Opens the message but does not close it: the text ends with the comma after DEST, so a
    // caller appends its "DATA":{...} and the last brace of the whole object. The server's address
    // is part of the expected bytes, which is why this can only be called once the server runs.
    static std::string dest(const std::string& code, const std::string& path) {
        return R"({"DEST":{"DEST_ID":"TRULK","BUSS_TP":")" + code +
               R"(","MESS_ID":"","STATUS":"","MESS_TEXT":"","STATUS_OS":"","Url":")" + baseUrl() +
               path + R"("},)";
    }
};

// One "MSEG" line as the gateway must receive it (texts already escaped).
std::string mseg(std::vector<std::string> v) {
    // The order of the keys is the order of the bytes on the wire, and the values in v are matched
    // to them by position alone. Swapping two keys here changes every expected goods movement.
    static const char* keys[] = {"ZEILE", "MATNR", "WERKS", "LGORT", "MENGE", "MEINS", "EBELN",
                                 "EBPLP", "BWART", "SOBKZ", "KOSTL", "ANLN1", "ANLN2", "LIFNR"};
    std::string out = "{";
    for (std::size_t i = 0; i < 14; ++i) {
        out += std::string(i ? "," : "") + "\"" + keys[i] + "\":\"" + v[i] + "\"";
    }
    return out + "}";
}

std::string tekpo(std::vector<std::string> v) {
    // As in mseg, position decides which value belongs to which key, but here there are 13. EBELP,
    // the twelfth, is the line number that the service also books in buydetail.rowNumber.
    static const char* keys[] = {"PSTYP", "MATNR", "MENGE", "EINDT", "MEINS", "NETPR", "PEINH",
                                 "WERKS", "LGORT", "UMSON", "MWSKZ", "EBELP", "LOEKZ"};
    std::string out = "{";
    // Every value is put in quotes, numbers too: quantity 5 and price 12.30 are expected as "5"
    // and "12.30".
    for (std::size_t i = 0; i < 13; ++i) {
        out += std::string(i ? "," : "") + "\"" + keys[i] + "\":\"" + v[i] + "\"";
    }
    return out + "}";
}

// No reply is scripted, so the gateway's default answer accepts the order with number 4500000099.
// The delivery date is seven days after the order date: BEDAT 20211228 gives EINDT 20220104,
// across the end of the year.
TEST_F(Postings, PurchaseOrderOfAnApplicationIsSentExactlyAndBooked) {
    // "id" wins over "matchCode"; head 2 has zeroCou 0, head 3 a code of three bytes.
    service().PurchaseOrder(Json{{"id", 1}, {"matchCode", "CG-003"}});
    // A copy of the bodies received so far. The count is asserted before sent[0] is read, since
    // indexing an empty vector would be undefined.
    const auto sent = bodies();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(
        sent[0],
        dest("MM007", "/sap/Common/MM007/PurchaseOrder") +
            R"("DATA":{"BUKRS":"1001","LIFNR":"V001","ZKHFLG":"","BSART":"ZNB4",)"
            R"("BEDAT":"20211228","EKORG":"1001","EKGRP":"A02","ZTERM":"","WAERS":"CNY",)"
            R"("ZEBELN":"20211228","TEKPO":[)" +
            tekpo({"K", "MAT-1", "5", "20220104", "EA", "12.30", "1", "M005", "", "", "J0", "1",
                   ""}) +
            "," +
            tekpo({"", "MAT-2", "3", "20220104", "个", "5", "1", "M005", "", "", "J0", "2", ""}) +
            "]}}");
    // All heads are read, not just the first, to show that nothing else is booked: CG-003, given
    // as matchCode beside the id, is head 5 and keeps status 0 and its old number.
    EXPECT_EQ(rows("SELECT id, sapStatus, sapNumber FROM bigbuydetail ORDER BY id"),
              (TextTable{{"1", "1", "4500000099"},
                         {"2", "0", ""},
                         {"3", "0", ""},
                         {"4", "1", "4500000001"},
                         {"5", "0", "4500000005"}}));
    EXPECT_EQ(rows("SELECT id, rowNumber FROM buydetail WHERE bigId IN (1, 3) ORDER BY id"),
              (TextTable{{"1", "1"}, {"2", "0"}, {"3", "2"}, {"4", "0"}}));
}

TEST_F(Postings, PurchaseOrderCasesByCodeRefusalAndAcceptedHeads) {
    // A code whose fourth byte ends inside a character: the cut moves to the next character.
    script({{200, R"({"DEST":{"STATUS":"S"},"DATA":{"EXT01":"x","EXT02":""}})"}});
    service().PurchaseOrder(Json{{"matchCode", "CG-003"}});
    ASSERT_EQ(bodies().size(), 1u);
    // The search text runs from ZEBELN up to the TEKPO key, so it fixes both ends of the cut code.
    // The characters <, & and > count as one each in the cut but leave as six-character escapes.
    EXPECT_NE(bodies()[0].find(R"("ZEBELN":"购\u003c\u0026\u003e","TEKPO")"), std::string::npos)
        << bodies()[0];
    EXPECT_NE(bodies()[0].find(R"("BEDAT":"20220227")"), std::string::npos);
    // Seven days after 27 February 2022, a month of 28 days, is 6 March.
    EXPECT_NE(bodies()[0].find(R"("EINDT":"20220306")"), std::string::npos);
    // Accepted with an empty number: the previous number stays.
    EXPECT_EQ(rows("SELECT sapStatus, sapNumber FROM bigbuydetail WHERE id = 5"),
              (TextTable{{"1", "4500000005"}}));

    // An order SAP accepted before is not sent again, and its lines are left alone.
    server_->clearRequests();
    // The requests were cleared just before, so an empty list here means that this call sent
    // nothing; otherwise the first order would still be counted.
    service().PurchaseOrder(Json{{"matchCode", "CG-002"}});
    EXPECT_TRUE(bodies().empty());
    EXPECT_EQ(scalar("SELECT rowNumber FROM buydetail WHERE id = 5"), "7");

    // A refusal books nothing but the line numbers.
    server_->clearRequests();
    // Spoils the stored line number first. Finding 2 again after the refusal proves that the
    // numbering is written whatever SAP answers, while sapStatus and sapNumber keep their old
    // values.
    exec("UPDATE buydetail SET rowNumber = 9 WHERE id = 3");
    script({{200, R"({"DEST":{"STATUS":"E","MESS_TEXT":"no"},"DATA":{"MSGTX":"供应商冻结"}})"}});
    service().PurchaseOrder(Json{{"id", 1}});
    EXPECT_EQ(bodies().size(), 1u);
    EXPECT_EQ(rows("SELECT sapStatus, sapNumber FROM bigbuydetail WHERE id = 1"),
              (TextTable{{"0", "4500000011"}}));
    EXPECT_EQ(scalar("SELECT rowNumber FROM buydetail WHERE id = 3"), "2");

    // Inputs that select nothing.
    server_->clearRequests();
    // Covers no key at all, text that is not wholly a number, a fraction, an unknown id, an
    // unknown code and an input that is no object. Each call must also return without throwing, or
    // the test would end here.
    for (const Json& input : {Json::object(), Json{{"id", "1x"}}, Json{{"id", 0.5}},
                              Json{{"id", 99}}, Json{{"matchCode", "NONE"}}, Json("x")}) {
        service().PurchaseOrder(input);
    }
    EXPECT_TRUE(bodies().empty());
}

// The four kinds share one envelope and one head and differ in their dates, movement types and
// line fields. A date is accepted as 2021-06-01 or 20210602 and always leaves as eight digits. The
// return to supplier gets no date in its input, yet its BUDAT is 20210715, so that date comes from
// the stored bill.
TEST_F(Postings, EachBillKindIsSentExactlyAndItsNumberWrittenBack) {
    const std::string mm001 = dest("MM001", "/sap/Common/MM001/ModifyMblnr");
    // BLDAT is the document date and follows the fixed clock of SapEnv, while BUDAT is the posting
    // date and differs per case. The text stops after a comma so that each case can go on with
    // BUDAT.
    const std::string head = R"("DATA":{"BLDAT":")" + today() + R"(",)";
    const struct {
        const char* name;
        // A pointer to a member function, so that one loop can call four different postings; it
        // needs an object, hence the (service().*(c.post)) form below.
        void (Service::*post)(const Json&) const;
        Json input;
        std::string body;
        std::string proofSql;
    } cases[] = {
        {"stock-in",
         &Service::LaidProof,
         {{"laidCode", "RK-001"}, {"storageTime", "2021-06-01"}, {"pastureId", 1}, {"laidType", 0}},
         mm001 + head + R"("BUDAT":"20210601","FRBNR":"RK-001","MSEG":[)" +
             mseg({"1", "MAT-1", "M005", "W001", "2.500000", "EA", "4500000011", "1", "101", "K",
                   "", "", "", ""}) +
             "," +
             mseg({"2", "MAT-2", "M005", "W002", "1234567.875000", "个", "4500000011", "2", "101",
                   "", "", "", "", ""}) +
             "]}}",
         "SELECT proofCode FROM bigpartlaid WHERE id = 1"},
        {"issue at plant M005 to a department of 二期",
         &Service::UseProof,
         {{"useForm", "CK-001"}, {"useType", 0}, {"receiveTime", "20210602"}},
         mm001 + head + R"("BUDAT":"20210602","FRBNR":"CK-001","MSEG":[)" +
             mseg({"1", "MAT-1", "M017", "W001", "2.500000", "EA", "", "", "201", "K", "CC01",
                   "FA-001", "", "V001"}) +
             "," +
             mseg({"2", R"(P-\u003c\u0026\u003e)", "M017", "W002", "1234567.875000", "个", "", "",
                   "201", "", "CC01", "", "", ""}) +
             "," +
             mseg({"3", "P-OWN", "M017", "W001", "1.000000", "个", "", "", "201", "", "CC01", "",
                   "", ""}) +
             "]}}",
         "SELECT proofCode FROM bigpartuse WHERE id = 1"},
        {"return to stock",
         &Service::QuitProof,
         {{"useForm", "TK-001"}, {"quitDate", "2021-06-03"}},
         mm001 + head + R"("BUDAT":"20210603","FRBNR":"TK-001","MSEG":[)" +
             mseg({"1", "MAT-2", "M005", "W001", "2.500000", "个", "", "", "202", "", "CC02", "",
                   "", "V002"}) +
             "," +
             mseg({"2", "MAT-1", "M005", "W002", "1.000000", "EA", "", "", "202", "K", "CC02", "",
                   "", "V001"}) +
             "]}}",
         "SELECT proofCode FROM bigpartquit WHERE id = 1"},
        {"return to supplier",
         &Service::RefundProof,
         {{"id", 1}},
         mm001 + head + R"("BUDAT":"20210715","FRBNR":"TH-001","MSEG":[)" +
             mseg({"1", "MAT-1", "M005", "W001", "2.500000", "EA", "4500000001", "7", "502", "K",
                   "", "", "", "V001"}) +
             "," +
             mseg({"2", "MAT-2", "M005", "W002", "1.000000", "个", "4500000005", "1", "161", "", "",
                   "", "", "V002"}) +
             "," +
             mseg({"3", "MAT-3", "M005", "W002", "4.000000", "KG", "4500000011", "0", "502", "", "",
                   "", "", "V002"}) +
             "]}}",
         "SELECT proofCode FROM bigpartrefund WHERE id = 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts the count afresh for each kind. The fixture is not reloaded here, which works
        // because each case books into a head table of its own.
        server_->clearRequests();
        (service().*(c.post))(c.input);
        const auto sent = bodies();
        // A fatal check: it leaves the whole test, not just this case, but keeps sent[0] from
        // being read when nothing was sent.
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0], c.body);
        // The number the default reply returns in EXT02. Its presence in proofCode is what makes
        // the second call below send nothing.
        EXPECT_EQ(scalar(c.proofSql), "5000000099");
        // Posted once: a second booking event sends nothing.
        (service().*(c.post))(c.input);
        // The requests were not cleared in between, so the count of 1 still includes the first
        // posting; a repeated one would make it 2.
        EXPECT_EQ(bodies().size(), 1u);
    }
}

// The cases go by useType and by the lines of the bill. Type 5 is scrapping: CK-001, which has a
// consignment line (SOBKZ "K"), is held back whole, while CK-002 leaves with movement type Z19.
// Type 4 still posts, with an empty movement type and no cost centre. A value of the wrong kind,
// such as 1.5 or true for a whole number, stops the posting before anything is sent.
TEST_F(Postings, WhatStopsOrChangesAGoodsMovement) {
    const struct {
        const char* name;
        void (Service::*post)(const Json&) const;
        Json input;
        // Left empty, the gateway accepts and echoes the bill code. The scripted cases show that
        // acceptance alone is not enough: with EXT01 "TK-002" in answer to TK-001, neither bill
        // takes over the number 5000000077.
        std::vector<Reply> replies;
        const char* setup;  // SQL run first ("" for none)
        std::string part;   // a text the one message must hold; "" = nothing is sent
        std::string proofSql;
        std::string proof;  // proofCode afterwards
    } cases[] = {
        {"scrapping consignment stock",
         &Service::UseProof,
         {{"useForm", "CK-001"}, {"useType", 5}},
         {},
         "",
         "",
         "SELECT proofCode FROM bigpartuse WHERE id = 1",
         ""},
        {"scrapping own stock",
         &Service::UseProof,
         {{"useForm", "CK-002"}, {"useType", 5}},
         {},
         "",
         R"("BWART":"Z19","SOBKZ":"","KOSTL":"")",
         "SELECT proofCode FROM bigpartuse WHERE id = 2",
         "5000000099"},
        {"the department of 二期 at another plant",
         &Service::UseProof,
         {{"useForm", "CK-002"}, {"useType", 1}},
         {},
         "",
         R"("WERKS":"M006")",
         "SELECT proofCode FROM bigpartuse WHERE id = 2",
         "5000000099"},
        {"another movement type",
         &Service::UseProof,
         {{"useForm", "CK-002"}, {"useType", 4}},
         {},
         "",
         R"("BWART":"","SOBKZ":"","KOSTL":"")",
         "SELECT proofCode FROM bigpartuse WHERE id = 2",
         "5000000099"},
        {"an issue without lines",
         &Service::UseProof,
         {{"useForm", "CK-003"}, {"useType", 0}},
         {},
         "",
         "",
         "SELECT proofCode FROM bigpartuse WHERE id = 3",
         ""},
        {"a return without lines",
         &Service::QuitProof,
         {{"useForm", "TK-001"}},
         {},
         "DELETE FROM partquit WHERE bigId = 1",
         "",
         "SELECT proofCode FROM bigpartquit WHERE id = 1",
         ""},
        {"equipment without a row",
         &Service::UseProof,
         {{"useForm", "CK-004"}, {"useType", 0}},
         {},
         "",
         "",
         "SELECT proofCode FROM bigpartuse WHERE id = 4",
         ""},
        {"pastureId as a text that is no whole number",
         &Service::LaidProof,
         {{"laidCode", "RK-001"}, {"pastureId", "1.5"}},
         {},
         "",
         "",
         "SELECT proofCode FROM bigpartlaid WHERE id = 1",
         ""},
        {"a fraction for a whole number",
         &Service::LaidProof,
         {{"laidCode", "RK-001"}, {"empId", 1.5}},
         {},
         "",
         "",
         "SELECT proofCode FROM bigpartlaid WHERE id = 1",
         ""},
        {"a boolean for a whole number",
         &Service::RefundProof,
         {{"id", true}},
         {},
         "",
         "",
         "SELECT proofCode FROM bigpartrefund WHERE id = 1",
         ""},
        {"an id of 0",
         &Service::RefundProof,
         {{"id", 0}},
         {},
         "",
         "",
         "SELECT proofCode FROM bigpartrefund WHERE id = 1",
         ""},
        {"an empty bill code",
         &Service::LaidProof,
         {{"laidCode", ""}},
         {},
         "",
         "",
         "SELECT proofCode FROM bigpartlaid WHERE id = 1",
         ""},
        {"a date with a time of day",
         &Service::LaidProof,
         {{"laidCode", "RK-001"}, {"storageTime", "2021-06-01 10:00:00"}},
         {},
         "",
         R"("BUDAT":"","FRBNR":"RK-001")",
         "SELECT proofCode FROM bigpartlaid WHERE id = 1",
         "5000000099"},
        {"keys in another case",
         &Service::LaidProof,
         {{"LAIDCODE", "RK-001"}},
         {},
         "",
         R"("FRBNR":"RK-001")",
         "SELECT proofCode FROM bigpartlaid WHERE id = 1",
         "5000000099"},
        {"a posted bill",
         &Service::QuitProof,
         {{"useForm", "TK-002"}},
         {},
         "",
         "",
         "SELECT proofCode FROM bigpartquit WHERE id = 2",
         "5000000001"},
        {"a refusal",
         &Service::QuitProof,
         {{"useForm", "TK-001"}},
         {{200, R"({"DEST":{"STATUS":"E","MESS_TEXT":"过账期间未开"}})"}},
         "",
         R"("FRBNR":"TK-001")",
         "SELECT proofCode FROM bigpartquit WHERE id = 1",
         ""},
        {"a wrong echo",
         &Service::QuitProof,
         {{"useForm", "TK-001"}},
         {{200, R"({"DEST":{"STATUS":"S"},"DATA":{"EXT01":"TK-002","EXT02":"5000000077"}})"}},
         "",
         R"("FRBNR":"TK-001")",
         "SELECT CONCAT(id, ':', proofCode) FROM bigpartquit",
         "1:"},
        {"a reply that is not JSON",
         &Service::QuitProof,
         {{"useForm", "TK-001"}},
         {{500, "<html>busy</html>", "text/html"}},
         "",
         R"("FRBNR":"TK-001")",
         "SELECT proofCode FROM bigpartquit WHERE id = 1",
         ""},
        {"a DECIMAL quantity keeps its own precision",
         &Service::LaidProof,
         {{"laidCode", "RK-001"}},
         {},
         "ALTER TABLE partlaid MODIFY storageAmount DECIMAL(14,4); "
         "UPDATE partlaid SET storageAmount = 1234567.89 WHERE id = 2",
         R"("MENGE":"1234567.890000")",
         "SELECT proofCode FROM bigpartlaid WHERE id = 1",
         "5000000099"},
        {"a DOUBLE quantity keeps its own precision",
         &Service::UseProof,
         {{"useForm", "CK-001"}, {"useType", 1}},
         {},
         "ALTER TABLE partuse MODIFY checkoutNumber DOUBLE; "
         "UPDATE partuse SET checkoutNumber = 1234567.89 WHERE id = 2",
         R"("MENGE":"1234567.890000")",
         "SELECT proofCode FROM bigpartuse WHERE id = 1",
         "5000000099"},
        {"a stock-in without its purchase order",
         &Service::LaidProof,
         {{"laidCode", "RK-001"}},
         {},
         "UPDATE bigpartlaid SET purchaseId = 'NONE'",
         R"("EBELN":"","EBPLP":"1","BWART":"101")",
         "SELECT proofCode FROM bigpartlaid WHERE id = 1",
         "5000000099"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Many cases use the same bill, and a bill that has its proofCode is not sent again, so
        // each case needs the fixture as new. It must be loaded before the setup SQL, which would
        // otherwise be overwritten.
        db_->execFile("db/fixtures/erp_sap.sql");
        server_->clearRequests();
        // Tests the first character, so "" skips the statement; a null pointer is not allowed in
        // this field.
        if (*c.setup) exec(c.setup);
        // Replaces the queue, so an unused reply from an earlier case cannot answer this one.
        script(c.replies);
        (service().*(c.post))(c.input);
        const auto sent = bodies();
        if (c.part.empty()) {
            EXPECT_TRUE(sent.empty());
        } else {
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_NE(sent[0].find(c.part), std::string::npos) << sent[0];
        }
        // Checked in both branches: a stopped or refused posting must leave proofCode as it was,
        // and a sent one must have stored the number.
        EXPECT_EQ(scalar(c.proofSql), c.proof);
    }
}

TEST_F(Postings, LookupsByExampleNeverWidenAndReadStoredValues) {
    // Fields that are zero or empty drop out of the condition. With none left, the lookup must
    // find nothing rather than return the first row of the table.
    EXPECT_FALSE(findOne(tables::pasture, {{"id", 0}}));
    EXPECT_FALSE(findOne(tables::bigpartlaid, {{"laidCode", ""}}));
    // The extra condition amount>0 does not stand in for an example: with bigId 0 as the only
    // field, the result is still empty.
    EXPECT_TRUE(findAll(tables::buydetail, {{"bigId", 0}}, {"amount>0", "id"}).empty());
    // The same rule matters most for writes, where an empty condition would set proofCode on every
    // bill. The count below confirms it in the table itself.
    EXPECT_EQ(update(tables::bigpartquit, {{"proofCode", "X"}}, {{"id", 0}}), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM bigpartquit WHERE proofCode = 'X'"), "0");
    // Lowest id unless the caller orders otherwise; zero fields are no condition.
    EXPECT_EQ(findOne(tables::buydetail, {{"contractId", 1}, {"bigId", 0}})->i("id"), 1);
    EXPECT_EQ(findOne(tables::buydetail, {{"contractId", 1}}, {"", "id desc"})->i("id"), 5);
    const auto line = findOne(tables::partlaid, {{"id", 2}});
    ASSERT_TRUE(line);
    // 1234567.875 takes 21 bits before the point and 3 after it, just the 24 a single-precision
    // number holds, so all six decimals are exact. The value 1234567.89 would become 1234567.875
    // in that type, which is why the DECIMAL and DOUBLE cases above expect 1234567.890000.
    EXPECT_EQ(sixDecimals(line->raw("storageAmount")), "1234567.875000");
    EXPECT_EQ(line->raw("storageAmount").kind(), db::Value::Kind::Float);
    EXPECT_EQ(line->s("specification"), "");
    // The connection delivers dates as text, so t() has to parse it; day 28 agrees with the BEDAT
    // 20211228 sent for this order.
    EXPECT_EQ(findOne(tables::bigbuydetail, {{"id", 1}})->t("buyerDate").day, 28);
}

}  // namespace
}  // namespace eq::erp::sap::test
