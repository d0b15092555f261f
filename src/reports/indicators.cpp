/*
 * Builds the cost indicator workbooks: a group sheet with a block of rows per pasture and one for
 * the group, and pasture sheets with a block per department and one for the pasture. GetMailData
 * is the scheduled path and saves its file itself; DownloadDataJT and DownloadDataMC check their
 * input first and return a file the caller still has to publish. All three go through writeHeader
 * and writeBlock, which place cells by a Layout. A failed block query leaves bare item names or
 * zeros, and the build goes on.
 */
#include "reports/indicators.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <optional>
#include <string_view>

#include "config/settings.h"
#include "db/handles.h"
#include "db/rows.h"
#include "log/log.h"
#include "reports/named_sql.h"
#include "reports/paths.h"

namespace eq::reports {
namespace {

// Twelve months of the seven kMonthColumns: 12 * 7 = 84 cells.
constexpr int kMonthCells = 84;
// One row for each entry of kCostItems; the two must change together, or blocks would overlap or
// leave gaps.
constexpr int kBlockRows = 8;

// The position in this list is the row within a block, and the text must equal the ftype the
// queries return, character for character.
const std::array<const char*, 8> kCostItems = {
    "维修费（万元）",   "电费（万元）", "燃动费（万元）", "水费（万元）",
    "设备指标（万元）", "电量（度）",   "用水量（吨）",   "柴油用量（L）"};

// Yearly columns written from column B, in order (the first 8 on a pasture sheet).
const std::array<const char*, 12> kYearlyColumns = {
    "ftype", "monthBudget", "monthLimit", "qmonthBudget", "sumPrice", "asave",
    "dac",   "dacY",        "cowNum",     "saleNum",      "cowprice", "milkprice"};
const std::array<const char*, 12> kYearlyHeaders = {"成本项目",
                                                    "预算",
                                                    "内控",
                                                    "迄今内控",
                                                    "迄今实际",
                                                    "实际节约",
                                                    "迄今达成率",
                                                    "年度达成率",
                                                    "迄今饲养头日",
                                                    "迄今产量（公斤）",
                                                    "迄今实际单头牛成本",
                                                    "迄今实际公斤奶成本（元/公斤）"};
const std::array<const char*, 7> kMonthColumns = {
    "monthBudget", "monthLimit", "qmonthBudget", "sumPrice", "asave", "dac", "dacY"};
const std::array<const char*, 7> kMonthHeaders = {"预算",     "内控",       "迄今内控",  "迄今实际",
                                                  "实际节约", "迄今达成率", "月度达成率"};

const char* const kPastureSql =
    "select id,name from pasture where isdel = 0 AND id <> 18 order by sort";
// Both placeholders take the pasture's id: departments of that pasture, except one whose own id
// equals it.
const char* const kDepartmentSql =
    "select id,name from department where pastureId=?  and isDel = 0 AND enable =1 and id <> ?";

// Column plan of one kind of sheet. Column A holds the label and the yearly values start at B, so
// firstMonthColumn must be 2 + yearlyValues: 2 + 12 = 14 (N), 2 + 8 = 10 (J).
struct Layout final {
    int firstMonthColumn;  // N on the group sheet, J on a pasture sheet
    std::size_t yearlyValues;
    const char* firstHeader;
    int centredRows;
};
const Layout kGroup{14, 12, "牧场", 154};
const Layout kPasture{10, 8, "部门", 300};

using Values = std::map<std::string, db::Value, std::less<>>;

struct BlockSql final {
    const char* yearly;
    const char* monthly;
};
const BlockSql kPastureBlock{"getMailReportMY", "getMailReportMM"};
const BlockSql kGroupBlock{"getMailReportJY", "getMailReportJM"};
const BlockSql kDepartmentBlock{"getMailReportBY", "getMailReportBM"};

int itemIndex(const std::string& ftype) {
    for (std::size_t k = 0; k < kCostItems.size(); ++k) {
        if (ftype == kCostItems[k]) return static_cast<int>(k);
    }
    return -1;
}

// A failed query prints its error and counts as no rows.
std::vector<db::TextRow> runBlockQuery(db::Executor& db, const std::optional<NamedSql>& entry,
                                       const Values& values) {
    // A query name with no entry is passed over without a message. Binding stands inside the try,
    // so a parameter error also counts as no rows.
    if (!entry) return {};
    try {
        return db::MapStrList(db, entry->sql, bindByName(paramNames(entry->params), values));
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        return {};
    }
}

// A whole number of a text row's value ("3"); nullopt for anything else.
std::optional<int> wholeNumber(const std::string& text) {
    // Nine characters at most keep the int from overflowing; a longer text is refused even if it
    // is mostly zeros.
    if (text.empty() || text.size() > 9) return std::nullopt;
    std::size_t i = text[0] == '-' || text[0] == '+' ? 1 : 0;
    if (i == text.size()) return std::nullopt;
    int v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        v = v * 10 + (text[i] - '0');
    }
    return text[0] == '-' ? -v : v;
}

void writeRow(Sheet& sheet, int column, int row, const std::vector<RowValue>& values) {
    const std::string err = SetSheetRow(sheet, cellName(column, row), values);
    if (!err.empty()) std::cerr << err << std::endl;
}

// Fills one block of eight rows from row r: the label in column A, the yearly values from column
// B, the 84 month cells from firstMonthColumn. Rows are placed by cost item, not by the order the
// queries return, so a missing item leaves its row in place. departmentBlock decides what a
// monthly row without a num column means.
void writeBlock(db::Executor& db, Sheet& sheet, const Layout& layout, int r,
                const std::string& label, const BlockSql& names, const Values& values,
                bool departmentBlock) {
    const auto yearlySql = lookupNamedSql(db, names.yearly);
    const auto monthlySql = lookupNamedSql(db, names.monthly);

    writeRow(sheet, 1, r, {RowValue(label)});
    // With r = 3 this merges A3:A10, and the next block starts at row 11.
    sheet.merge(Range{r, 1, r + kBlockRows - 1, 1});

    // Keyed by cost item; when an item comes twice, the later row wins.
    std::map<std::string, db::TextRow> yearly;
    for (auto& row : runBlockQuery(db, yearlySql, values)) {
        std::string ftype = db::textOf(row, "ftype");
        yearly[ftype] = std::move(row);
    }
    for (std::size_t k = 0; k < kCostItems.size(); ++k) {
        const auto it = yearly.find(kCostItems[k]);
        std::vector<RowValue> cells;
        if (it == yearly.end()) {
            cells.emplace_back(std::string(kCostItems[k]));
        } else {
            for (std::size_t c = 0; c < layout.yearlyValues; ++c) {
                cells.emplace_back(db::textOf(it->second, kYearlyColumns[c]));
            }
        }
        writeRow(sheet, 2, r + static_cast<int>(k), cells);
    }

    // Months start as numeric zeros, so a month without a row shows 0 and not a blank.
    std::vector<std::vector<RowValue>> months(
        kCostItems.size(), std::vector<RowValue>(kMonthCells, RowValue(std::int64_t{0})));
    for (const auto& row : runBlockQuery(db, monthlySql, values)) {
        std::optional<int> m;
        // Without a num column a department row counts as January; a row of another block is
        // dropped below because m stays empty.
        if (row.find("num") == row.end()) {
            if (departmentBlock) m = 1;
        } else {
            m = wholeNumber(db::textOf(row, "num"));
        }
        const int k = itemIndex(db::textOf(row, "ftype"));
        // Rows with no usable month or an unlisted cost item are skipped; this also keeps the
        // index below within the 84 cells.
        if (!m || *m < 1 || *m > 12 || k < 0) continue;
        for (std::size_t c = 0; c < kMonthColumns.size(); ++c) {
            // Seven cells a month: March sumPrice is 7 * 2 + 3 = 17, which on the group sheet
            // lands in column 14 + 17 = 31 (AE).
            months[static_cast<std::size_t>(k)][static_cast<std::size_t>(7 * (*m - 1)) + c] =
                db::textOf(row, kMonthColumns[c]);
        }
    }
    for (std::size_t k = 0; k < kCostItems.size(); ++k) {
        writeRow(sheet, layout.firstMonthColumn, r + static_cast<int>(k), months[k]);
    }
}

// Writes the two header rows: year and month titles in row 1, column titles in row 2. Data blocks
// start at row 3.
void writeHeader(Sheet& sheet, const Layout& layout, int yearLabel) {
    std::vector<RowValue> row1;
    for (int m = 1; m <= 12; ++m) {
        row1.emplace_back(std::to_string(m) + "月");
        // Six empty cells follow each title so that the next one falls on the first column of its
        // own seven, which the merge below joins.
        for (int i = 0; i < 6; ++i) row1.emplace_back(std::monostate{});
    }
    writeRow(sheet, layout.firstMonthColumn, 1, row1);
    writeRow(sheet, 1, 1, {RowValue(std::string("时间"))});
    sheet.merge(Range{1, 2, 1, layout.firstMonthColumn - 1});
    for (int m = 0; m < 12; ++m) {
        const int first = layout.firstMonthColumn + 7 * m;
        sheet.merge(Range{1, first, 1, first + 6});
    }
    // B1 is the top left cell of the range merged above (B1:M1 or B1:I1), so the year shows across
    // the yearly columns.
    writeRow(sheet, 2, 1, {RowValue(std::to_string(yearLabel) + "年")});

    std::vector<RowValue> row2{RowValue(std::string(layout.firstHeader))};
    for (std::size_t c = 0; c < layout.yearlyValues; ++c) {
        row2.emplace_back(std::string(kYearlyHeaders[c]));
    }
    writeRow(sheet, 1, 2, row2);
    std::vector<RowValue> monthHeaders;
    for (int m = 0; m < 12; ++m) {
        for (const char* h : kMonthHeaders) monthHeaders.emplace_back(std::string(h));
    }
    writeRow(sheet, layout.firstMonthColumn, 2, monthHeaders);
}

// The rows of a fixed list query; on failure "err sql <error>" and no rows.
std::vector<db::TextRow> listRows(db::Executor& db, const char* sql, const db::Args& args) {
    try {
        return db::MapStrList(db, sql, args);
    } catch (const std::exception& e) {
        std::cerr << "err sql " << e.what() << std::endl;
        return {};
    }
}

// A pasture block on the group sheet.
void GetMailDataByPasture(db::Executor& db, Sheet& sheet, const std::string& pastureName,
                          const std::string& date, const std::string& pastureId, int b) {
    writeBlock(db, sheet, kGroup, b, pastureName, kPastureBlock,
               {{"month", db::Value(date)}, {"pastureId", db::Value(pastureId)}}, false);
}

// A department block on a pasture sheet.
void GetMailDataByDept(db::Executor& db, Sheet& sheet, const std::string& deptName,
                       const std::string& date, const std::string& deptId,
                       const std::string& pastureId, int b) {
    writeBlock(db, sheet, kPasture, b, deptName, kDepartmentBlock,
               {{"month", db::Value(date)},
                {"pastureId", db::Value(pastureId)},
                {"departmentId", db::Value(deptId)}},
               true);
}

// The pasture sheet of one pasture: a block per department, then the pasture total block.
void GetPastureDeptData(db::Executor& db, Sheet& sheet, const std::string& pastureName,
                        const std::string& pastureId, const std::string& date, int yearLabel) {
    writeHeader(sheet, kPasture, yearLabel);
    int r = 3;
    for (const auto& dept :
         listRows(db, kDepartmentSql, {db::Value(pastureId), db::Value(pastureId)})) {
        const std::string& name = db::textOf(dept, "name");
        GetMailDataByDept(db, sheet, name, date, db::textOf(dept, "id"), pastureId, r);
        std::cerr << name << std::endl;
        r += kBlockRows;
    }
    // r stands just after the last department block, or at row 3 when the pasture has none. The
    // pasture's own queries are used here with the narrower pasture layout.
    writeBlock(db, sheet, kPasture, r, pastureName, kPastureBlock,
               {{"month", db::Value(date)}, {"pastureId", db::Value(pastureId)}}, false);
    sheet.centre(Range{1, 1, kPasture.centredRows, 97});
}

// The group sheet: header, a block per pasture, the group block. With `mailWorkbook` each
// pasture also gets its own sheet.
void fillGroupSheet(db::Executor& db, Workbook& wb, Sheet& group, const std::string& date,
                    int yearLabel, bool mailWorkbook) {
    writeHeader(group, kGroup, yearLabel);
    int r = 3;
    for (const auto& pasture : listRows(db, kPastureSql, {})) {
        const std::string& name = db::textOf(pasture, "name");
        const std::string& id = db::textOf(pasture, "id");
        GetMailDataByPasture(db, group, name, date, id, r);
        if (mailWorkbook) {
            // addSheet gives null for a name it cannot use; the pasture then keeps its block on
            // the group sheet and lacks a sheet of its own.
            if (Sheet* sheet = wb.addSheet(name)) {
                GetPastureDeptData(db, *sheet, name, id, date, yearLabel);
            } else {
                std::cerr << "no sheet for the pasture " << id << ": its name leaves no sheet name"
                          << std::endl;
            }
        }
        std::cerr << name << std::endl;
        r += kBlockRows;
    }
    writeBlock(db, group, kGroup, r, "集团", kGroupBlock, {{"month", db::Value(date)}}, false);
    group.centre(Range{1, 1, kGroup.centredRows, 97});
}

// The result, not `error`, tells success: a failed folder check leaves its text in `error` even
// when the save then works.
std::optional<SavedFile> saveDownload(const Workbook& wb, const std::string& folder,
                                      const std::string& target, std::string& error) {
    error = PathCheck(folder);
    if (!error.empty()) std::cerr << "PathCheck err " << error << std::endl;
    try {
        return writeXlsx(wb, target);
    } catch (const SaveError& e) {
        std::cerr << e.what() << std::endl;
        error = e.what();
        return std::nullopt;
    }
}

bool holdsSeparator(const std::string& s) {
    // The length 3 keeps the NUL character in the set; without it the string would end at the
    // backslash.
    return s.find_first_of(std::string("/\\\0", 3)) != std::string::npos;
}

}  // namespace

