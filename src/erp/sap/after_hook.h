#pragma once
// The SAP after-hook: given the top-level entries of a committed config booking (with their
// references resolved by the executor), posts what the booked entries call for, one entry after
// another, through the trigger table.
#include "erp/sap/service.h"
#include "json/json.h"

namespace eq::erp::sap {

// Never throws: a fault in one entry is logged with that entry and the hook goes on.
void NextService(const json::Json& entries, const Service& service);

}  // namespace eq::erp::sap
