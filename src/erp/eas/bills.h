#pragma once
// The bill JSON sent to EAS, built from the rows of the bills' named SQL (one row per line,
// head values from the first row). Keys keep the order EAS expects; every value is text, and a
// reference to an EAS master record is a "number" object ({"number": "..."}).
#include <optional>
#include <vector>

#include "db/row.h"
#include "json/json.h"

namespace eq::erp::eas {

using Rows = std::vector<db::TextRow>;

// isZeroStock exactly "1": consignment stock; exactly "0": own stock; anything else neither.
bool isConsignment(const db::TextRow& line);
bool isOwnStock(const db::TextRow& line);

// Stock-in style bill (types 1, 4, 6): the array of one bill holding every line that is not
// consignment; nullopt when no line is left (nothing to send). rows must not be empty.
std::optional<json::Json> stockInBill(const Rows& rows);
// Issue bill (types 2, 3, 10): one object with "head" and "entrys" (every line).
json::Json issueBill(const Rows& rows);
// True when any line of an issue bill is consignment stock.
bool hasConsignment(const Rows& rows);
// The consignment purchases of an issue bill: lines not marked as own stock, grouped into
// consecutive supplier groups, one bill per group ("<BillNumber>-RK", "-RK-1", "-RK-2", ...).
json::Json consignmentPurchases(const Rows& rows);
// Transfer bill (type 7 and the issuing side of type 6): the array of one bill of every line.
json::Json transferBill(const Rows& rows);

}  // namespace eq::erp::eas
