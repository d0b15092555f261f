#pragma once
// The Excel import: each data row of one sheet is fed to a named SQL, one query per row, outside
// any transaction. The header row maps columns to parameters by their exact text; the token user
// is the last argument. The SQL answers a row with a column "msg": "success" takes the row, any
// other text is the row's error message.
#include <cstddef>
#include <string>
#include <vector>

#include "json/json.h"

namespace eq::sheets {

// Rows read from a sheet: the header row included, at most this many.
inline constexpr std::size_t kImportMaxRows = 10000;

struct ImportOutcome final {
    json::Json failed = json::Json::array();  // echo objects of the failed rows, in sheet order
    std::int64_t success = 0;
    std::int64_t errCount = 0;
    // {"result", "success", "err_count"}, plus "not_imported" when rows were left out.
    json::Json toJson(std::size_t notImported) const;
};

// The parameter list of the import: the items of `importParams` split at "," (as sent), then
// "jwt_username".
std::vector<std::string> importParamList(const std::string& importParams);

// Runs `sql` once per data row (rows[1...]) on the pool Dbs.
ImportOutcome importRows(const std::string& sql, const std::vector<std::string>& params,
                         const std::vector<std::vector<std::string>>& rows,
                         const std::string& tokenUser);

}  // namespace eq::sheets
