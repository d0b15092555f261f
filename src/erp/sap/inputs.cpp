/*
 * Fills the request records of the SAP postings from JSON. nlohmann::json selects the from_json
 * overload by the record type asked for, and each one first insists on an object and then reads a
 * fixed list of keys, so keys outside that list are never looked at. The two reader aliases carry
 * the tolerance for texts and numbers, which keeps the overloads plain key lists.
 */
#include "erp/sap/inputs.h"

#include "http/unmarshal.h"

namespace eq::erp::sap {

// Bookings carry what the front end sends: ids often as texts ("1"), codes now and then as
// numbers. Those forms are read as meant; anything else still fails the decoding.
namespace {
constexpr auto field = http::frontEndTextField;
constexpr auto wholeField = http::frontEndWholeField;
}  // namespace

void from_json(const json::Json& j, ProofPartReq& r) {
    // Checked first because the readers below look up keys; a null is refused as well, since it is
    // not an object.
    if (!j.is_object()) {
        throw json::Json::type_error::create(
            302, std::string("type must be object, but is ") + j.type_name(), &j);
    }
    wholeField(j, "id", r.ID);
    wholeField(j, "pastureId", r.PastureID);
    wholeField(j, "providerId", r.ProviderID);
    wholeField(j, "departmentId", r.DepartmentID);
    wholeField(j, "empId", r.EmpID);
    wholeField(j, "employeId", r.EmployeID);
    field(j, "note", r.Note);
    wholeField(j, "applicatId", r.ApplicatID);
    wholeField(j, "laidType", r.LaidType);
    wholeField(j, "useType", r.UseType);
    field(j, "laidCode", r.LaidCode);
    field(j, "purchaseId", r.PurchaseID);
    // The key and the member have different names here, so a search for "BuyCode" in the bookings
    // finds nothing.
    field(j, "No1Id", r.BuyCode);
    field(j, "useForm", r.UseForm);
    field(j, "oddCode", r.OddCode);
    field(j, "storageTime", r.StorageTime);
    field(j, "createTime", r.CreateTime);
    field(j, "receiveTime", r.ReceiveTime);
    field(j, "quitDate", r.QuitDate);
    field(j, "PartCode", r.PartCode);
    field(j, "sapNumber", r.SapNumber);
}

void from_json(const json::Json& j, IdParam& r) {
    if (!j.is_object()) {
        throw json::Json::type_error::create(
            302, std::string("type must be object, but is ") + j.type_name(), &j);
    }
    wholeField(j, "id", r.ID);
}

void from_json(const json::Json& j, BigBuyDetailReq& r) {
    if (!j.is_object()) {
        throw json::Json::type_error::create(
            302, std::string("type must be object, but is ") + j.type_name(), &j);
    }
    field(j, "matchCode", r.Code);
    wholeField(j, "id", r.ID);
}

}  // namespace eq::erp::sap
