// The cancellation of posted lines (MM015) and their marking.
#include <string>

#include "db/handles.h"
#include "db/pool.h"
#include "erp/sap/proof.h"
#include "erp/sap/replies.h"
#include "log/log.h"

namespace eq::erp::sap {

using json::Json;

namespace {

const Table* lineTable(std::int64_t numberType) {
    switch (numberType) {
        case 1:
            return &tables::partlaid;
        case 2:
            return &tables::partrefund;
        case 3:
            return &tables::partuse;
        case 4:
            return &tables::partquit;
        default:
            return nullptr;
    }
}

// "[2 3]", as the rows are shown in the marking failure.
std::string rowsText(const ProofReq& req) {
    std::string out = "[";
    if (req.RowsNumber) {
        for (std::size_t i = 0; i < req.RowsNumber->size(); ++i) {
            out += (i ? " " : "") + std::to_string((*req.RowsNumber)[i]);
        }
    }
    return out + "]";
}

}  // namespace

std::optional<std::string> UpdateProof(const ProofReq& req) {
    const Table* table = lineTable(req.NumberType);
    if (table == nullptr) {
        return "未知单据类型:NumberType=" + std::to_string(req.NumberType);
    }
    if (!req.RowsNumber || req.RowsNumber->empty()) return std::nullopt;
    try {
        // The positions are those of the lists and of the postings ("ZEILE"): among all lines
        // of the bill in ascending id. The stored rowNumber column is not consulted; nothing
        // writes it for stock-bill lines.
        const std::vector<Record> lines = findAll(*table, {{"bigId", req.OrderNumberId}});
        db::Args ids;
        std::string marks;
        for (std::int64_t position : *req.RowsNumber) {
            if (position < 1 || position > static_cast<std::int64_t>(lines.size())) continue;
            ids.emplace_back(lines[static_cast<std::size_t>(position - 1)].i("id"));
            marks += marks.empty() ? "?" : ",?";
        }
        if (ids.empty()) return std::nullopt;
        db::dao().exec(
            "UPDATE `" + std::string(table->name) + "` SET `dflag`=1 WHERE `id` IN (" + marks + ")",
            ids);
        return std::nullopt;
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
}

http::model::Response ProofOff(const Service& service, const ProofReq& req) {
    http::model::Response r;
    r.Code = 200;
    r.Msg = "fail";
    // An unknown kind names no line table: refused before SAP cancels anything, so SAP and the
    // bill cannot part.
    if (!lineTable(req.NumberType)) {
        r.Message = "未知单据类型:NumberType=" + std::to_string(req.NumberType);
        return r;
    }
    Json data = Json::object();
    data["MBLNR"] = req.ProofCode;
    data["MJAHR"] = req.ProofYear;
    data["BUDAT"] = req.ChargeDate;  // passed on as the client sends it
    data["FRBNR"] = req.OrderNumber;
    if (req.RowsNumber && !req.RowsNumber->empty()) {
        Json rows = Json::array();
        for (std::int64_t n : *req.RowsNumber) rows.push_back(Json{{"ZEILE", n}});
        data["TMSEG"] = std::move(rows);
    } else {
        data["TMSEG"] = nullptr;
    }
    data["ZTHFLG"] = req.HasTicket == 1 ? "X" : "";
    const Json message = service.gateway().envelope(kCancel, std::move(data));
    leveled::info("proofcode: " + req.ProofCode);
    ProofReply reply;
    const auto err =
        service.gateway().SycnSap(message, [&](const Json& j) { decodeProofReply(j, reply); });
    printRecord(message);
    if (err) {
        r.Message = "sap冲销接口报错:error:" + *err;
        leveled::info(json::dump(req.toJson()) + " " + r.Message + " " + messageText(message));
        return r;
    }
    if (accepted(reply.MSGTY)) {
        r.Message = "sap物料冲销成功:" + std::to_string(req.NumberType) + " " + reply.EXT01 + " " +
                    reply.EXT03;
        leveled::info(r.Message);
        r.Msg = "ok";
        if (auto failed = UpdateProof(req)) {
            leveled::error("update proof error: " + *failed);
            r.Message += *failed + " . bigid = " + std::to_string(req.OrderNumberId) +
                         " ,rows=" + rowsText(req);
        }
        return r;
    }
    r.Message = "sap凭证冲销失败:" + reply.dest.MessText;
    leveled::info(json::dump(req.toJson()) + " " + r.Message + " " + messageText(message));
    return r;
}

}  // namespace eq::erp::sap
