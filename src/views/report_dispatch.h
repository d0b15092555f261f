#pragma once
// The report endpoint: a report name picks the builder that turns the rows of the named SQL of
// that name into chart series.
#include <optional>
#include <string>

#include "http/context.h"
#include "json/json.h"

namespace eq::views {

// The builder result for `name` (compared exactly), or nullopt for a name no builder serves.
// A builder may itself give null (no chart).
std::optional<json::Json> praseReportform(const std::string& name, const json::Json& parammaps);

// POST /authdata/GetReportform {"name", "parammaps"}: {"code":200,"msg":"ok","data":result}.
void GetReportform(http::Context& c);

}  // namespace eq::views
