/*
 * Turns rows of text columns into the JSON bills for EAS. Two shapes exist: the stock-in shape,
 * put together by billLaid and billEntry from a LaidHead and EntryValues, and the issue shape,
 * built directly in issueBill. stockInBill, consignmentPurchases and transferBill share the first
 * shape and differ in the columns they read, the lines they keep and the constants they set.
 * Nothing is kept between calls, and these four builders read rows.front() without a check, so the
 * caller has to rule out an empty result first.
 */
#include "erp/eas/bills.h"

#include <string>

namespace eq::erp::eas {

namespace {

using json::Json;

const std::string& col(const db::TextRow& row, std::string_view name) {
    return db::textOf(row, name);
}

Json number(const std::string& value) {
    // The inner pair makes the JSON library build an object with one key, not an array.
    return Json{{"number", value}};
}

struct LaidHead final {
    std::string bizType, bizDate, description, paymentType, transactionType, number, storageOrgUnit,
        supplier, currency, creator;
};

Json billLaid(const LaidHead& h, Json entries) {
    // The order of these assignments is part of the format, so a new key belongs at the place
    // where EAS expects it.
    Json bill = Json::object();
    bill["bizType"] = number(h.bizType);
    bill["bizDate"] = h.bizDate;
    bill["description"] = h.description;
    bill["paymentType"] = number(h.paymentType);
    bill["transactionType"] = number(h.transactionType);
    bill["number"] = h.number;
    bill["entry"] = std::move(entries);
    bill["storageOrgUnit"] = number(h.storageOrgUnit);
    bill["supplier"] = number(h.supplier);
    bill["currency"] = number(h.currency);
    bill["creator"] = number(h.creator);
    return bill;
}

// A field that a caller leaves unset stays an empty string and is still sent: a stock-in line sets
// no storeType, so it carries {"number": ""} there.
struct EntryValues final {
    std::string actualPrice, actualTaxPrice, unitActualCost, unitPurchaseCost, taxPrice,
        balanceSupplier, price, actualCost, purchaseCost, amount, taxAmount, contractNumber,
        warehouse, unit, material, qty, storeType, storeStatus;
};

Json billEntry(const EntryValues& e) {
    Json entry = Json::object();
    entry["actualPrice"] = e.actualPrice;
    entry["actualTaxPrice"] = e.actualTaxPrice;
    entry["unitActualCost"] = e.unitActualCost;
    entry["unitPurchaseCost"] = e.unitPurchaseCost;
    entry["taxPrice"] = e.taxPrice;
    entry["balanceSupplier"] = number(e.balanceSupplier);
    entry["price"] = e.price;
    entry["actualCost"] = e.actualCost;
    entry["purchaseCost"] = e.purchaseCost;
    entry["amount"] = e.amount;
    entry["taxAmount"] = e.taxAmount;
    entry["contractNumber"] = e.contractNumber;
    entry["warehouse"] = number(e.warehouse);
    entry["unit"] = number(e.unit);
    entry["material"] = number(e.material);
    entry["qty"] = e.qty;
    entry["storeType"] = number(e.storeType);
    entry["storeStatus"] = number(e.storeStatus);
    return entry;
}

// A stock-in line: every field from the column of the same name with a capital first letter.
Json stockInEntry(const db::TextRow& line) {
    EntryValues e;
    e.actualPrice = col(line, "ActualPrice");
    e.actualTaxPrice = col(line, "ActualTaxPrice");
    e.unitActualCost = col(line, "UnitActualCost");
    e.unitPurchaseCost = col(line, "UnitPurchaseCost");
    e.taxPrice = col(line, "TaxPrice");
    e.balanceSupplier = col(line, "BalanceSupplier");
    e.price = col(line, "Price");
    e.actualCost = col(line, "ActualCost");
    e.purchaseCost = col(line, "PurchaseCost");
    e.amount = col(line, "Amount");
    e.taxAmount = col(line, "TaxAmount");
    e.contractNumber = col(line, "ContractNumber");
    e.warehouse = col(line, "Warehouse");
    e.unit = col(line, "Unit");
    e.material = col(line, "Material");
    e.qty = col(line, "Qty");
    return billEntry(e);
}

// A consignment-purchase or transfer line, from the issue-style columns.
Json issueStyleEntry(const db::TextRow& line, std::string storeType, std::string storeStatus) {
    EntryValues e;
    // In these rows Amount is the quantity and SumPrice the money, unlike stock-in rows, which
    // have Qty and Amount for them. With Amount 4, Price 25 and SumPrice 100 the entry gets qty
    // "4", "100" in the five total fields and "25" in the five price fields. No tax is worked out:
    // taxed and untaxed fields get the same text.
    const std::string& sum = col(line, "SumPrice");
    const std::string& price = col(line, "Price");
    e.amount = e.actualCost = e.purchaseCost = e.taxAmount = e.unitActualCost = sum;
    e.qty = col(line, "Amount");
    e.actualPrice = e.actualTaxPrice = e.price = e.taxPrice = e.unitPurchaseCost = price;
    e.balanceSupplier = col(line, "BalanceSupplier");
    e.contractNumber = col(line, "ContractNumber");
    e.material = col(line, "MaterielNumber");
    e.unit = col(line, "MeteredUnit");
    e.warehouse = col(line, "WareHouse");
    e.storeType = std::move(storeType);
    e.storeStatus = std::move(storeStatus);
    return billEntry(e);
}

}  // namespace

bool isConsignment(const db::TextRow& line) {
    return col(line, "isZeroStock") == "1";
}

// An empty or other value makes both tests false: such a line stays in a stock-in bill and also
// goes into the consignment purchases, yet does not by itself make hasConsignment true.
bool isOwnStock(const db::TextRow& line) {
    return col(line, "isZeroStock") == "0";
}

std::optional<Json> stockInBill(const Rows& rows) {
    const db::TextRow& first = rows.front();
    LaidHead h;
    h.bizType = col(first, "BizType");
    h.bizDate = col(first, "BizDate");
    h.description = col(first, "Description");
    h.paymentType = col(first, "PaymentType");
    h.transactionType = col(first, "TransactionType");
    h.number = col(first, "BillNumber");
    h.storageOrgUnit = col(first, "StorageOrgUnit");
    h.currency = col(first, "Currency");
    h.creator = col(first, "Creator");
    // Only a starting value: each kept line overwrites it below, so the head names the supplier of
    // the last line that is not consignment. Lines from A, B and C with C on consignment give B.
    h.supplier = col(first, "BalanceSupplier");
    Json entries = Json::array();
    for (const auto& line : rows) {
        if (isConsignment(line)) continue;
        entries.push_back(stockInEntry(line));
        h.supplier = col(line, "BalanceSupplier");
    }
    if (entries.empty()) return std::nullopt;
    return Json::array({billLaid(h, std::move(entries))});
}

Json issueBill(const Rows& rows) {
    const db::TextRow& first = rows.front();
    // The department of the first row fills four places: department and costCenter in the head,
    // masterDepartment and entryCostCenter in each line.
    const std::string& department = col(first, "Department");
    Json head = Json::object();
    head["billNumber"] = col(first, "BillNumber");
    head["bizDate"] = col(first, "BizDate");
    head["bizTypeNumber"] = col(first, "BizTypeNumber");
    head["transactionType"] = col(first, "TransactionType");
    head["department"] = department;
    head["supplyStorageOrg"] = col(first, "SupplyStorageOrg");
    head["storageOrg"] = col(first, "StorageOrg");
    head["costCenter"] = department;
    head["remark"] = col(first, "Remark");
    head["creator"] = col(first, "Creator");
    Json entrys = Json::array();
    for (const auto& line : rows) {
        Json e = Json::object();
        e["materielNumber"] = col(line, "MaterielNumber");
        e["lot"] = col(line, "Lot");
        e["amount"] = col(line, "Amount");
        e["meteredUnit"] = col(line, "MeteredUnit");
        e["wareHouse"] = col(line, "WareHouse");
        e["location"] = col(line, "Location");
        e["picker"] = col(line, "Picker");
        e["entryRemark"] = col(line, "EntryRemark");
        e["masterDepartment"] = department;
        e["entryCostCenter"] = department;
        entrys.push_back(std::move(e));
    }
    Json bill = Json::object();
    bill["head"] = std::move(head);
    bill["entrys"] = std::move(entrys);
    return bill;
}

bool hasConsignment(const Rows& rows) {
    for (const auto& line : rows) {
        if (isConsignment(line)) return true;
    }
    return false;
}

Json consignmentPurchases(const Rows& rows) {
    const db::TextRow& first = rows.front();
    const std::string& billNumber = col(first, "BillNumber");
    LaidHead h;
    // These codes are fixed; the other shared head values come from the first row. The purchases
    // of one call differ only in number, supplier and entries.
    h.bizType = "110";
    h.paymentType = "004";
    h.transactionType = "001";
    h.currency = "BB01";
    h.bizDate = col(first, "BizDate1");
    h.storageOrgUnit = col(first, "SupplyStorageOrg");
    h.creator = col(first, "Creator");

    std::vector<std::vector<const db::TextRow*>> groups;
    std::string current;
    for (const auto& line : rows) {
        if (isOwnStock(line)) continue;
        const std::string& supplier = col(line, "BalanceSupplier");
        // A change of supplier opens a new group only if the line before it had a supplier. For A,
        // A, B, blank, C the groups are A A, then B, then blank C: a blank line leaves B's group
        // and is joined by the next supplier. The rows are not sorted here, so A, B, A gives three
        // bills.
        if (groups.empty()) {
            groups.emplace_back();
        } else if (supplier != current && !current.empty()) {
            groups.emplace_back();
        }
        if (supplier != current) current = supplier;
        groups.back().push_back(&line);
    }

    Json bills = Json::array();
    for (std::size_t n = 0; n < groups.size(); ++n) {
        LaidHead g = h;
        g.number = billNumber + "-RK" + (n == 0 ? std::string() : "-" + std::to_string(n));
        // The last line decides, because a group may begin with lines that have no supplier.
        g.supplier = col(*groups[n].back(), "BalanceSupplier");
        Json entries = Json::array();
        for (const db::TextRow* line : groups[n]) entries.push_back(issueStyleEntry(*line, "", ""));
        bills.push_back(billLaid(g, std::move(entries)));
    }
    return bills;
}

Json transferBill(const Rows& rows) {
    const db::TextRow& first = rows.front();
    LaidHead h;
    // Transfers share their named SQL with issue bills of type 2, hence BizTypeNumber and
    // SupplyStorageOrg where stockInBill reads BizType and StorageOrgUnit.
    h.bizType = col(first, "BizTypeNumber");
    h.bizDate = col(first, "BizDate1");
    h.description = col(first, "Description");
    h.paymentType = col(first, "PaymentType");
    h.transactionType = col(first, "TransactionType");
    h.number = col(first, "BillNumber");
    h.storageOrgUnit = col(first, "SupplyStorageOrg");
    h.supplier = col(first, "BalanceSupplier");
    h.creator = col(first, "Creator");
    h.currency = "BB01";
    Json entries = Json::array();
    for (const auto& line : rows) entries.push_back(issueStyleEntry(line, "G", "1"));
    return Json::array({billLaid(h, std::move(entries))});
}

}  // namespace eq::erp::eas
