/*
 * Builds a tree depth first, with one query for each expanded row. level runs the query and passes
 * its rows to expand, which writes the row's id into the parameter map and calls level for the
 * children. The map belongs to the caller and is changed in place. A broken limit or a cycle
 * throws Abort, which buildTree turns into a failure without rows.
 */
#include "data/tree.h"

#include <algorithm>

#include "data/binding.h"

namespace eq::data {
namespace {

struct Abort final {
    std::string reason;
};

class Builder final {
public:
    Builder(const TreeSpec& spec, json::Json& map, const TreeLevelQuery& query)
        : spec_(spec), map_(map), query_(query), items_(splitParams(spec.paramList)) {}

    // Rows of one level, or its query's error; throws Abort when the tree cannot be built.
    TreeLevel level(std::int64_t depth) {
        // The top level is depth 1, and a limit below 1 counts as 1, so the top query always runs.
        if (depth > std::max<std::int64_t>(spec_.maxDepth, 1)) throw Abort{kTreeTooDeep};
        TreeLevel lv = query_(arguments());
        if (lv.error) return lv;
        for (json::Json& row : lv.rows) expand(row, depth);
        return lv;
    }

private:
    std::vector<json::Json> arguments() const {
        std::vector<json::Json> args;
        if (spec_.positional) {
            if (auto p = map_.find("params"); p != map_.end() && p->is_array()) {
                for (const auto& v : *p) args.push_back(v);
            }
            return args;
        }
        // Read anew for each query, so the id expand has just stored is picked up; a name the map
        // lacks is passed as null.
        for (const std::string& item : items_) {
            auto it = map_.find(item);
            args.push_back(it == map_.end() ? json::Json() : *it);
        }
        return args;
    }

    void expand(json::Json& row, std::int64_t depth) {
        if (!row.is_object()) return;
        if (auto hc = row.find("haschildren"); hc != row.end()) {
            if (!hc->is_number_integer()) throw Abort{kTreeBadHasChildren};
            // Such a row is a leaf and gets no children member; a row without haschildren is
            // expanded.
            if (hc->get<std::int64_t>() <= 0) return;
        }
        std::optional<std::string> pathKey;
        if (auto id = row.find(spec_.idname); id != row.end() && !id->is_null()) {
            pathKey = valueAsText(*id);
            // Only ancestors are compared, so one id may occur in two branches; under 1 and 4, a
            // row with id 1 is a cycle.
            if (std::find(path_.begin(), path_.end(), *pathKey) != path_.end()) {
                throw Abort{kTreeCycle};
            }
            if (spec_.positional) {
                json::Json& params = map_["params"];
                if (!params.is_array() || params.empty()) throw Abort{kTreeNoParams};
                // The last parameter carries the parent id: ["A", 3] becomes ["A", 7] for row 7.
                // Nothing is restored afterwards, as the next sibling with an id overwrites it
                // before its own query.
                params.back() = *id;
            } else {
                map_[spec_.idname] = *id;
            }
        }
        // With a limit of 2, the third expanded row ends the build; leaves are not counted.
        if (++expanded_ > std::max<std::int64_t>(spec_.maxNodes, 1)) throw Abort{kTreeTooLarge};
        if (pathKey) path_.push_back(*pathKey);
        TreeLevel children = level(depth + 1);
        if (pathKey) path_.pop_back();
        if (children.error) {
            // null marks a failed child query, while an empty array means there were no children;
            // the siblings go on.
            row["children"] = nullptr;
        } else {
            json::Json list = json::Json::array();
            for (auto& c : children.rows) list.push_back(std::move(c));
            row["children"] = std::move(list);
        }
    }

    const TreeSpec& spec_;
    json::Json& map_;
    const TreeLevelQuery& query_;
    std::vector<std::string> items_;
    std::vector<std::string> path_;  // ids of the rows being expanded, outermost first
    std::int64_t expanded_ = 0;      // rows expanded so far, in the whole tree
};

}  // namespace

TreeResult buildTree(const TreeSpec& spec, json::Json& paramMap, const TreeLevelQuery& query) {
    TreeResult result;
    if (!paramMap.is_object()) paramMap = json::Json::object();
    Builder builder(spec, paramMap, query);
    try {
        TreeLevel top = builder.level(1);
        if (top.error) {
            result.failure = *top.error;
            return result;
        }
        for (auto& r : top.rows) result.rows.push_back(std::move(r));
    } catch (const Abort& a) {
        result.failure = a.reason;
        result.rows = json::Json::array();
    }
    return result;
}

}  // namespace eq::data
