// Purchase orders (MM007): the heads of one purchase application, each sent as one order.
#include <string>

#include "erp/bill_label.h"
#include "erp/sap/inputs.h"
#include "erp/sap/replies.h"
#include "erp/sap/service.h"
#include "http/unmarshal.h"
#include "log/log.h"

namespace eq::erp::sap {

using json::Json;

namespace {

// The order's own code without its first four bytes, cut at a character boundary: when the
// fourth byte ends inside a multi-byte character the cut moves on to the next character, so
// the gateway never receives half a character.
std::optional<std::string> eqSysCode(const std::string& buyeCode) {
    // Too short to have anything to cut. Exactly four bytes pass and give an empty text.
    if (buyeCode.size() < 4) return std::nullopt;
    std::size_t start = 4;
    // Bytes of the form 10xxxxxx continue a UTF-8 character. In "ab入x" the character takes bytes 2
    // to 4, so the cut moves from 4 to 5 and leaves "x".
    while (start < buyeCode.size() &&
           (static_cast<unsigned char>(buyeCode[start]) & 0xC0) == 0x80) {
        ++start;
    }
    return buyeCode.substr(start);
}

}  // namespace

// Returns nothing, so every failure is visible only through the posting messages and the log. The
// request is resolved to one match code, and each head carrying that code goes to SapOrder on its
// own.
void Service::PurchaseOrder(const Json& parammaps) const {
    BigBuyDetailReq req;
    if (auto err = http::Unmarshal(parammaps, req)) {
        postingError("purchaseorder param :" + *err + " ");
        leveled::info(json::dump(parammaps));
        return;
    }
    std::string code;
    // A nonzero ID wins over Code when both are sent.
    if (req.ID != 0) {
        const auto application = findOne(tables::bigpartpurchase, {{"id", req.ID}});
        if (!application) {
            postingError("Bigpartpurchase query error record not found");
            return;
        }
        code = application->s("orderNumber");
    } else if (!req.Code.empty()) {
        code = req.Code;
    } else {
        postingError("buy order request param is empty");
        return;
    }
    std::vector<Record> heads;
    try {
        // The second argument is SQL text added after the bound condition, followed by the sort
        // order. If code is empty no condition remains, so the result is empty rather than the
        // whole table.
        heads = findAll(tables::bigbuydetail, {{"matchCode", code}}, {"zeroCou>0", "id"});
    } catch (const std::exception& e) {
        postingError("Bigbuydetail query :matchcode =" + code + ",e=" + e.what());
        return;
    }
    if (heads.empty()) {
        postingError("Bigbuydetail query :matchcode =" + code + ",e=record not found");
        return;
    }
    for (const Record& head : heads) {
        try {
            // SapOrder reports its expected failures itself and returns; what arrives here as an
            // exception is mostly a lookup that threw.
            SapOrder(head);
        } catch (const std::exception& e) {
            // One order's fault does not stop the orders after it.
            postingError("sap order id=" + head.s("id") + ": " + e.what());
        }
    }
}

// Everything that can refuse the order is checked before the gateway is called, and sapStatus is
// written only after SAP has accepted.
void Service::SapOrder(const Record& head) const {
    const std::string headId = head.s("id");
    // An accepted order is not sent again: SAP would create a second order and the stored
    // number would be replaced.
    if (head.i("sapStatus") == 1) {
        leveled::info("buy order already accepted by sap, not sent again :id=" + headId +
                      ",sap=" + head.s("sapNumber"));
        return;
    }
    // A head with providerId 0 is reported as not found as well, because a zero id matches no row.
    const auto supplier = findOne(tables::provider, {{"id", head.i("providerId")}});
    if (!supplier) {
        postingError("provider query :id=" + head.s("providerId") + ",record not found");
        return;
    }
    const auto pasture = findOne(tables::pasture, {{"id", head.i("pastureId")}});
    if (!pasture) {
        postingError("pasture query :id=" + head.s("pastureId") + ",record not found");
        return;
    }
    std::vector<Record> lines;
    try {
        // The order by id fixes the item numbers given below.
        lines = findAll(tables::buydetail, {{"bigId", head.i("id")}}, {"amount>0", "id"});
    } catch (const std::exception& e) {
        postingError("buydetail query :bigid=" + headId + "," + e.what());
        return;
    }
    if (lines.empty()) {
        postingError("buydetail query :bigid=" + headId + ",record not found");
        return;
    }
    // Checked ahead of the line loop, which writes to buydetail, so an order refused here leaves
    // its lines unchanged.
    const auto zebeln = eqSysCode(head.s("buyeCode"));
    if (!zebeln) {
        postingError("buy order code shorter than 4 bytes, not sent :id=" + headId +
                     ",buyeCode=" + head.s("buyeCode"));
        return;
    }
    const db::DateTime orderDate = head.t("buyerDate");
    Json data = Json::object();
    data["BUKRS"] = pasture->s("company_code");
    data["LIFNR"] = supplier->s("providerNumber");
    data["ZKHFLG"] = "";
    data["BSART"] = "ZNB4";
    data["BEDAT"] = yyyymmdd(orderDate);
    data["EKORG"] = pasture->s("company_code");
    data["EKGRP"] = "A02";
    data["ZTERM"] = "";
    data["WAERS"] = "CNY";
    data["ZEBELN"] = *zebeln;
    Json detail = Json::array();
    int position = 0;
    for (const Record& line : lines) {
        ++position;
        const auto contract = findOne(tables::contract, {{"id", line.i("contractId")}});
        const auto bigContract =
            contract ? findOne(tables::bigcontract, {{"id", contract->i("bigId")}}) : std::nullopt;
        if (!contract || !bigContract) {
            postingError("order detail error:record not found (buydetail id=" + line.s("id") + ")");
            // An order goes out with all its selected lines or not at all. Lines handled earlier
            // in the loop keep the rowNumber they were just given.
            return;
        }
        Json d = Json::object();
        d["PSTYP"] = bigContract->i("isZeroStock") == 1 ? "K" : "";
        d["MATNR"] = contract->s("partCode");
        d["MENGE"] = line.s("amount");
        // Seven calendar days after the order date, across month ends: 2024-02-26 gives 20240304.
        d["EINDT"] = yyyymmddPlusDays(orderDate, 7);
        d["MEINS"] = contract->s("unit");
        d["NETPR"] = contract->s("price");
        d["PEINH"] = "1";
        d["WERKS"] = pasture->s("factory_code");
        d["LGORT"] = "";
        d["UMSON"] = "";
        d["MWSKZ"] = "J0";
        d["EBELP"] = std::to_string(position);
        d["LOEKZ"] = "";
        detail.push_back(std::move(d));
        try {
            // Stores the number sent as EBELP, so the row can be matched to its SAP item. It is
            // written before SAP answers, and a failed write is reported without stopping the
            // order.
            update(tables::buydetail, {{"rowNumber", position}}, {{"id", line.i("id")}});
        } catch (const std::exception& e) {
            postingError(std::string("update buydetail rowNumber error: ") + e.what());
        }
    }
    data["TEKPO"] = detail.empty() ? Json() : std::move(detail);
    const Json message = gateway_.envelope(kPurchaseOrder, std::move(data));

    OrderReply reply;
    // The callback fills reply through the captured reference, so reply may be read only after
    // this call has returned without an error.
    if (auto err = gateway_.SycnSap(message, [&](const Json& j) { decodeOrderReply(j, reply); })) {
        postingError("sap buy order error: " + *err);
        return;
    }
    // A refusal leaves sapStatus as it was, so a later run sends the order again.
    if (!accepted(reply.dest.Status)) {
        postingWarning("buy order fail :msg=" + reply.MSGTX + ",r=" + messageText(message));
        printRecord(message);
        return;
    }
    leveled::info("buy order success :eq=" + reply.EXT01 + ",sap=" + reply.EXT02);
    // This is the flag the check at the top of the method reads.
    Example set{{"sapStatus", 1}};
    // Added only when SAP returned a number, so that an empty one does not overwrite the stored
    // value.
    if (!reply.EXT02.empty()) set.emplace_back("sapNumber", reply.EXT02);
    try {
        update(tables::bigbuydetail, set, {{"id", head.i("id")}});
    } catch (const std::exception& e) {
        postingError(std::string("update big buy detail error: ") + e.what());
    }
}

}  // namespace eq::erp::sap
