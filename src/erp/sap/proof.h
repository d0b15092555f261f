#pragma once
// Posted-line lists and the cancellation of posted lines (MM015) of the four kinds of stock
// bill: 1 stock-in, 2 return to supplier, 3 issue, 4 return to stock.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "erp/sap/service.h"
#include "http/envelope.h"
#include "json/json.h"

namespace eq::erp::sap {

// One listed line.
struct ProofPart final {
    std::int64_t RowNumber = 0;  // position among all lines of the bill, from 1
    std::string PartCode, PartName, Specification, PartBrand, Supplier, Warehouse;
    float ChangeCount = 0, UnitPrice = 0, TotalPrice = 0;
    json::Json toJson() const;
};

// The request of the three proof routes and, filled in, the "data" of a list answer.
struct ProofReq final {
    std::string ProofCode;    // "materialCode"
    std::string ProofYear;    // "proofYear"
    std::string ChargeDate;   // "chargeDate"
    std::string OrderNumber;  // "orderNumber"
    std::int64_t OrderNumberId = 0;
    std::int64_t HasTicket = 0;
    std::optional<std::vector<std::int64_t>> RowsNumber;  // null when absent
    std::int64_t NumberType = 0;
    std::optional<std::vector<ProofPart>> Parts;  // null when absent
    bool Validate() const { return true; }
    json::Json toJson() const;
};
void from_json(const json::Json& j, ProofReq& r);
void from_json(const json::Json& j, ProofPart& p);

// The list of a bill's lines; nullopt for a NumberType outside 1 to 4.
std::optional<http::model::Response> ProofList(const ProofReq& req);

// Cancels the chosen lines in SAP and, on acceptance, marks them cancelled.
http::model::Response ProofOff(const Service& service, const ProofReq& req);

// Marks the lines at the positions of "rowsNumber" (among the bill's lines in ascending id)
// with dflag 1; positions outside the bill are ignored. Returns the error text, or nullopt.
std::optional<std::string> UpdateProof(const ProofReq& req);

}  // namespace eq::erp::sap
