#pragma once
// Which tables UpdateDataRelation may write.
#include <optional>
#include <string>
#include <vector>

namespace eq::data {

// The refusal text for a relation update of `table`, or nullopt when it may be written.
// `allowed` is the RelationTables setting: when not empty, only those tables (exact names).
// The named-SQL catalogue and the account table are refused in any case and letter case: a
// row written there would be a statement anyone could run, or a login.
std::optional<std::string> relationTableRefusal(const std::string& table,
                                                const std::vector<std::string>& allowed);

}  // namespace eq::data