ReportEnv defaultEnv() {
    return ReportEnv{db::dbs(), config::settings().CurrentPath, reportNow()};
}

std::string mailWorkbookPath(const std::string& basePath, const std::string& date) {
    return basePath + "uploads/mailreport/" + date + "集团设备指标.xlsx";
}

namespace {

// YYYY<s>M<s>D with one separator s of `separators` (month and day of one or two digits), or,
// when `compact`, exactly YYYYMMDD: the calendar date as YYYY-MM-DD; nullopt for any other text
// and for days that do not exist.
std::optional<std::string> calendarDate(const std::string& date, std::string_view separators,
                                        bool compact) {
    // Digits of one field: `min` to `max` of them, read into `out`.
    std::size_t at = 0;
    // Takes digits up to max, moves `at` past them and fails when there were fewer than min, so
    // the next step goes on where this one stopped.
    const auto field = [&](std::size_t min, std::size_t max, unsigned& out) {
        std::size_t n = 0;
        out = 0;
        while (at < date.size() && n < max && date[at] >= '0' && date[at] <= '9') {
            out = out * 10 + static_cast<unsigned>(date[at++] - '0');
            ++n;
        }
        return n >= min;
    };
    unsigned y = 0, m = 0, d = 0;
    bool read = false;
    // By the fifth character, so that 2025-1-1 (eight characters too) is no YYYYMMDD.
    if (date.size() > 4 && separators.find(date[4]) != std::string_view::npos) {
        // The first separator fixes the second, so "2025-1/1" is refused.
        const char sep = date[4];
        const auto separator = [&] { return at < date.size() && date[at++] == sep; };
        read = field(4, 4, y) && separator() && field(1, 2, m) && separator() && field(1, 2, d);
    } else if (compact && date.size() == 8) {
        read = field(4, 4, y) && field(2, 2, m) && field(2, 2, d);
    }
    // Characters left over refuse the text: "2025-01-011" reads day 01 and stops before the last
    // 1.
    if (!read || at != date.size() || y == 0) return std::nullopt;
    const std::chrono::year_month_day ymd{std::chrono::year(static_cast<int>(y)),
                                          std::chrono::month(m), std::chrono::day(d)};
    if (!ymd.ok()) return std::nullopt;
    char out[32];
    // Zero padding gives texts of one length that sort as dates: 2025-1-5 becomes 2025-01-05.
    std::snprintf(out, sizeof out, "%04u-%02u-%02u", y, m, d);
    return std::string(out);
}

}  // namespace

