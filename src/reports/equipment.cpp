/*
 * Builds two workbooks from database rows. DownloadEquipment decodes the request's parameters
 * once, then runs a list of named queries: one sheet gathers the rows of them all, and each query
 * after the first also fills a sheet of its own. A part whose query fails leaves its rows out
 * while the others go on, and the finished file goes back to the caller, still to be published.
 * Sssss runs one fixed query and saves its own file, reporting errors to the console only.
 */
#include "reports/equipment.h"

#include <array>
#include <filesystem>
#include <iostream>

#include "db/rows.h"
#include "json/json.h"
#include "log/log.h"
#include "reports/named_sql.h"
#include "reports/paths.h"

namespace eq::reports {
namespace {

// Pairs a sheet title with the name under which its SQL is looked up; the label also fills column
// A on the summary sheet.
struct Part final {
    const char* label;
    const char* sql;
};
// Summary blocks in order; the item sheets are the same list without the first.
const std::array<Part, 8> kParts = {{{"设备指标", "getChooseEqMonthBudgetListSumAll"},
                                     {"维修费", "getChooseMonthWX"},
                                     {"水费", "getChooseWaterPrice"},
                                     {"电费", "getChooseElectricityPrice"},
                                     {"柴油费", "getChooseMonthiolPrice"},
                                     {"水量", "getChooseMonthWater"},
                                     {"电量", "getChooseMonthElectricity"},
                                     {"柴油用量", "getChooseMonthOilT"}}};

// Three label columns, then eleven figures that must keep the order of kFigures.
const std::array<const char*, 14> kHeaders = {
    "序号",       "牧场",           "部门",           "预算",          "内控",
    "迄今内控",   "迄今实际",       "实际节约",       "实际达成率",    "单头牛预算",
    "单头牛内控", "单头牛迄今内控", "单头牛迄今实际", "单头牛实际节约"};
const std::array<const char*, 11> kFigures = {"monthBudget",    "monthLimit",  "qmonthBudget",
                                              "sumPrice",       "asave",       "realReason",
                                              "oneCowBudget",   "oneCowLimit", "oneCowQmonthBudget",
                                              "oneCowSumPrice", "oneCowAsave"};

using Values = std::map<std::string, db::Value, std::less<>>;

// Turns the JSON text into values by name, keeping the type of each scalar for binding. Text that
// does not parse, or is not an object, gives an empty map, and the queries are still tried with
// it.
Values decodeParams(const std::string& parammaps) {
    Values out;
    json::Json j;
    try {
        j = json::parse(parammaps);
    } catch (const std::exception&) {
        return out;
    }
    if (!j.is_object()) return out;
    for (const auto& [k, v] : j.items()) {
        if (v.is_string()) {
            out[k] = db::Value(v.get<std::string>());
        } else if (v.is_boolean()) {
            out[k] = db::Value(v.get<bool>());
        } else if (v.is_number_integer()) {
            // Integers are tested before is_number(), which holds for them too and would turn them
            // into doubles.
            out[k] = db::Value(v.get<std::int64_t>());
        } else if (v.is_number()) {
            out[k] = db::Value(v.get<double>());
        } else if (!v.is_null()) {
            // A nested array or object is bound as its JSON text.
            out[k] = db::Value(v.dump());
        } else {
            out[k] = db::Value();
        }
    }
    return out;
}

// Rows of a named SQL row; a missing row or a failed query prints its error and gives none.
std::vector<db::TextRow> runPart(db::Executor& db, const char* name, const Values& values) {
    const auto entry = lookupNamedSql(db, name);
    try {
        // A missing row is thrown here so that it ends in the same catch as a failed query:
        // message printed, part left empty.
        if (!entry) throw std::runtime_error(std::string("no enabled named SQL ") + name);
        db::Args args;
        if (!entry->params.empty()) args = bindByName(paramNames(entry->params), values);
        return db::MapStrList(db, entry->sql, args);
    } catch (const std::exception& e) {
        console::stdoutLine("", e.what());
        return {};
    }
}

void writeRow(Sheet& sheet, int row, const std::string& a, const std::string& b,
              const std::string& c, const db::TextRow& values) {
    // Columns A to C take the labels and D to N the eleven figures, written as the text the row
    // holds.
    std::vector<RowValue> cells{RowValue(a), RowValue(b), RowValue(c)};
    for (const char* f : kFigures) cells.emplace_back(db::textOf(values, f));
    SetSheetRow(sheet, cellName(1, row), cells);
}

}  // namespace

std::optional<SavedFile> DownloadEquipment(const ReportEnv& env, const std::string& parammaps) {
    const std::string folder = env.basePath + "uploads/Downloadmailreport";
    const std::string target = folder + "/设备指标.xlsx";
    const Values values = decodeParams(parammaps);

    Workbook wb;
    std::vector<Sheet*> sheets;
    for (std::size_t i = 0; i < kParts.size(); ++i) {
        // A new workbook already holds one sheet, which becomes the summary; the rest are added.
        // The pointers are stored in the order of kParts, so sheets[i] belongs to kParts[i].
        Sheet* s = i == 0 ? wb.sheets().front().get() : wb.addSheet(kParts[i].label);
        if (i == 0) wb.renameSheet(*s, kParts[0].label);
        SetSheetRow(*s, "A1", {RowValue(std::string("设备指标"))});
        SetSheetRow(*s, "D1", {RowValue(std::string("设备指标"))});
        SetSheetRow(*s, "J1", {RowValue(std::string("单头牛指标"))});
        s->merge(*parseRange("A1:C1"));
        s->merge(*parseRange("D1:I1"));
        s->merge(*parseRange("J1:N1"));
        std::vector<RowValue> headers;
        for (const char* h : kHeaders) headers.emplace_back(std::string(h));
        SetSheetRow(*s, "A2", headers);
        s->centre(*parseRange("A1:CS154"));
        s->setColumnWidth(1, 14, 20);
        sheets.push_back(s);
    }

    // Rows 1 and 2 are headers. The counter runs on across the parts: if the first gives 5 rows
    // they take 3 to 7, and the next part starts at 8.
    int row = 3;
    for (const auto& part : kParts) {
        for (const auto& r : runPart(env.db, part.sql, values)) {
            writeRow(*sheets[0], row++, part.label, db::textOf(r, "pastureName"), "全厂区", r);
        }
    }
    // Starts at 1 because the first part appears on the summary only. Each query runs a second
    // time here, and the counter restarts at row 3 for its own sheet.
    for (std::size_t i = 1; i < kParts.size(); ++i) {
        int itemRow = 3;
        for (const auto& r : runPart(env.db, kParts[i].sql, values)) {
            writeRow(*sheets[i], itemRow++, db::textOf(r, "sort"), db::textOf(r, "pastureName"),
                     db::textOf(r, "deptname"), r);
        }
    }

    // A failed folder check is only printed; whether the save succeeds decides the result.
    const std::string err = PathCheck(folder);
    if (!err.empty()) std::cerr << "PathCheck err " << err << std::endl;
    try {
        return writeXlsx(wb, target);
    } catch (const SaveError& e) {
        std::cerr << e.what() << std::endl;
        return std::nullopt;
    }
}

namespace {

// Lines of purchase orders of one pasture in a fixed period. The price loses trailing zeros
// and then a trailing point, only when it has a decimal point ("100" stays "100").
const char* const kPurchaseSql =
    "SELECT bb.matchCode, IFNULL(p.unit, c.unit) unit, pr.providerName, "
    "CASE WHEN LOCATE('.', IFNULL(bd.price, c.price)) > 0 "
    "THEN TRIM(TRAILING '.' FROM TRIM(TRAILING '0' FROM IFNULL(bd.price, c.price))) "
    "ELSE IFNULL(bd.price, c.price) END price, "
    "bd.sumAmount, bd.amount, bd.receiveAmount, bd.departmentName, e.empname, "
    "DATE_FORMAT(bb.buyerDate, '%Y-%m-%d') buyerDate, DATE_FORMAT(bb.DoneDate, '%Y-%m-%d') "
    "DoneDate, "
    "IFNULL(b.brandName, c.brand) brand "
    "FROM buydetail bd "
    "JOIN bigbuydetail bb ON bb.id = bd.bigId "
    "JOIN pasture pa ON pa.id = bb.pastureId "
    "LEFT JOIN provider pr ON pr.id = bb.providerId "
    "LEFT JOIN contract c ON c.id = bd.contractId "
    "LEFT JOIN emp e ON e.id = bb.buyerPerson "
    "LEFT JOIN bigpartdeal bpd ON bpd.matchCode = bb.matchCode "
    "LEFT JOIN parts p ON p.partCode = bd.partCode "
    "LEFT JOIN brand b ON b.id = bd.brandId "
    "WHERE bb.enable = 0 AND bd.amount > 0 AND bb.buyerDate < ? AND bb.buyerDate > ? "
    "AND pa.name = '柏川牧场'";

const std::array<const char*, 11> kPurchaseHeaders = {"备件品牌", "计量单位", "供应商",  "单价",
                                                      "申购数量", "采购数量", "入库数",  "申购部门",
                                                      "采购人",   "配单日期", "入库时间"};
const std::array<const char*, 11> kPurchaseColumns = {
    "matchCode",     "unit",           "providerName", "price",     "sumAmount", "amount",
    "receiveAmount", "departmentName", "empname",      "buyerDate", "DoneDate"};

}  // namespace

// A failed query ends the call with no file, while a query with no rows still saves a workbook
// that holds just the header.
void Sssss(db::Executor& db, std::string folder) {
    if (folder.empty()) folder = std::filesystem::temp_directory_path().string();
    std::vector<db::TextRow> rows;
    try {
        // Bound in the order of the placeholders: the exclusive upper limit comes first, then the
        // exclusive lower one.
        rows = db::MapStrList(db, kPurchaseSql, {db::Value("2021-08-27"), db::Value("2021-06-30")});
    } catch (const std::exception& e) {
        console::stdoutLine("", e.what());
        return;
    }
    Workbook wb;
    Sheet* sheet = wb.addSheet("采购明细");
    sheet->setColumnWidth(1, 18, 20);
    std::vector<RowValue> headers;
    for (const char* h : kPurchaseHeaders) headers.emplace_back(std::string(h));
    SetSheetRow(*sheet, "A1", headers);
    std::cout << rows.size() << std::endl;
    int row = 2;
    for (const auto& r : rows) {
        std::vector<RowValue> cells;
        for (const char* c : kPurchaseColumns) cells.emplace_back(db::textOf(r, c));
        SetSheetRow(*sheet, cellName(1, row++), cells);
    }
    // The workbook still has its initial sheet, so the export is made the active one.
    wb.setActive(*sheet);
    try {
        saveXlsx(wb, folder + "/采购明细.xlsx");
    } catch (const SaveError& e) {
        console::stdoutLine("", e.what());
    }
}

}  // namespace eq::reports
