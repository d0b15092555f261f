#pragma once
// Named SQL rows that the report writers read straight from `apisql` (not through the
// catalogue cache, so an edited row takes effect at its next use), bound by parameter name.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/result.h"
#include "db/row.h"

namespace eq::reports {

struct NamedSql final {
    std::string sql;
    std::string params;  // comma-separated parameter names
};

// The enabled row of that name; nullopt when the lookup fails or finds none.
std::optional<NamedSql> lookupNamedSql(db::Executor& db, std::string_view name);

// The names of a parameter list, split at "," and trimmed; an empty list names nothing.
std::vector<std::string> paramNames(std::string_view params);

// The arguments for the names, in order; a name without a value binds NULL.
db::Args bindByName(const std::vector<std::string>& names,
                    const std::map<std::string, db::Value, std::less<>>& values);

}  // namespace eq::reports
