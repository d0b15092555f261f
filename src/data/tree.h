#pragma once
// The tree query: the rows of one named SQL form the top level; each row is expanded by running
// the same SQL again with the row's id as the parent parameter, its result standing under
// "children" of the row.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"

namespace eq::data {

// One level: the rows (objects of column-typed values, NULL columns as null) or the error text.
struct TreeLevel final {
    std::vector<json::Json> rows;
    std::optional<std::string> error;
};
// Runs the SQL with positional arguments (texts, integers, doubles, null).
using TreeLevelQuery = std::function<TreeLevel(const std::vector<json::Json>& args)>;

struct TreeSpec final {
    std::string paramList;  // comma-separated parameter names of the SQL
    std::string idname;     // the column whose value feeds a row's child query
    bool positional = false;
    std::int64_t maxDepth = 32;  // levels, the top level counting as 1
    // Rows expanded (child queries run) in the whole tree. The depth bound and the cycle check
    // see only the current path: a table shaped as a graph where children share parents stays
    // shallow and acyclic and still multiplies into billions of child queries.
    std::int64_t maxNodes = 100000;
};

// The outcome of a tree: the top-level rows, or a failure. `failure` holds the top-level query's
// error, or the reason the tree could not be built (too deep, too many rows expanded, a cycle in
// the data, a haschildren value that is no integer, no positional value to replace by a row's id).
struct TreeResult final {
    json::Json rows = json::Json::array();
    std::optional<std::string> failure;
};

// The parameter map is shared by the whole recursion: each row files its id in it just before
// its child query runs. Keyed form: parameter name -> value; positional form: "params" -> list.
TreeResult buildTree(const TreeSpec& spec, json::Json& paramMap, const TreeLevelQuery& query);

// Failure texts.
inline constexpr const char* kTreeTooDeep = "树形数据层级超过上限";
inline constexpr const char* kTreeTooLarge = "树形数据节点数超过上限";
inline constexpr const char* kTreeCycle = "树形数据存在循环引用";
inline constexpr const char* kTreeBadHasChildren = "haschildren 不是整数";
inline constexpr const char* kTreeNoParams = "params 为空，无法传入上级id";

}  // namespace eq::data
