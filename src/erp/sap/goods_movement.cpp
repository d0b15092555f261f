// Goods-movement documents (MM001): stock-in, issue (and scrapping), return to stock and return
// to supplier, each bill sent whole as one material document.
#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "erp/bill_label.h"
#include "erp/sap/inputs.h"
#include "erp/sap/replies.h"
#include "erp/sap/service.h"
#include "http/date.h"
#include "http/unmarshal.h"
#include "log/log.h"

namespace eq::erp::sap {

using json::Json;

namespace {

// One "MSEG" line; fields without a value are sent as "".
struct ProofDetail final {
    // All members are texts, so an unset one is "" by default, and even the line number and the
    // quantity go out as JSON strings.
    std::string ZEILE, MATNR, WERKS, LGORT, MENGE, MEINS, EBELN, EBPLP, BWART, SOBKZ, KOSTL, ANLN1,
        ANLN2, LIFNR;
    // Writes all fourteen keys whatever their value, so the four kinds of bill send lines of the
    // same shape and differ only in which keys are filled.
    Json toJson() const {
        Json d = Json::object();
        d["ZEILE"] = ZEILE;
        d["MATNR"] = MATNR;
        d["WERKS"] = WERKS;
        d["LGORT"] = LGORT;
        d["MENGE"] = MENGE;
        d["MEINS"] = MEINS;
        d["EBELN"] = EBELN;
        d["EBPLP"] = EBPLP;
        d["BWART"] = BWART;
        d["SOBKZ"] = SOBKZ;
        d["KOSTL"] = KOSTL;
        d["ANLN1"] = ANLN1;
        d["ANLN2"] = ANLN2;
        d["LIFNR"] = LIFNR;
        return d;
    }
};

// Guards clockNow, which setDocumentClock may replace while another thread builds a document.
std::mutex clockMu;
std::function<std::time_t()> clockNow;

// Today's date as YYYYMMDD in the process's local time zone, so near midnight the result depends
// on that zone and not on UTC.
std::string today() {
    std::time_t now = 0;
    {
        const std::lock_guard lock(clockMu);
        // The installed clock runs with the mutex held, so it must not call setDocumentClock or
        // today itself: std::mutex is not recursive.
        now = clockNow ? clockNow() : std::time(nullptr);
    }
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y%m%d", &tm);
    return buf;
}

// A posting date from the booked entry: YYYY-MM-DD or YYYYMMDD; anything else is logged and
// sent as an empty "BUDAT" (the document still goes out).
std::string postingDate(const std::string& text) {
    // ParseDate reports failure through its error member, and the year, month and day are used
    // only once that is empty. For example, 2024-03-05 gives year 2024, month 3, day 5, and the
    // padded format below turns these into "20240305".
    const http::ParsedDate parsed = http::ParseDate(text);
    if (parsed.error) {
        postingError(*parsed.error);
        return {};
    }
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", parsed.year, parsed.month, parsed.day);
    return buf;
}

// What differs between the four kinds of bill.
struct Bill final {
    const char* kind;  // for log lines
    // Both tables are held by reference, so they must outlive the Bill; the callers pass the
    // objects in the tables namespace.
    const Table& headTable;
    const Table& lineTable;
    const char* codeColumn;  // the bill code column of the head
    std::string code;        // the bill code sent as "FRBNR"
    // Empty until loadBill succeeds in finding the record; the posting functions dereference it
    // only after loadBill has returned true.
    std::optional<Record> head;
    std::vector<Record> lines;
};

// Steps common to all kinds: the head (by example), a bill not posted before, and its lines.
// False (after a log line) when the posting stops here.
bool loadBill(Bill& bill, const Example& headExample) {
    bill.head = findOne(bill.headTable, headExample);
    if (!bill.head) {
        postingError(std::string(bill.kind) + " proof: " + bill.headTable.name +
                     " query error: record not found (" + bill.code + ")");
        return false;
    }
    // RefundProof knows only the head's id and starts with an empty code. It is filled here
    // because the code is sent as "FRBNR" and later compared with the one SAP echoes.
    if (bill.code.empty()) bill.code = bill.head->s(bill.codeColumn);
    // A bill that SAP already holds is not posted again: a second booking event would move the
    // same stock twice in SAP.
    if (const std::string proof = bill.head->s("proofCode"); !proof.empty()) {
        leveled::info(std::string(bill.kind) + " proof: bill " + bill.code +
                      " already posted to sap as " + proof + ", not sent again");
        return false;
    }
    try {
        // Lines point to their head through "bigId", which holds the head's numeric id and not the
        // bill code. A failing query ends the posting with a log line instead of an exception.
        bill.lines = findAll(bill.lineTable, {{"bigId", bill.head->i("id")}});
    } catch (const std::exception& e) {
        postingError(std::string(bill.kind) + " proof: " + bill.lineTable.name +
                     " query error: bigid=" + bill.head->s("id") + "," + e.what());
        return false;
    }
    // A document without lines is empty in SAP: not sent, for every kind.
    if (bill.lines.empty()) {
        postingError(std::string(bill.kind) + " proof: " + bill.lineTable.name +
                     " query error: bigid=" + bill.head->s("id") + ",record not found");
        return false;
    }
    return true;
}

// Builds the "DATA" block. BLDAT is the day of sending, while BUDAT is the posting date the caller
// worked out, so the two differ when a bill is posted on a later day than it was booked.
Json documentData(const std::string& postDate, const std::string& code,
                  const std::vector<ProofDetail>& details) {
    Json data = Json::object();
    data["BLDAT"] = today();
    data["BUDAT"] = postDate;
    data["FRBNR"] = code;
    Json mseg = Json::array();
    for (const auto& d : details) mseg.push_back(d.toJson());
    // An empty list is written as null instead of []. The posting functions do not reach that
    // case, since loadBill refuses a bill without lines and each loop adds one detail per line or
    // returns.
    data["MSEG"] = mseg.empty() ? Json() : std::move(mseg);
    return data;
}

// The log texts and the one switch in which the four kinds differ when sendDocument reports a
// result; the steps themselves are the same for all of them.
struct Outcome final {
    const char* success;     // "laid proof success:" ...
    const char* successSep;  // between EXT01 and EXT02
    const char* refused;     // head of the warning
    const char* sendFailed;  // head of the error
    // Prints the message when SAP turns it down. UseProof leaves it off because it has already
    // printed the message before sending.
    bool printOnRefusal;
};

// Sends the document and, when SAP accepts it with the bill code that was sent, writes the
// material document into that head (by its id).
void sendDocument(const Gateway& gateway, const Bill& bill, const Json& message,
                  const Outcome& outcome) {
    ProofReply reply;
    // The callback fills the local reply by reference, which works because SycnSap calls it before
    // returning. An error here covers a failed request as well as a body that could not be
    // decoded.
    if (auto err = gateway.SycnSap(message, [&](const Json& j) { decodeProofReply(j, reply); })) {
        postingError(outcome.sendFailed + *err);
        return;
    }
    // A JSON null reply decodes nothing and gives no error, so its Status stays empty and it ends
    // up here as a refusal, with no message text.
    if (!accepted(reply.dest.Status)) {
        postingWarning(outcome.refused + reply.dest.MessText);
        if (outcome.printOnRefusal) printRecord(message);
        return;
    }
    // Logged before the echo check and the update, so the document number in EXT02 is on record
    // even if it is not written to the head below.
    leveled::info(outcome.success + reply.EXT01 + outcome.successSep + reply.EXT02);
    // The echo names the bill the number belongs to; a wrong echo must not stamp another bill.
    if (reply.EXT01 != bill.code) {
        postingWarning(std::string(bill.kind) + " proof: sap echoed bill " + reply.EXT01 +
                       " for bill " + bill.code + "; proofCode " + reply.EXT02 + " not written");
        return;
    }
    try {
        // This is the value loadBill tests to keep a bill from being posted twice. The row is
        // chosen by id, so other heads stay unchanged even if they share the bill code.
        update(bill.headTable, {{"proofCode", reply.EXT02}}, {{"id", bill.head->i("id")}});
    } catch (const std::exception& e) {
        postingError(std::string(bill.kind) + " proof: update " + bill.headTable.name +
                     " proofCode error: " + e.what());
    }
}

// Decodes the booked parameters into the request type of the posting. On failure the raw
// parameters are logged together with the cause, and the caller returns without touching the
// database.
template <class T>
bool decodeInput(const Json& parammaps, T& out, const char* kind) {
    if (auto err = http::Unmarshal(parammaps, out)) {
        postingError(std::string(kind) + " proof param: " + *err + " " + json::dump(parammaps));
        return false;
    }
    return true;
}

// Looks up a record that a posting cannot do without. Callers return when the result is empty, so
// one missing record stops the whole bill before anything is sent.
std::optional<Record> need(const Table& table, const Example& example, const char* what) {
    auto r = findOne(table, example);
    if (!r) {
        // Only the first condition is named in the log. A search by bigId 7 and contractId 12 that
        // finds nothing is reported as "bigId=7", without the contract.
        std::string key = example.empty() ? "" : example.front().second.toText();
        postingError(std::string(what) + " query error:" + table.name + " " +
                     (example.empty() ? "" : example.front().first) + "=" + key +
                     ",record not found");
    }
    return r;
}

}  // namespace

// Posts a stock-in bill: the head is found by laidCode, each line is completed from its contract,
// purchase order line and warehouse, and the document goes out only when every line could be
// built.
void Service::LaidProof(const Json& parammaps) const {
    ProofPartReq req;
    if (!decodeInput(parammaps, req, "laid")) return;
    Bill bill{"laid", tables::bigpartlaid, tables::partlaid, "laidCode", req.LaidCode, {}, {}};
    if (!loadBill(bill, {{"laidCode", req.LaidCode}})) return;
    const Record& head = *bill.head;
    // A missing purchase order is logged but does not stop the posting. The document then carries
    // an empty EBELN, and the order line is searched by contract alone.
    const auto order = findOne(tables::bigbuydetail, {{"buyeCode", head.s("purchaseId")}});
    if (!order) {
        postingError("laid proof bigbuydetail query :buyeCode=" + head.s("purchaseId") +
                     ",record not found");
    }
    const auto pasture = need(tables::pasture, {{"id", head.i("pastureId")}}, "pasture");
    if (!pasture) return;
    const std::string postDate = postingDate(req.StorageTime);
    std::vector<ProofDetail> details;
    int i = 0;
    for (const Record& line : bill.lines) {
        ++i;
        const auto contract = need(tables::contract, {{"id", line.i("contractId")}}, "contract");
        if (!contract) return;
        const auto big = need(tables::bigcontract, {{"id", contract->i("bigId")}}, "bigcontract");
        if (!big) return;
        Example orderLine;
        // With an order, both conditions apply, so a contract that occurs in several orders is
        // matched to the line of this one.
        if (order) orderLine.emplace_back("bigId", order->i("id"));
        orderLine.emplace_back("contractId", line.i("contractId"));
        const auto buyLine = need(tables::buydetail, orderLine, "buydetail");
        if (!buyLine) return;
        const auto store = need(tables::warehouse, {{"id", line.i("locationId")}}, "warehouse");
        if (!store) return;
        // Only the value 1 marks the line with "K" below; 0 and any other value leave SOBKZ empty.
        const bool cons = big->i("isZeroStock") == 1;
        ProofDetail d;
        d.ZEILE = std::to_string(i);
        d.MATNR = contract->s("partCode");
        d.WERKS = pasture->s("factory_code");
        d.LGORT = store->s("warehoseCode");
        d.MENGE = sixDecimals(line.raw("storageAmount"));
        d.MEINS = contract->s("unit");
        d.EBELN = order ? order->s("sapNumber") : "";
        d.EBPLP = std::to_string(buyLine->i("rowNumber"));  // NULL reads as line 0
        d.BWART = "101";
        d.SOBKZ = cons ? "K" : "";
        details.push_back(std::move(d));
    }
    const Json message =
        gateway_.envelope(kGoodsMovement, documentData(postDate, bill.code, details));
    sendDocument(gateway_, bill, message,
                 {"laid proof success:", ",", "", "laid proof error:", true});
}

// Posts an issue or a scrapping, depending on UseType. Unlike the other postings it accepts lines
// without a contract, and it takes part code and unit from the line itself because there may be no
// contract to read them from.
void Service::UseProof(const Json& parammaps) const {
    ProofPartReq req;
    if (!decodeInput(parammaps, req, "use")) return;
    Bill bill{"use", tables::bigpartuse, tables::partuse, "useForm", req.UseForm, {}, {}};
    if (!loadBill(bill, {{"useForm", req.UseForm}})) return;
    const Record& head = *bill.head;
    const auto pasture = need(tables::pasture, {{"id", head.i("pastureId")}}, "pasture");
    if (!pasture) return;
    const auto dept = need(tables::department, {{"id", head.i("departmentId")}}, "department");
    if (!dept) return;
    const std::string postDate = postingDate(req.ReceiveTime);
    // UseType 0 and 1 are charged to the department's cost centre. The flag decides both the
    // movement type 201 and whether KOSTL is filled, so the two go together.
    const bool costCentre = req.UseType == 0 || req.UseType == 1;
    // One plant is split by department: factory M005 becomes M017 when the department's name
    // contains "二期". The same department name under another factory changes nothing, and the
    // choice holds for all lines of the bill.
    const std::string factory =
        pasture->s("factory_code") == "M005" && dept->s("name").find("二期") != std::string::npos
            ? "M017"
            : pasture->s("factory_code");
    std::vector<ProofDetail> details;
    int i = 0;
    for (const Record& line : bill.lines) {
        ++i;
        const std::int64_t contractId = line.i("contractId");
        bool cons = false;
        std::optional<Record> supplier;
        // The sign of contractId selects the source: above 0 the contract and its head contract,
        // below 0 the part_repertory row with that same negative id, and 0 neither, which leaves
        // the line without supplier and not on consignment.
        if (contractId > 0) {
            const auto contract = need(tables::contract, {{"id", contractId}}, "contract");
            if (!contract) return;
            const auto big =
                need(tables::bigcontract, {{"id", contract->i("bigId")}}, "bigcontract");
            if (!big) return;
            // Consignment stock belongs to the supplier and cannot be scrapped.
            if (req.UseType == 5 && big->i("isZeroStock") != 0) {
                leveled::info("寄售不能报废=======");
                return;
            }
            cons = big->i("isZeroStock") == 1;
            supplier = need(tables::provider, {{"id", big->i("providerId")}}, "provider");
            if (!supplier) return;
        } else if (contractId < 0) {
            const auto stock =
                need(tables::part_repertory, {{"contractId", contractId}}, "partrepertory");
            if (!stock) return;
            supplier = need(tables::provider, {{"id", stock->i("providerId")}}, "provider");
            if (!supplier) return;
        }
        const auto store = need(tables::warehouse, {{"id", line.i("locationId")}}, "warehouse");
        if (!store) return;
        std::optional<Record> asset;
        // An eqId of 0 means the line names no equipment, so ANLN1 stays empty; any other id must
        // exist or the posting stops.
        if (line.i("eqId") != 0) {
            asset = need(tables::equipment, {{"id", line.i("eqId")}}, "equipment");
            if (!asset) return;
        }
        ProofDetail d;
        d.ZEILE = std::to_string(i);
        d.MATNR = line.s("partCode");
        d.WERKS = factory;
        d.LGORT = store->s("warehoseCode");
        d.MENGE = sixDecimals(line.raw("checkoutNumber"));
        d.MEINS = line.s("unit");
        // UseType 5 gives "Z19", 0 and 1 give "201", and another value such as 3 gives an empty
        // movement type along with an empty KOSTL.
        d.BWART = req.UseType == 5 ? "Z19" : costCentre ? "201" : "";
        d.SOBKZ = contractId > 0 && cons ? "K" : "";
        d.KOSTL = costCentre ? dept->s("costCenter_code") : "";
        d.ANLN1 = asset ? asset->s("financeCode") : "";
        // The supplier number is sent only for consignment lines. For the others, the lookup above
        // serves as a check that the supplier record exists.
        d.LIFNR = d.SOBKZ == "K" && supplier ? supplier->s("providerNumber") : "";
        details.push_back(std::move(d));
    }
    const Json message =
        gateway_.envelope(kGoodsMovement, documentData(postDate, bill.code, details));
    // Printed before sending, so operators see the message whether it is accepted, refused or
    // never answered.
    printRecord(message);
    leveled::info("bp.pastureId:" + head.s("pastureId") + ",pa.name:" + pasture->s("name") +
                  ",pa.companycode:" + pasture->s("company_code"));
    sendDocument(
        gateway_, bill, message,
        {"use proof  success:eqcode=", ",sapcode=", " use proof :", "laid proof error:", false});
}

// Posts a return to stock. The head is found by useForm as for an issue, but in its own table, and
// every line must have a contract, a head contract and a supplier.
void Service::QuitProof(const Json& parammaps) const {
    ProofPartReq req;
    if (!decodeInput(parammaps, req, "quit")) return;
    Bill bill{"quit", tables::bigpartquit, tables::partquit, "useForm", req.UseForm, {}, {}};
    if (!loadBill(bill, {{"useForm", req.UseForm}})) return;
    const Record& head = *bill.head;
    const auto pasture = need(tables::pasture, {{"id", head.i("pastureId")}}, "pasture");
    if (!pasture) return;
    const auto dept = need(tables::department, {{"id", head.i("deptId")}}, "department");
    if (!dept) return;
    const std::string postDate = postingDate(req.QuitDate);
    std::vector<ProofDetail> details;
    int i = 0;
    for (const Record& line : bill.lines) {
        ++i;
        const auto contract = need(tables::contract, {{"id", line.i("contractId")}}, "contract");
        if (!contract) return;
        const auto big = need(tables::bigcontract, {{"id", contract->i("bigId")}}, "bigcontract");
        if (!big) return;
        const auto supplier = need(tables::provider, {{"id", big->i("providerId")}}, "provider");
        if (!supplier) return;
        ProofDetail d;
        d.ZEILE = std::to_string(i);
        d.MATNR = contract->s("partCode");
        d.WERKS = pasture->s("factory_code");
        // The storage location is the line's own text here, not a code looked up in the warehouse
        // table as for stock-in and issue.
        d.LGORT = line.s("location");
        d.MENGE = sixDecimals(line.raw("quitNumber"));
        d.MEINS = contract->s("unit");
        d.BWART = "202";
        d.SOBKZ = big->i("isZeroStock") == 1 ? "K" : "";
        d.KOSTL = dept->s("costCenter_code");
        // Sent for every line, whether on consignment or not, while UseProof fills it only next to
        // "K".
        d.LIFNR = supplier->s("providerNumber");
        details.push_back(std::move(d));
    }
    const Json message =
        gateway_.envelope(kGoodsMovement, documentData(postDate, bill.code, details));
    sendDocument(gateway_, bill, message,
                 {"quit proof  success:eqcode=", ",sapcode=", "", "laid proof error:", true});
}

// Posts a return to supplier. The input holds nothing but the head's id, so the bill code and the
// posting date are both read from the head record.
void Service::RefundProof(const Json& parammaps) const {
    IdParam req;
    if (!decodeInput(parammaps, req, "refund")) return;
    Bill bill{"refund", tables::bigpartrefund, tables::partrefund, "useForm", "", {}, {}};
    if (!loadBill(bill, {{"id", req.ID}})) return;
    const Record& head = *bill.head;
    const auto pasture = need(tables::pasture, {{"id", head.i("pastureId")}}, "pasture");
    if (!pasture) return;
    // Uses the head's creation time, so no date in the booking can influence BUDAT and postingDate
    // is not involved.
    const std::string postDate = yyyymmdd(head.t("createTime"));
    std::vector<ProofDetail> details;
    int i = 0;
    for (const Record& line : bill.lines) {
        ++i;
        const auto contract = need(tables::contract, {{"id", line.i("contractId")}}, "contract");
        if (!contract) return;
        const auto big = need(tables::bigcontract, {{"id", contract->i("bigId")}}, "bigcontract");
        if (!big) return;
        const auto buyLine =
            findOne(tables::buydetail, {{"contractId", line.i("contractId")}}, {"", "id desc"});
        const auto order =
            buyLine ? findOne(tables::bigbuydetail, {{"id", buyLine->i("bigId")}}) : std::nullopt;
        // Covers both a missing order line and a missing order; the log shows id 0 for the first.
        // Past this point buyLine is set too, which the EBPLP line below relies on.
        if (!order) {
            postingError("refund proof bigbuydetail:id=" +
                         (buyLine ? buyLine->s("bigId") : std::string("0")) + ",record not found");
            return;
        }
        const auto supplier = findOne(tables::provider, {{"id", big->i("providerId")}});
        if (!supplier) {
            postingError("refund proof provider:id=" + big->s("providerId") + ",record not found");
            return;
        }
        const std::int64_t cons = big->i("isZeroStock");
        ProofDetail d;
        d.ZEILE = std::to_string(i);
        d.MATNR = contract->s("partCode");
        d.WERKS = pasture->s("factory_code");
        d.LGORT = line.s("location");
        d.MENGE = sixDecimals(line.raw("refundNumber"));
        d.MEINS = contract->s("unit");
        d.EBELN = order->s("sapNumber");
        d.EBPLP = std::to_string(buyLine->i("rowNumber"));  // NULL reads as line 0
        // The two columns test the flag differently: 0 gives "161" with an empty SOBKZ, 1 gives
        // "502" with "K", and another value such as 2 gives "502" with an empty SOBKZ.
        d.BWART = cons == 0 ? "161" : "502";
        d.SOBKZ = cons == 1 ? "K" : "";
        d.LIFNR = supplier->s("providerNumber");
        details.push_back(std::move(d));
    }
    const Json message =
        gateway_.envelope(kGoodsMovement, documentData(postDate, bill.code, details));
    sendDocument(gateway_, bill, message,
                 {"refund proof success:", ",", "return good fail: ", "", false});
}

// Replaces the clock that today reads for BLDAT; an empty function brings back the system time.
// The change applies to all postings in the process, not just to those of the calling thread.
void setDocumentClock(std::function<std::time_t()> now) {
    const std::lock_guard lock(clockMu);
    clockNow = std::move(now);
}

}  // namespace eq::erp::sap
