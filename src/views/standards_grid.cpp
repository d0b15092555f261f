/*
 * Builds the two standards grids and looks up departments of pastures. A grid takes two reads with
 * the same filter: a paged, grouped query that decides the rows and their order, and an unpaged
 * one whose records fill the pasture columns. The pasture list is read once per grid and numbers
 * both labels and cells, so m1 in a row belongs to the label with property m1. Total and paging
 * figures are added last, and the grid handlers turn a failed cell query into an error answer.
 */
#include "views/standards_grid.h"

#include <cstdio>
#include <limits>

#include "data/binding.h"
#include "db/error.h"
#include "db/handles.h"
#include "db/paging.h"
#include "db/rows.h"
#include "http/envelope.h"
#include "log/log.h"
#include "views/chart_axes.h"
#include "views/report_rows.h"

namespace eq::views {

namespace {

// Each filter value is bound twice: once to compare and once to test for the empty text, which
// switches that filter off. The grouping leaves one row per department and class.
constexpr const char* kEquipmentPage =
    "select eqS.id,eqS.deapartmentName deptName,eqS.`use`,eqc.typeName,p.`name`,p.id pastureId,"
    "eqS.eqClassId from equipment_standard eqS left join pasture p on p.id= eqS.pastureId  left "
    "join eqclass eqc on eqc.id=eqS.eqClassId where (eqS.deapartmentName =? or ?='') and "
    "(eqS.eqClassId = ? or ?='') group by deptName,eqS.eqClassId order by eqS.id desc";
// Same filter and argument order as the page query, but without grouping or limit, so a page row
// finds its values for all pastures here.
constexpr const char* kEquipmentCells =
    "select eqS.deapartmentName deptName, eqS.id eqSId,eqS.equipmentNumber,p.`name`,p.id "
    "pastureId,eqS.eqClassId from equipment_standard eqS left join pasture p on p.id= "
    "eqS.pastureId  left join eqclass eqc on eqc.id=eqS.eqClassId where (eqS.deapartmentName =? "
    "or ?='') and (eqS.eqClassId = ? or ?='') ";
constexpr const char* kPartPage =
    "select p_c.partName,p.`name`,p_s.pastureId,p_s.partClassId2 from part_standard p_s left "
    "join part_class p_c on p_c.id= p_s.partClassId2  left join pasture p on p.id = "
    "p_s.pastureId where p_s.partClassId2 = ? or ?=''  GROUP BY p_s.partClassId2  ORDER BY "
    "p_s.id DESC";
// partClassId2 has to stay in the select list, since partGrid matches cells to page rows by it.
constexpr const char* kPartCells =
    "select  p_s.standardMoney,p_s.partClassId2,p_s.pastureId,p.`name` from part_standard p_s "
    "left join pasture p on p.id=p_s.pastureId  where p_s.partClassId2 = ? or ?=''";
// Grouped by name, so each pasture name gives one column, and the grids match cells to columns by
// that name.
constexpr const char* kPastureColumns = "select p.`name`,p.id from pasture p group by p.`name`";
constexpr const char* kDepartment =
    "select * from department where pastureId=? and name=? and enable=1 and isDel=0 and "
    "isPasture=0";

struct PastureColumn final {
    std::string name;
    std::string id;
};

// A failed read gives no columns, and the grid then has rows without pasture cells.
std::vector<PastureColumn> pastureColumns() {
    std::vector<PastureColumn> out;
    for (const db::TextRow& row : fixedRows(kPastureColumns))
        out.push_back({db::textOf(row, "name"), db::textOf(row, "id")});
    return out;
}

json::Json columnLabels(const std::vector<PastureColumn>& columns) {
    json::Json out = json::Json::array();
    for (std::size_t j = 0; j < columns.size(); ++j) {
        // The index counts from 0 and the property from 1: the first pasture gets m1, the same key
        // that emptyCells and the grid loops write.
        out.push_back(json::Json{{"id", columns[j].id},
                                 {"label", columns[j].name},
                                 {"property", "m" + std::to_string(j + 1)}});
    }
    return out;
}

db::Args textArgs(std::initializer_list<std::string> texts) {
    db::Args out;
    for (const std::string& t : texts) out.emplace_back(t);
    return out;
}

// args fill the placeholders of sql; the paging numbers are written into the text by pagingClause
// and take no placeholder.
Rows pageRows(const std::string& sql, std::int64_t offset, std::int64_t pageSize,
              const db::Args& args) {
    try {
        return db::MapStrList(db::dbs(), sql + pagingClause(offset, pageSize), args);
    } catch (const db::Error&) {
        return {};
    }
}

// The number of grid rows matching the filter: counted only for pages of more than one row;
// otherwise, or when the count fails or gives 0, the page's own rows.
std::int64_t gridTotal(const std::string& pageSql, std::int64_t pageSize, const db::Args& args,
                       std::size_t pageRows, const char* failureLine) {
    std::int64_t count = 0;
    if (pageSize > 1) {
        try {
            // The page query goes in without its limit, so the count covers all pages. As a
            // derived table it needs distinct column names.
            count = db::BasicCount(db::dbs(), "SELECT COUNT(*) as count FROM (" + pageSql + ") a",
                                   args);
        } catch (const db::Error& e) {
            // A null failureLine keeps the failure silent, as the part grid asks for.
            if (failureLine) console::line(std::string(failureLine) + e.what());
        }
    }
    return count == 0 ? static_cast<std::int64_t>(pageRows) : count;
}

// The 0-based page of a grid's page number (counted from 1). Its row offset, (offset − 1) × n,
// 0 for the first page and offset − 1 below it, is then that of every other paged read.
std::int64_t gridPage(std::int64_t offset) {
    // The smallest value stays as it is, since subtracting 1 from it would overflow.
    return offset == std::numeric_limits<std::int64_t>::min() ? offset : offset - 1;
}

json::Json gridAnswer(json::Json labels, json::Json rows, std::int64_t total, std::int64_t offset,
                      std::int64_t pageSize) {
    // list holds exactly two items, the column labels and then the rows, and a reader has to rely
    // on that order.
    json::Json grid = {{"list", json::Json::array({std::move(labels), std::move(rows)})},
                       {"total", total},
                       {"code", 0},
                       {"message", "ok"}};
    // The page figures need a positive page size to divide by; otherwise both members are left
    // out, while pageSize is still sent.
    if (pageSize > 0) {
        grid["pages"] = db::ceilDiv(total, pageSize);
        grid["pageNum"] = db::pageNumber(gridPage(offset), pageSize);
    }
    grid["pageSize"] = pageSize;
    return sortedKeys(grid);
}

// Every column starts as an empty text, so a pasture without a standard still has its key. With 2
// columns the row holds m1 and m2, both empty.
json::Json emptyCells(std::size_t columns) {
    json::Json row = json::Json::object();
    for (std::size_t j = 1; j <= columns; ++j) row["m" + std::to_string(j)] = "";
    return row;
}

}  // namespace

std::int64_t gridRowOffset(std::int64_t offset, std::int64_t pageSize) {
    return db::rowOffset(gridPage(offset), pageSize);
}

std::string pagingClause(std::int64_t offset, std::int64_t pageSize) {
    // Two 64-bit numbers take at most 20 characters each and the fixed text 16, so with the
    // terminator 57 bytes is the most this needs.
    char buf[96];
    // The size goes first and the row offset second: page 3 with 10 rows a page gives a limit of
    // 10 and an offset of 20.
    std::snprintf(buf, sizeof buf, " limit %lld  offset %lld", static_cast<long long>(pageSize),
                  static_cast<long long>(gridRowOffset(offset, pageSize)));
    return buf;
}

// The grid's cells; a failing query is printed and passed on to the handler's answer.
Rows cellRows(const char* sql, const db::Args& args) {
    try {
        return db::MapStrList(db::dbs(), sql, args);
    } catch (const db::Error& e) {
        console::stdoutLine("", e.what());
        throw;
    }
}

// A grid row is identified by department plus class, the same pair the page query groups by. Where
// several cells of a row have the same pasture name, the last one read wins.
json::Json equipmentGrid(const std::string& deptName, const std::string& eqClassId,
                         std::int64_t offset, std::int64_t pageSize) {
    const std::vector<PastureColumn> columns = pastureColumns();
    const db::Args args = textArgs({deptName, deptName, eqClassId, eqClassId});
    const Rows page = pageRows(kEquipmentPage, offset, pageSize, args);
    const Rows cells = cellRows(kEquipmentCells, args);

    json::Json rows = json::Json::array();
    for (const db::TextRow& p : page) {
        json::Json row = emptyCells(columns.size());
        for (const char* key : {"deptName", "use", "typeName", "eqClassId"})
            row[key] = db::textOf(p, key);
        for (const db::TextRow& cell : cells) {
            const bool sameRow = db::textOf(cell, "deptName") == db::textOf(p, "deptName") &&
                                 db::textOf(cell, "eqClassId") == db::textOf(p, "eqClassId");
            for (std::size_t j = 0; j < columns.size(); ++j) {
                const std::string n = std::to_string(j + 1);
                row["pastureId" + n] = columns[j].id;
                // With pastures A and B, a cell of this row named B with equipmentNumber 5 sets m2
                // to 5 and leaves m1 empty. The pasture ids above are written whichever row the
                // cell belongs to.
                if (sameRow && db::textOf(cell, "name") == columns[j].name)
                    row["m" + n] = db::textOf(cell, "equipmentNumber");
            }
        }
        rows.push_back(std::move(row));
    }
    const std::int64_t total =
        gridTotal(kEquipmentPage, pageSize, args, page.size(), "Equipment query error: ");
    return gridAnswer(columnLabels(columns), std::move(rows), total, offset, pageSize);
}

// Works as equipmentGrid does, with the part class alone identifying a row and standardMoney as
// the cell value.
json::Json partGrid(const std::string& partClassId, std::int64_t offset, std::int64_t pageSize) {
    const std::vector<PastureColumn> columns = pastureColumns();
    const db::Args args = textArgs({partClassId, partClassId});
    const Rows page = pageRows(kPartPage, offset, pageSize, args);
    const Rows cells = cellRows(kPartCells, args);

    json::Json rows = json::Json::array();
    for (const db::TextRow& p : page) {
        json::Json row = emptyCells(columns.size());
        row["partClassId"] = db::textOf(p, "partClassId2");
        row["partName"] = db::textOf(p, "partName");
        for (const db::TextRow& cell : cells) {
            const bool sameClass =
                db::textOf(cell, "partClassId2") == db::textOf(p, "partClassId2");
            for (std::size_t j = 0; j < columns.size(); ++j) {
                const std::string n = std::to_string(j + 1);
                row["pastureId" + n] = columns[j].id;
                if (sameClass && db::textOf(cell, "name") == columns[j].name)
                    row["m" + n] = db::textOf(cell, "standardMoney");
            }
        }
        rows.push_back(std::move(row));
    }
    const std::int64_t total = gridTotal(kPartPage, pageSize, args, page.size(), nullptr);
    return gridAnswer(columnLabels(columns), std::move(rows), total, offset, pageSize);
}

// Each id gets its own lookup inside its own try, so one failure drops only that id and the loop
// goes on with the next.
json::Json pastureDepartments(const std::string& ids, const std::string& deptName) {
    Texts split = data::splitParams(ids, false);
    if (split.empty()) split.emplace_back();  // an empty text is one empty id
    json::Json out = json::Json::array();
    for (const std::string& id : split) {
        try {
            // Text that is not a whole number is looked up as pasture 0, while the answer still
            // carries the text itself as id.
            const auto found =
                db::BasicList(db::dbs(), kDepartment,
                              {db::Value(static_cast<std::int64_t>(wholeNumber(id).value_or(0))),
                               db::Value(deptName)});
            out.push_back(json::Json{{"enable", found ? 1 : 0}, {"id", id}});
        } catch (const db::Error& e) {
            console::stdoutLine("", e.what());
        }
    }
    return out;
}

void PastureDepartment(http::Context& c) {
    const json::Json body = data::parseObject(c.body());
    const auto p = body.find("param");
    const json::Json param = p != body.end() ? *p : json::Json::object();
    http::Answer{c}.Response(
        200, http::code::SUCCESS,
        pastureDepartments(data::memberText(param, "ids"), data::memberText(param, "deptName")));
}

// offset carries the page number and pagecount the page size. Of the grid's queries only the cell
// query lets a db::Error get this far, since the column, page and count queries handle their own.
// The HTTP status stays 200 and the envelope code tells the failure.
void Equipment(http::Context& c) {
    const json::Json body = data::parseObject(c.body());
    const http::Answer a{c};
    try {
        a.Response(
            200, http::code::SUCCESS,
            equipmentGrid(data::memberText(body, "deptName"), data::memberText(body, "eqClassId"),
                          data::memberInt(body, "offset"), data::memberInt(body, "pagecount")));
    } catch (const db::Error& e) {
        a.Response(200, http::code::ERROR, e.what());
    }
}

// Same error path as Equipment, with the part class as the one filter.
void StandardPart(http::Context& c) {
    const json::Json body = data::parseObject(c.body());
    const http::Answer a{c};
    try {
        a.Response(200, http::code::SUCCESS,
                   partGrid(data::memberText(body, "partClassId"), data::memberInt(body, "offset"),
                            data::memberInt(body, "pagecount")));
    } catch (const db::Error& e) {
        a.Response(200, http::code::ERROR, e.what());
    }
}

}  // namespace eq::views