// Accepts the dashed form alone, with or without padding. Slashed or compact dates have to go
// through downloadDate first.
bool refusedDate(const std::string& date) {
    return !calendarDate(date, "-", false);
}

std::optional<std::string> downloadDate(const std::string& date) {
    return calendarDate(date, "-/", true);
}

// The name becomes both a sheet title and part of a file name, so it may hold no path separator or
// NUL and must leave something once cleaned for a sheet.
bool refusedPastureName(const std::string& name) {
    return holdsSeparator(name) || Workbook::cleanSheetName(name).empty();
}

// Needs a date that refusedDate accepts, as std::stoi throws on text that does not start with a
// number. The comparison is of text and relies on zero padding. When t is 2025-01-01, the date
// 2025-01-01 gives 2024 and 2025-01-02 gives 2025.
int downloadYearLabel(const std::string& date, TimePoint now) {
    const int y0 = std::stoi(date.substr(0, 4));
    const std::string t = std::to_string(yearBefore24h(now)) + "-01-01";
    return date <= t ? y0 - 1 : y0;
}

void writeGroupHeader(Sheet& sheet, int yearLabel) {
    writeHeader(sheet, kGroup, yearLabel);
}

void writePastureHeader(Sheet& sheet, int yearLabel) {
    writeHeader(sheet, kPasture, yearLabel);
}

