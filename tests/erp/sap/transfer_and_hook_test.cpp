// Transfers (MM012) and the after-hook's trigger table, called directly.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "erp/sap/after_hook.h"
#include "erp/sap/service.h"
#include "sap_env.h"

namespace eq::erp::sap::test {
namespace {

using json::Json;

class Transfers : public SapEnv {
protected:
    static std::string checksum() {
        std::string out;
        // The statement gives one row per table, in the order named here: the table's name in
        // column 0, its checksum in column 1. A table that does not exist has a NULL checksum,
        // which is kept as a word so that its place in the text stays.
        for (const auto& row : rows("CHECKSUM TABLE bigparttransfer, parttransfer, bigpartlaid, "
                                    "partlaid, part_repertory, pasture")) {
            out += row.at(1).value_or("NULL") + ",";
        }
        return out;
    }
    // "<interface> <code>" of every message received, in order.
    static std::vector<std::string> postings() {
        std::vector<std::string> out;
        for (const auto& r : requests()) {
            const Json data = Json::parse(r.body).at("DATA");
            // "/sap/Common/" is 12 characters long, so "/sap/Common/MM012/TransferStock" gives
            // "MM012". The code is FRBNR where the message has one, else ZEBELN, so transfer 1
            // reads "MM012 DB-001".
            out.push_back(r.path.substr(12, 5) + " " +
                          data.value("FRBNR", data.value("ZEBELN", std::string("?"))));
        }
        return out;
    }
};

TEST_F(Transfers, TransferIsSentExactlyAndWritesNothing) {
    const std::string before = checksum();
    Service::fromSettings().SapTransfer(Json{{"id", 1}});
    const auto sent = bodies();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], R"({"DEST":{"DEST_ID":"TRULK","BUSS_TP":"MM012","MESS_ID":"","STATUS":"",)"
                       R"("MESS_TEXT":"","STATUS_OS":"","Url":")" +
                           baseUrl() +
                           R"(/sap/Common/MM012/TransferStock"},"DATA":{"ZEBELN":"DB-001",)"
                           R"("BEDAT":"20210801","BUDAT":"20210802","EKGRP":"B11","TEKPO":[)"
                           R"({"EBELP":"1","MATNR":"MAT-2","MENGE":"2.50","MEINS":"个","NETPR":"",)"
                           R"("EINDT":"20210803","PEINH":"1","UMWRK":"M005","UMLGO":"W201",)"
                           R"("WERKS":"M006","LGORT":"S-MAT2","MWSKZ":""},)"
                           R"({"EBELP":"2","MATNR":"MAT-3","MENGE":"1","MEINS":"KG","NETPR":"",)"
                           R"("EINDT":"20210803","PEINH":"1","UMWRK":"M005","UMLGO":"W201",)"
                           R"("WERKS":"M006","LGORT":"S-MAT3","MWSKZ":""}]}})");
    EXPECT_EQ(checksum(), before);
}

TEST_F(Transfers, WhatStopsATransfer) {
    const struct {
        const char* name;
        Json input;
    } cases[] = {
        {"a consignment line among others", {{"id", 2}}},
        {"stock without a contract", {{"id", 3}}},
        {"no receiving stock-in line for a part", {{"id", 4}}},
        {"an id as a text that is no whole number", {{"id", "1.0"}}},
        {"no such transfer", {{"id", 99}}},
        {"no id", Json::object()},
    };
    // Nothing in the loop clears the recorded bodies, so a message sent by one case fails that
    // case and those after it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Service::fromSettings().SapTransfer(c.input);
        EXPECT_TRUE(bodies().empty());
    }
    // A refusal is only logged.
    const std::string before = checksum();
    // The refusal comes with HTTP status 200 and is told only by STATUS "E" in the body. One body
    // afterwards means the message was not sent again. The id is given as "ID" here, and the
    // transfer is still found.
    script({{200, R"({"DEST":{"STATUS":"E","MESS_TEXT":"库存不足"}})"}});
    Service::fromSettings().SapTransfer(Json{{"ID", 1}});
    EXPECT_EQ(bodies().size(), 1u);
    EXPECT_EQ(checksum(), before);
}

