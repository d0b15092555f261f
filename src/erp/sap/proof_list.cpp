// The posted-line lists: one function per kind of bill.
#include <functional>

#include "db/value.h"
#include "erp/sap/proof.h"
#include "http/unmarshal.h"
#include "log/log.h"

namespace eq::erp::sap {

using json::Json;

namespace {

// Error text for a head query that ran but matched no row; a query that throws supplies its own
// text instead.
constexpr const char* kNotFound = "record not found";

// Going through db::Value keeps the number a float. Handed to Json directly it would widen to
// double, and 0.1f would print as 0.10000000149011612.
Json floatJson(float v) {
    return db::toJson(db::Value(v));  // the single-precision value's own shortest digits
}

// The status code stays 200 on failure, so a caller has to read Msg to tell "fail" from "ok".
http::model::Response failed(std::string message) {
    http::model::Response r;
    r.Code = 200;
    r.Msg = "fail";
    r.Message = std::move(message);
    return r;
}

// A list failure raised while building the lines.
struct ListFailure final {
    // Becomes the reply's Message unchanged. The struct does not derive from std::exception, so
    // only a handler that names ListFailure catches it.
    std::string message;
};

// What differs between the kinds.
struct Kind final {
    // Held by reference, so a Kind must be built from a table that outlives it, as the constants
    // in tables do; a temporary would dangle.
    const Table& head;
    const char* codeColumn;
    // Has to be one of the columns listed for the head table. Only listed columns are selected,
    // and an unselected one reads as null.
    const char* dateColumn;
    const Table& lines;
    const char* quantityColumn;
    // Serves both the query that throws and the one that finds nothing. It gets the request
    // because there is no head row yet.
    std::function<std::string(const ProofReq&, const std::string& error)> headMissing;
    std::function<std::string(const Record& head, const std::string& error)> linesMissing;
    // Fills supplier, brand and warehouse; false leaves the line out; throws ListFailure.
    std::function<bool(const Record& head, const Record& line, ProofPart& part)> references;
    // When true, lines with a nonzero dflag, the mark UpdateProof sets, are left out of the list
    // but still counted in the numbering.
    bool skipCancelled;
};

// A referenced row's column; "" when the key on the line is 0 (no reference).
std::optional<std::string> refText(const Table& table, std::int64_t key, const char* column) {
    // Tested before the lookup because findOne drops a zero id from its conditions and returns no
    // row, which would make "no reference" look like a missing row.
    if (key == 0) return std::string();
    auto row = findOne(table, {{"id", key}});
    if (!row) return std::nullopt;
    return row->s(column);
}

// Follows the line to its contract and from there to the bigcontract that carries the supplier
// name. A line without a contract gives an empty name; a broken link throws and so ends the whole
// list, not just this line.
std::string contractSupplier(const Record& line) {
    const std::int64_t contractId = line.i("contractId");
    if (contractId == 0) return {};
    const auto contract = findOne(tables::contract, {{"id", contractId}});
    if (!contract) throw ListFailure{"contract id =" + std::to_string(contractId)};
    const auto big = findOne(tables::bigcontract, {{"id", contract->i("bigId")}});
    // A contract whose bigId is 0 or null ends here too, since a zero id matches nothing.
    if (!big) throw ListFailure{"bigcontract id =" + contract->s("bigId")};
    return big->s("providerName");
}

// The kinds are function-local statics, built on the first call and kept until the program ends,
// so the returned reference stays valid.
const Kind& kindOf(std::int64_t numberType) {
    static const Kind laid{
        tables::bigpartlaid,
        "laidCode",
        "creatDate",
        tables::partlaid,
        "storageAmount",
        [](const ProofReq& r, const std::string& e) {
            return r.OrderNumber + " ,error=" + e + ",";
        },
        [](const Record& h, const std::string& e) {
            return "入库单明细查询报错或结果为空:bigid=" + h.s("id") + " error=" + e + ",";
        },
        [](const Record&, const Record& line, ProofPart& p) {
            // A key of 0 yields an empty text and keeps the line; a nonzero key without a row
            // yields nullopt and drops it. With providerId 0 and a valid brand and location, the
            // line is shown with a blank supplier.
            const auto supplier = refText(tables::provider, line.i("providerId"), "providerName");
            const auto brand = refText(tables::brand, line.i("brandId"), "brandName");
            const auto store = refText(tables::warehouse, line.i("locationId"), "warehoseCode");
            if (!supplier || !brand || !store) {
                leveled::error("proof list: partlaid id=" + line.s("id") +
                               " reference not found, line left out");
                return false;
            }
            p.Supplier = *supplier;
            p.PartBrand = *brand;
            p.Warehouse = *store;
            return true;
        },
        true};
    // The supplier comes from the head here, because partrefund lists no provider column; brand
    // and location are read straight from the line.
    static const Kind refund{
        tables::bigpartrefund,
        "useForm",
        "createTime",
        tables::partrefund,
        "refundNumber",
        [](const ProofReq& r, const std::string&) {
            return "bigpartrefund : " + std::to_string(r.NumberType) + "," + r.OrderNumber;
        },
        [](const Record& h, const std::string& e) {
            return "PartRefund  query error  . bigid=" + h.s("id") + " error=" + e + ",";
        },
        [](const Record& head, const Record& line, ProofPart& p) {
            const auto supplier = refText(tables::provider, head.i("providerId"), "providerName");
            if (!supplier) {
                leveled::error("proof list: provider id=" + head.s("providerId") +
                               " not found, line left out");
                return false;
            }
            p.Supplier = *supplier;
            p.PartBrand = line.s("brand");
            p.Warehouse = line.s("location");
            return true;
        },
        false};
    // Unlike the laid kind, a missing reference throws and fails the whole list. The lookups run
    // in the order supplier, brand, warehouse, so the first broken one decides the message.
    static const Kind use{
        tables::bigpartuse,
        "useForm",
        "receiveTime",
        tables::partuse,
        "checkoutNumber",
        [](const ProofReq& r, const std::string&) { return "bigpartuse useform=" + r.OrderNumber; },
        [](const Record& h, const std::string&) { return "PartUse bigid = " + h.s("id") + " "; },
        [](const Record&, const Record& line, ProofPart& p) {
            p.Supplier = contractSupplier(line);
            const auto brand = refText(tables::brand, line.i("brandId"), "brandName");
            if (!brand) throw ListFailure{"brand id =" + line.s("brandId")};
            const auto store = refText(tables::warehouse, line.i("locationId"), "warehoseCode");
            if (!store) throw ListFailure{""};
            p.PartBrand = *brand;
            p.Warehouse = *store;
            return true;
        },
        false};
    // Brand and warehouse need no lookup, as partquit carries them itself; only the supplier has
    // to be found through the contract.
    static const Kind quit{
        tables::bigpartquit,
        "useForm",
        "quitDate",
        tables::partquit,
        "quitNumber",
        [](const ProofReq& r, const std::string&) {
            return "bigpartquit " + std::to_string(r.NumberType) + "," + r.OrderNumber;
        },
        [](const Record& h, const std::string&) { return "partquit  bigid = " + h.s("id") + " "; },
        [](const Record&, const Record& line, ProofPart& p) {
            p.Supplier = contractSupplier(line);
            p.PartBrand = line.s("brand");
            p.Warehouse = line.s("location");
            return true;
        },
        false};
    switch (numberType) {
        case 1:
            return laid;
        case 2:
            return refund;
        case 3:
            return use;
        // Takes 4 and every number not named above, so the caller must check the range first.
        default:
            return quit;
    }
}

}  // namespace

Json ProofPart::toJson() const {
    Json j = Json::object();
    j["rowNumber"] = RowNumber;
    j["partCode"] = PartCode;
    j["partName"] = PartName;
    j["specification"] = Specification;
    j["partBrand"] = PartBrand;
    j["supplier"] = Supplier;
    j["warehouse"] = Warehouse;
    j["changeCount"] = floatJson(ChangeCount);
    j["unitPrice"] = floatJson(UnitPrice);
    j["totalPrice"] = floatJson(TotalPrice);
    return j;
}

// The keys have to stay in step with from_json below, including the two that break the pattern:
// ProofCode travels as "materialCode", and "NumberType" starts with a capital.
Json ProofReq::toJson() const {
    Json j = Json::object();
    j["materialCode"] = ProofCode;
    j["proofYear"] = ProofYear;
    j["chargeDate"] = ChargeDate;
    j["orderNumber"] = OrderNumber;
    j["orderNumberId"] = OrderNumberId;
    j["hasTicket"] = HasTicket;
    // An unset list is written as null and an empty one as [], so the two remain distinct for the
    // client.
    j["rowsNumber"] = RowsNumber ? Json(*RowsNumber) : Json();
    j["NumberType"] = NumberType;
    if (Parts) {
        Json parts = Json::array();
        for (const auto& p : *Parts) parts.push_back(p.toJson());
        j["parts"] = std::move(parts);
    } else {
        j["parts"] = nullptr;
    }
    return j;
}

// Found by the Json library through the argument type when get<ProofPart>() is called, so it must
// stay in the namespace of ProofPart.
void from_json(const Json& j, ProofPart& p) {
    if (!j.is_object()) {
        throw Json::type_error::create(
            302, std::string("type must be object, but is ") + j.type_name(), &j);
    }
    http::wholeField(j, "rowNumber", p.RowNumber);
    http::field(j, "partCode", p.PartCode);
    http::field(j, "partName", p.PartName);
    http::field(j, "specification", p.Specification);
    http::field(j, "partBrand", p.PartBrand);
    http::field(j, "supplier", p.Supplier);
    http::field(j, "warehouse", p.Warehouse);
    for (auto [key, out] :
         {std::pair{"changeCount", &p.ChangeCount}, std::pair{"unitPrice", &p.UnitPrice},
          std::pair{"totalPrice", &p.TotalPrice}}) {
        const Json* v = http::findKey(j, key);
        // A key that is absent or null leaves the member at the value it already had.
        if (v == nullptr || v->is_null()) continue;
        // Checked by hand because get<float>() also accepts a boolean and would turn true into 1.
        if (!v->is_number()) {
            throw Json::type_error::create(
                302, std::string("type must be number, but is ") + v->type_name(), v);
        }
        *out = v->get<float>();
    }
}

void from_json(const Json& j, ProofReq& r) {
    if (!j.is_object()) {
        throw Json::type_error::create(
            302, std::string("type must be object, but is ") + j.type_name(), &j);
    }
    http::field(j, "materialCode", r.ProofCode);
    http::field(j, "proofYear", r.ProofYear);
    http::field(j, "chargeDate", r.ChargeDate);
    http::field(j, "orderNumber", r.OrderNumber);
    http::wholeField(j, "orderNumberId", r.OrderNumberId);
    http::wholeField(j, "hasTicket", r.HasTicket);
    // Absent or null leaves RowsNumber untouched, while an empty array sets it to an empty list.
    if (const Json* rows = http::findKey(j, "rowsNumber"); rows != nullptr && !rows->is_null()) {
        if (!rows->is_array()) {
            throw Json::type_error::create(
                302, std::string("type must be array, but is ") + rows->type_name(), rows);
        }
        std::vector<std::int64_t> numbers;
        for (const Json& n : *rows) {
            std::int64_t v = 0;
            // wholeField reads a member of an object, so the bare array element is wrapped under a
            // throwaway key to get the same check as the other whole numbers.
            http::wholeField(Json{{"n", n}}, "n", v);
            // A null element keeps its place as 0, which UpdateProof passes over because positions
            // start at 1.
            if (n.is_null()) v = 0;
            numbers.push_back(v);
        }
        // Assigned only once every element has been read, so a bad element throws without leaving
        // a half-filled list.
        r.RowsNumber = std::move(numbers);
    }
    http::wholeField(j, "NumberType", r.NumberType);
    if (const Json* parts = http::findKey(j, "parts"); parts != nullptr && !parts->is_null()) {
        if (!parts->is_array()) {
            throw Json::type_error::create(
                302, std::string("type must be array, but is ") + parts->type_name(), parts);
        }
        std::vector<ProofPart> list;
        for (const Json& p : *parts) list.push_back(p.get<ProofPart>());
        r.Parts = std::move(list);
    }
}

// Finds the head by its code, then its lines by the head's id, and returns the request with the
// found values filled in. Failures of these two queries become "fail" replies.
std::optional<http::model::Response> ProofList(const ProofReq& in) {
    // No value means the kind is unknown. Without this check a 5 would fall into the default of
    // kindOf and be listed as a quit bill.
    if (in.NumberType < 1 || in.NumberType > 4) return std::nullopt;
    const Kind& kind = kindOf(in.NumberType);
    ProofReq req = in;
    std::optional<Record> head;
    try {
        // An empty OrderNumber counts as no condition, so findOne returns nothing and the reply is
        // the not-found failure.
        head = findOne(kind.head, {{kind.codeColumn, req.OrderNumber}});
    } catch (const std::exception& e) {
        return failed(kind.headMissing(req, e.what()));
    }
    if (!head) return failed(kind.headMissing(req, kNotFound));
    // From here the stored values replace whatever the client sent. OrderNumberId matters most:
    // UpdateProof later uses it as the bigId of the lines to mark.
    req.OrderNumberId = head->i("id");
    req.ProofCode = head->s("proofCode");
    const db::DateTime date = head->t(kind.dateColumn);
    req.ChargeDate = isoDate(date);
    // isoDate pads the year to four digits, so the cut always falls before the dash: "2024-03-05"
    // gives "2024".
    req.ProofYear = req.ChargeDate.substr(0, 4);
    std::vector<Record> lines;
    try {
        // Must select the same rows in the same order as the query in UpdateProof, since a row
        // number is nothing but a position in this result.
        lines = findAll(kind.lines, {{"bigId", head->i("id")}});
    } catch (const std::exception& e) {
        return failed(kind.linesMissing(*head, e.what()));
    }
    // A bill without lines is a failure, whereas a bill whose lines are all left out below still
    // gives "ok" with an empty parts array.
    if (lines.empty()) return failed(kind.linesMissing(*head, "<nil>"));
    std::vector<ProofPart> parts;
    std::int64_t position = 0;
    try {
        for (const Record& line : lines) {
            ++position;  // counts every line, shown or not: the "ZEILE" it was posted with
            // Comes after the increment on purpose: of three lines with the second cancelled, the
            // list shows rows 1 and 3, the numbers a cancellation has to name.
            if (kind.skipCancelled && line.i("dflag") != 0) continue;
            ProofPart p;
            p.RowNumber = position;
            p.PartCode = line.s("partCode");
            p.PartName = line.s("partName");
            p.Specification = line.s("specification");
            p.ChangeCount = line.f(kind.quantityColumn);
            p.UnitPrice = line.f("price");
            p.TotalPrice = line.f("sumPrice");
            if (!kind.references(*head, line, p)) continue;
            parts.push_back(std::move(p));
        }
    } catch (const ListFailure& f) {
        // One such failure discards the parts already built; no partial list is returned.
        return failed(f.message);
    }
    req.Parts = std::move(parts);
    http::model::Response r;
    r.Code = 200;
    r.Msg = "ok";
    r.Message =
        "success  :type = " + std::to_string(req.NumberType) + " OrderNumber = " + req.OrderNumber;
    r.Data = req.toJson();
    return r;
}

}  // namespace eq::erp::sap
