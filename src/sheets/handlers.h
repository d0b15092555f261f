#pragma once
// The sheet endpoints (POST). Registered by the route table:
//   /authdata/GetUpkeepPlan: the maintenance-plan calendar of a page of equipment
//   /authdata/ImportExcel, /data/ImportExcel: rows of an uploaded .xlsx sheet into a named SQL
#include <cstdint>

#include "http/context.h"

namespace eq::sheets {

void GetUpkeepPlan(http::Context& c);
void ImportExcel(http::Context& c);
// ImportExcel's answer to a body over its limit, given from the request's head.
void ImportExcelTooLarge(http::Context& c);
// ImportExcel's answer when the decode queue has no room for it.
void ImportExcelBusy(http::Context& c);
// The largest workbook ImportExcel takes: UploadMaxSize of section server, 20 MiB when unset.
std::int64_t importMaxSize();

}  // namespace eq::sheets
