#pragma once
// Small query helpers that most areas read data with. All throw eq::db::Error on failure
// (after the console line that names the failing step).
#include <optional>
#include <string_view>
#include <vector>

#include "db/result.h"
#include "db/row.h"
#include "db/transaction.h"

namespace eq::db {

// All rows as text rows, on the pool or inside a transaction.
std::vector<TextRow> MapStrList(Executor& on, std::string_view sql, const Args& args = {});
inline std::vector<TextRow> MapStrListTx(Transaction& tx, std::string_view sql,
                                         const Args& args = {}) {
    return MapStrList(tx, sql, args);
}
// The result that MapStrList makes its rows of (same failure line): only its text and
// integer values are converted.
ResultSet MapStrListResult(Executor& on, std::string_view sql, const Args& args = {});
// MapStrList's rows handed to the sink as they are fetched (same failure line).
void MapStrListEach(Executor& on, std::string_view sql, const Args& args, RowSink& sink);
// MapStrList as the JSON array of its rows (same failure line), without the maps.
json::Json MapStrListJson(Executor& on, std::string_view sql, const Args& args = {});
// The first row as a text row; an empty map when there is none.
TextRow MapStr(Executor& on, std::string_view sql, const Args& args = {});
// The raw values of the first row, nullopt when there is none. On failure prints "s1 <error>"
// on standard output and throws.
std::optional<std::vector<Value>> BasicList(Executor& on, std::string_view sql,
                                            const Args& args = {});
// BasicList of a COUNT-like query: the first column as an integer (0 without a row).
std::int64_t BasicCount(Executor& on, std::string_view sql, const Args& args = {});

// All rows as typed rows.
std::vector<TypedRow> QueryTyped(Executor& on, std::string_view sql, const Args& args = {});

}  // namespace eq::db
