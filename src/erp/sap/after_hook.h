#pragma once
// The SAP after-hook: given the top-level entries of a committed config booking (with their
// references resolved by the executor), posts what the booked entries call for, one entry after
// another, through the trigger table.
#include <functional>
#include <string>

#include "erp/sap/service.h"
#include "json/json.h"

namespace eq::erp::sap {

// Never throws: a fault in one entry is logged with that entry and the hook goes on. Once
// `stopped` answers true (the service is stopping and its grace has passed), the postings left
// are not made but named, as NotSent does.
void NextService(const json::Json& entries, const Service& service,
                 const std::function<bool()>& stopped = {});

// Whether NextService would look at any of the entries: one is an object whose text "name" is
// in the trigger table and whose "parammaps" is an object.
bool mayPost(const json::Json& entries);

// One ERROR line in the file log per posting the entries call for, naming the bill kind and its
// code or id: SAP stock-in "RK-0001" not sent: <reason>
void NotSent(const json::Json& entries, const std::string& reason);

}  // namespace eq::erp::sap