// Runs as a scheduled job, so exceptions are caught and logged here instead of reaching the
// scheduler. One value of today serves both the queries and the file name, so the two agree even
// when the run passes midnight.
void GetMailData(const ReportEnv& env) {
    try {
        const std::string today = localDate(env.now);
        Workbook wb;
        Sheet& group = *wb.sheets().front();
        wb.renameSheet(group, "集团设备指标");
        fillGroupSheet(env.db, wb, group, today, yearBefore24h(env.now), true);

        const std::string err = PathCheck(env.basePath + "uploads/mailreport");
        if (!err.empty()) std::cerr << "PathCheck err " << err << std::endl;
        try {
            saveXlsx(wb, mailWorkbookPath(env.basePath, today));
        } catch (const SaveError& e) {
            std::cerr << e.what() << std::endl;
        }
    } catch (const std::exception& e) {
        EQ_ERROR("GetMailData pnic err", e.what());
    } catch (...) {
        EQ_ERROR("GetMailData pnic err", "unknown fault");
    }
}

std::optional<SavedFile> DownloadDataJT(const ReportEnv& env, const std::string& date,
                                        std::string& error) {
    // Must come before downloadYearLabel, which reads the year out of the date, and before the
    // date enters a file name.
    if (refusedDate(date)) {
        error = "the date is refused";
        return std::nullopt;
    }
    Workbook wb;
    Sheet& group = *wb.sheets().front();
    wb.renameSheet(group, "集团设备指标");
    fillGroupSheet(env.db, wb, group, date, downloadYearLabel(date, env.now), false);
    const std::string folder = env.basePath + "uploads/Downloadmailreport";
    return saveDownload(wb, folder, folder + "/" + date + "集团设备指标.xlsx", error);
}

std::optional<SavedFile> DownloadDataMC(const ReportEnv& env, const std::string& sheetName,
                                        const std::string& date, const std::string& pastureId,
                                        std::string& error) {
    // Both values end up in the file name, so they are checked before a workbook is built or a
    // query run.
    if (refusedDate(date) || refusedPastureName(sheetName)) {
        error = "the date or the pasture name is refused";
        return std::nullopt;
    }
    Workbook wb;
    Sheet& sheet = *wb.sheets().front();
    wb.renameSheet(sheet, sheetName);
    GetPastureDeptData(env.db, sheet, sheetName, pastureId, date, downloadYearLabel(date, env.now));
    const std::string folder = env.basePath + "uploads/Downloadmailreport";
    return saveDownload(wb, folder, folder + "/" + date + sheetName + "设备指标.xlsx", error);
}

}  // namespace eq::reports