TEST_F(Transfers, AfterHookFollowsTheTriggerTableAndSurvivesFaults) {
    exec("DROP TABLE bigpartrefund");  // the refund entry below fails with a database error
    // Entries that must not post stand first, so the ones that do post are reached only if the
    // walk goes on after each of them, the database error included.
    const Json entries = Json::parse(R"([
        {"name": "insertBigPartlaid", "parammaps": {"laidType": 2, "laidCode": "RK-001"}},
        {"name": "insertBigPartUse", "parammaps": {"useType": "1", "useForm": "CK-002"}},
        {"name": "insertBigPartUse", "parammaps": {"useType": 0.5, "useForm": "CK-002"}},
        {"name": "insertBigPartUse", "parammaps": {"useForm": "CK-002"}},
        {"name": "insertBigPartUse", "parammaps": {"useType": null, "useForm": "CK-002"}},
        {"name": "insertbigpartlaid", "parammaps": {"laidType": 0, "laidCode": "RK-001"}},
        {"name": "insertBigPartquit", "parammaps": [1]},
        {"name": ["insertBigPartquit"], "parammaps": {"useForm": "TK-001"}},
        {"parammaps": {"useForm": "TK-001"}},
        {"name": "insertBigPartquit"},
        {"name": null, "parammaps": {"useForm": "TK-001"}},
        {"name": "updatePartRepertoryTHS", "parammaps": {"id": 1}},
        "not an entry",
        {"name": "insertBigPartlaid", "parammaps": {"laidType": 0, "laidCode": "RK-001",
                                                    "storageTime": "2021-06-01"}},
        {"name": "insertBigPartUse", "parammaps": {"useType": 5, "useForm": "CK-002"}},
        {"name": "updateBigPartTransfer", "parammaps": {"id": 1}},
        {"name": "createBuydetailBySG", "parammaps": {"matchCode": "CG-001"}},
        {"name": "updatebigbuydetailenable", "parammaps": {"matchCode": "CG-003"}},
        {"name": "insertBigPartquit", "parammaps": {"useForm": "TK-001"}}
    ])");
    NextService(entries, Service::fromSettings());
    // Nineteen entries give six messages, which match the last six entries in their order.
    EXPECT_EQ(postings(),
              (std::vector<std::string>{"MM001 RK-001", "MM001 CK-002", "MM012 DB-001",
                                        "MM007 20211228", "MM007 购<&>", "MM001 TK-001"}));
    // A text in place of the list must neither throw nor send: the record, which is not cleared in
    // between, still holds the same six.
    NextService(Json("not a list"), Service::fromSettings());
    EXPECT_EQ(postings().size(), 6u);
}

// The booking's pre-check: an entry the hook would look at, by its name and parammaps only.
TEST(SapAfterHook, MayPostByTriggerNameAndParammaps) {
    // One matching entry anywhere in the list is enough. Names match by exact case, and parammaps
    // must be an object in the same entry as the name. A useType of 0.5 still gives true, since
    // values inside parammaps are not looked at. A single entry outside a list gives false.
    const std::vector<std::pair<const char*, bool>> cases = {
        {R"([{"name": "insertBigPartlaid", "parammaps": {}}])", true},
        {R"([{"name": "insertBigPartUse", "parammaps": {"useType": 0.5}}])", true},
        {R"([{"name": "benchStockinHead", "parammaps": {}},
             {"name": "updateBigPartTransfer", "parammaps": {"id": 1}}])",
         true},
        {R"([{"name": "insertbigpartlaid", "parammaps": {}}])", false},
        {R"([{"name": "insertBigPartquit", "parammaps": [1]}])", false},
        {R"([{"name": ["insertBigPartquit"], "parammaps": {}}])", false},
        {R"([{"name": "insertBigPartquit"}])", false},
        {R"([{"parammaps": {"useForm": "TK-001"}}, "insertBigPartquit"])", false},
        {R"([{"name": "benchStockinHead", "parammaps": {}}])", false},
        {R"([])", false},
        {R"({"name": "insertBigPartquit", "parammaps": {}})", false},
    };
    for (const auto& [entries, want] : cases) {
        SCOPED_TRACE(entries);
        EXPECT_EQ(mayPost(Json::parse(entries)), want);
    }
}

}  // namespace
}  // namespace eq::erp::sap::test
