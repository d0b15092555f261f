#pragma once
// What the SAP functions decode from a booked entry's "parammaps", in the front end's forms: a
// text holding a whole decimal number where a whole number is read, a number where a text is
// read. Any other mismatch (a fraction or a boolean for a whole number, "1.5" or "x" for one, an
// object for a text) fails the whole decoding, also for fields no function reads.
#include <cstdint>
#include <string>

#include "json/json.h"

namespace eq::erp::sap {

// Input of the stock-in, issue and return-to-stock postings.
struct ProofPartReq final {
    std::int64_t ID = 0, PastureID = 0, ProviderID = 0, DepartmentID = 0, EmpID = 0, EmployeID = 0;
    std::string Note;
    std::int64_t ApplicatID = 0, LaidType = 0, UseType = 0;
    std::string LaidCode, PurchaseID, BuyCode, UseForm, OddCode, StorageTime, CreateTime,
        ReceiveTime, QuitDate, PartCode, SapNumber;
};
void from_json(const json::Json& j, ProofPartReq& r);

// Input of the return-to-supplier posting and of the transfer: the head's "id".
struct IdParam final {
    std::int64_t ID = 0;
};
void from_json(const json::Json& j, IdParam& r);

// Input of the purchase orders.
struct BigBuyDetailReq final {
    std::string Code;  // "matchCode"
    std::int64_t ID = 0;
};
void from_json(const json::Json& j, BigBuyDetailReq& r);

}  // namespace eq::erp::sap
