#pragma once
// The equipment-standard and part-standard grids: one row per department and equipment class
// (or per part class), one column per pasture, a page at a time.
#include <cstdint>
#include <string>

#include "http/context.h"
#include "json/json.h"

namespace eq::views {

// " limit <size>  offset <row offset>" for the page number `offset` (from 1) and page size.
std::int64_t gridRowOffset(std::int64_t offset, std::int64_t pageSize);
std::string pagingClause(std::int64_t offset, std::int64_t pageSize);

// The grids as answered in "data". A failing page or count query gives an empty page or the
// page's own row count; a failing standards query throws db::Error.
json::Json equipmentGrid(const std::string& deptName, const std::string& eqClassId,
                         std::int64_t offset, std::int64_t pageSize);
json::Json partGrid(const std::string& partClassId, std::int64_t offset, std::int64_t pageSize);

// For each of the comma-separated pasture ids: {"enable": 1 when the pasture has the active
// department `deptName`, else 0, "id": the id as sent}. Ids whose lookup fails are left out.
json::Json pastureDepartments(const std::string& ids, const std::string& deptName);

// POST /data/PastureDepartment {"param": {"ids", "deptName"}}.
void PastureDepartment(http::Context& c);
// POST /data/Equipment {"deptName", "eqClassId", "offset", "pagecount"}.
void Equipment(http::Context& c);
// POST /data/StandardPart {"partClassId", "offset", "pagecount"}.
void StandardPart(http::Context& c);

}  // namespace eq::views
