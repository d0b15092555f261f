// Stock transfers between pastures (MM012): one transfer order, only logged.
#include <string>

#include "erp/bill_label.h"
#include "erp/sap/inputs.h"
#include "erp/sap/replies.h"
#include "erp/sap/service.h"
#include "http/unmarshal.h"
#include "log/log.h"

namespace eq::erp::sap {

using json::Json;

// Gathers every row the order needs before anything is sent: a row that is not found logs an error
// and returns, so no partial order reaches the gateway.
void Service::SapTransfer(const Json& parammaps) const {
    IdParam req;
    if (auto err = http::Unmarshal(parammaps, req)) {
        postingError(*err);
        return;
    }
    // An id of 0 makes the example all zero, which finds no row and ends in the error below.
    const auto head = findOne(tables::bigparttransfer, {{"id", req.ID}});
    if (!head) {
        postingError("bigparttarnsfer query id: " + std::to_string(req.ID) + ",e:record not found");
        return;
    }
    leveled::info("bigparttransfer: id=" + head->s("id") + " applyCode=" + head->s("applyCode") +
                  " laidCode=" + head->s("laidCode") + " pastureId=" + head->s("pastureId") +
                  " inPastureId=" + head->s("inPastureId"));
    std::vector<Record> lines;
    // findAll() throws on a database failure; here that becomes a log entry of its own, apart from
    // the empty result handled next.
    try {
        lines = findAll(tables::parttransfer, {{"bigId", head->i("id")}});
    } catch (const std::exception& e) {
        postingError("parttarnsfer query bigid: " + head->s("id") + ",e:" + e.what());
        return;
    }
    // A head without lines stops here, so TEKPO is not sent empty.
    if (lines.empty()) {
        postingError("parttarnsfer query bigid: " + head->s("id") + ",e:record not found");
        return;
    }
    // The transfer refers to its laid bill by code, not by id. An empty laidCode finds nothing,
    // and of several bills with the same code the lowest id is taken.
    const auto laid = findOne(tables::bigpartlaid, {{"laidCode", head->s("laidCode")}});
    if (!laid) {
        postingError("bigpartlaid query laidcode: " + head->s("laidCode") + ",e:record not found");
        return;
    }
    // Both pastures are read once before the loop, because their factory codes repeat on each line
    // of the order.
    const auto inPasture = findOne(tables::pasture, {{"id", head->i("inPastureId")}});
    if (!inPasture) {
        postingError("parts pasture :id=" + head->s("inPastureId") + ",e=record not found");
        return;
    }
    const auto outPasture = findOne(tables::pasture, {{"id", head->i("pastureId")}});
    if (!outPasture) {
        postingError("parts pasture :id=" + head->s("pastureId") + ",e=record not found");
        return;
    }
    Json data = Json::object();
    data["ZEBELN"] = head->s("applyCode");
    // Both dates go out as YYYYMMDD; a NULL date reads as the zero time and is sent as "00010101".
    data["BEDAT"] = yyyymmdd(head->t("creatDate"));
    data["BUDAT"] = yyyymmdd(head->t("applyDate"));
    data["EKGRP"] = "B11";
    Json detail = Json::array();
    int i = 0;
    for (const Record& line : lines) {
        // Numbers the lines from 1 in ascending id order: lines with ids 7 and 9 become EBELP "1"
        // and "2".
        ++i;
        const auto stock = findOne(tables::part_repertory, {{"id", line.i("partRepId")}});
        if (!stock) {
            postingError("partrepertory query :id=" + line.s("partRepId") + ",e=record not found");
            return;
        }
        // Finds the line of the laid bill for the same part; its locationId leads to the warehouse
        // below. If the bill lists the part twice, the line with the lower id decides.
        const auto laidLine =
            findOne(tables::partlaid, {{"bigId", laid->i("id")}, {"partId", line.i("partId")}});
        if (!laidLine) {
            postingError("partlaid query :bigid=" + laid->s("id") + ",e=record not found");
            return;
        }
        leveled::info("partlaid id=" + laidLine->s("id") + " laidCode=" + laid->s("laidCode") +
                      " transfer laidCode=" + head->s("laidCode") +
                      " transfer id=" + head->s("id") + " input id=" + std::to_string(req.ID));
        const auto store = findOne(tables::warehouse, {{"id", laidLine->i("locationId")}});
        if (!store) {
            postingError("warehouse query :id=" + laidLine->s("locationId") +
                         ",e=record not found");
            return;
        }
        // Stock without a contract (a negative contractId) has no contract line and stops here.
        const auto contract = findOne(tables::contract, {{"id", stock->i("contractId")}});
        if (!contract) {
            postingError("contract query :id=" + stock->s("contractId") + ",e=record not found");
            return;
        }
        // The consignment flag is kept on the contract head, reached from the stock row through
        // its contract line.
        const auto big = findOne(tables::bigcontract, {{"id", contract->i("bigId")}});
        if (!big) {
            postingError("bigcontract query :id=" + contract->s("bigId") + ",e=record not found");
            return;
        }
        // Consignment stock belongs to the supplier and is not transferred.
        if (big->i("isZeroStock") == 1) {
            // One consignment line ends the whole transfer, even when earlier lines are already in
            // detail, and it is logged as information rather than as an error.
            leveled::info("寄售无调拨================================");
            return;
        }
        Json d = Json::object();
        d["EBELP"] = std::to_string(i);
        d["MATNR"] = line.s("partCode");
        d["MENGE"] = line.s("amount");
        d["MEINS"] = line.s("unit");
        d["NETPR"] = "";
        // The date comes from the head of the laid bill, so each line of the order carries the
        // same one.
        d["EINDT"] = yyyymmdd(laid->t("storageTime"));
        d["PEINH"] = "1";
        d["UMWRK"] = outPasture->s("factory_code");
        // The gateway expects the locations this way round: "UMLGO" the receiving location,
        // "LGORT" the location the stock leaves.
        d["UMLGO"] = store->s("warehoseCode");
        d["WERKS"] = inPasture->s("factory_code");
        d["LGORT"] = stock->s("location");
        d["MWSKZ"] = "";
        detail.push_back(std::move(d));
    }
    data["TEKPO"] = std::move(detail);
    const Json message = gateway_.envelope(kTransfer, std::move(data));
    // Logged before sending, so the message is on record whatever the exchange brings.
    printRecord(message);
    TransferReply reply;
    // The callback fills reply by reference during the call, so its fields are read only once no
    // error has come back.
    if (auto err =
            gateway_.SycnSap(message, [&](const Json& j) { decodeTransferReply(j, reply); })) {
        postingError("transfer error:" + *err);
        leveled::info(messageText(message));
        return;
    }
    // An exchange without error can still carry a refusal: dest.Status decides, and a refusal is
    // logged as a warning with the gateway's own text.
    if (accepted(reply.dest.Status)) {
        leveled::info("transfer success:" + reply.ZEBELN + "," + reply.MBLNR);
    } else {
        postingWarning("tranfer fail: " + reply.dest.MessText);
    }
}

}  // namespace eq::erp::sap
