#pragma once
// What every report builder shares: reading a report parameter, running the report's named SQL
// with positional arguments (failures read as no rows), and the sorted-key result object.
#include <string>
#include <string_view>
#include <vector>

#include "db/row.h"
#include "json/json.h"

namespace eq::views {

using Rows = std::vector<db::TextRow>;
using Texts = std::vector<std::string>;

// The parameter `key` of `parammaps` as text: a string as it is, any other value as its JSON
// text, absent (or `parammaps` not an object) as "".
std::string param(const json::Json& parammaps, std::string_view key);

// The rows of the named SQL `name` run with `args` in this order (the entry's parameter list is
// not used). A missing entry or a failing lookup or query gives no rows: charts draw their fills
// instead of failing the page.
Rows reportRows(std::string_view name, const Texts& args);
// The rows of one of the service's own queries without arguments (no rows on failure).
Rows fixedRows(std::string_view sql);

// The column `name` of every row, in row order ("" where a row lacks it).
Texts columnOf(const Rows& rows, std::string_view name);

// `text` repeated `times` times.
Texts repeated(const std::string& text, int times);
// Appends every item of `more` to `to`.
void append(Texts& to, const Texts& more);

// A JSON array of texts.
json::Json textList(const Texts& texts);

// A copy of `value` whose objects, at every depth, have their keys in ascending byte order.
json::Json sortedKeys(const json::Json& value);

// {"chart_data": series, "code": 0, "message": "ok"} with sorted keys.
json::Json chartResult(const json::Json& series);
// The members of `fields` beside "code" 0 and "message" "ok", sorted.
json::Json flatResult(const json::Json& fields);

}  // namespace eq::views
