#pragma once
// The sheet endpoints (POST). Registered by the route table:
//   /authdata/GetUpkeepPlan: the maintenance-plan calendar of a page of equipment
//   /authdata/ImportExcel, /data/ImportExcel: rows of an uploaded .xlsx sheet into a named SQL
#include "http/context.h"

namespace eq::sheets {

void GetUpkeepPlan(http::Context& c);
void ImportExcel(http::Context& c);

}  // namespace eq::sheets
