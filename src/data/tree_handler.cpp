// GetRecuDataByName: the tree query of /authdata/GetRecuDataByName and /authdata/rolemenus.
#include <algorithm>
#include <exception>

#include "config/settings.h"
#include "data/binding.h"
#include "data/dispatch.h"
#include "data/handlers.h"
#include "data/request.h"
#include "data/tree.h"
#include "db/handles.h"
#include "db/query_forms.h"
#include "http/envelope.h"
#include "http/middleware.h"
#include "log/log.h"

namespace eq::data {
namespace {

using json::Json;

// The depth limit: setting TreeMaxDepth, 32 when unset, never more than 1000 (stack safety).
std::int64_t treeMaxDepth() {
    // A negative setting counts as unset too: 0 and -5 give 32, 200 stays 200 and 5000 is cut to
    // 1000.
    const std::int64_t d = config::settings().server.TreeMaxDepth;
    return d <= 0 ? 32 : std::min<std::int64_t>(d, 1000);
}

// The bound on rows expanded per request: setting TreeMaxNodes, 100,000 when unset.
std::int64_t treeMaxNodes() {
    const std::int64_t n = config::settings().server.TreeMaxNodes;
    return n <= 0 ? 100000 : n;
}

}  // namespace

// Looks the SQL up first, then fills the parameter map from the request, and leaves the walk down
// the levels to buildTree, which calls back into the query lambda for the rows of a level.
void GetRecuDataByName(http::Context& c) {
    const http::Answer a{c};
    const Json body = parseObject(c.body());
    const std::string name = memberText(body, "name");
    TreeSpec spec;
    spec.idname = memberText(body, "idname");
    spec.maxDepth = treeMaxDepth();
    spec.maxNodes = treeMaxNodes();

    std::string sql;
    try {
        const db::SqlEntry entry = db::catalog().GetSqlByNameDB(name);
        sql = entry.sql;
        spec.paramList = entry.params;
    } catch (const std::exception& e) {
        a.Response(200, http::code::ERROR, e.what());
        return;
    }

    Json map = Json::object();
    if (auto p = body.find("params"); p != body.end()) {
        // The mere presence of "params" selects the positional form, and "parammaps" is then not
        // read. A value that is no array leaves the list empty.
        spec.positional = true;
        Json list = Json::array();
        if (p->is_array()) {
            for (const Json& v : *p) list.push_back(valueAsText(v));
        }
        map["params"] = std::move(list);
    } else {
        const Json pm = body.contains("parammaps") ? body["parammaps"] : Json();
        for (const std::string& item : splitParams(spec.paramList)) {
            // A token-user parameter takes its value from the signed-in user's token, so a value
            // of that name in the request is ignored.
            map[item] = isTokenUserParam(item) ? c.jwtUsername() : memberText(pm, item);
        }
    }

    // The lambda holds sql by reference, so both must stay in this scope. A database exception
    // ends here as level.error, which keeps it from unwinding through the recursion.
    const TreeLevelQuery query = [&sql](const std::vector<Json>& values) {
        TreeLevel level;
        db::Args args;
        for (const Json& v : values) args.push_back(jsonArg(v));
        try {
            for (const db::TypedRow& row : db::QueryByMapMenu(db::dbs(), sql, 0, 0, args)) {
                level.rows.push_back(db::toJson(row));
            }
        } catch (const std::exception& e) {
            level.error = e.what();
        }
        return level;
    };
    TreeResult tree = buildTree(spec, map, query);
    // Logged after the walk, so the map shows the ids the recursion filed in it as well as the
    // request's values.
    EQ_INFO("sqlname parammaps", http::keyMapText(c), clientAddress(c), name, maskedText(map));
    if (tree.failure) {
        a.Response(200, http::code::ERROR, *tree.failure);
        return;
    }
    a.Response(200, http::code::SUCCESS, tree.rows);
}

}  // namespace eq::data
