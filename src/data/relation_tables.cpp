#include "data/relation_tables.h"

#include <algorithm>
#include <cctype>

namespace eq::data {
namespace {

bool equalsIgnoringCase(const std::string& a, const char* b) {
    const std::string_view bv(b);
    return a.size() == bv.size() && std::equal(a.begin(), a.end(), bv.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

std::optional<std::string> relationTableRefusal(const std::string& table,
                                                const std::vector<std::string>& allowed) {
    // Table names may or may not fold case on the server (lower_case_table_names), so every
    // spelling of these two is refused.
    for (const char* guarded : {"apisql", "user"}) {
        if (equalsIgnoringCase(table, guarded)) return "表 " + table + " 不允许修改";
    }
    if (!allowed.empty() && std::find(allowed.begin(), allowed.end(), table) == allowed.end()) {
        return "表 " + table + " 不在 RelationTables 之列";
    }
    return std::nullopt;
}

}  // namespace eq::data
