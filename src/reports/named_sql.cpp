/*
 * Fetches an enabled statement row by name, splits its parameter list, and turns those names into
 * arguments in the same order.
 */
#include "reports/named_sql.h"

#include "data/binding.h"
#include "db/error.h"
#include "db/rows.h"

namespace eq::reports {

std::optional<NamedSql> lookupNamedSql(db::Executor& db, std::string_view name) {
    try {
        auto row =
            db::MapStr(db, "SELECT sqlstr,params FROM apisql WHERE sqlname = ? AND ENABLE>0 ",
                       {db::Value(name)});
        if (row.empty()) return std::nullopt;
        return NamedSql{db::textOf(row, "sqlstr"), db::textOf(row, "params")};
    } catch (const std::exception&) {
        // A database fault looks the same to the caller as a missing row.
        return std::nullopt;
    }
}

std::vector<std::string> paramNames(std::string_view params) {
    return data::splitParams(params, true);
}

db::Args bindByName(const std::vector<std::string>& names,
                    const std::map<std::string, db::Value, std::less<>>& values) {
    db::Args args;
    args.reserve(names.size());
    for (const auto& n : names) {
        const auto it = values.find(n);
        // Each name yields one argument, so positions hold: a, b, a with only a=1 gives 1, NULL,
        // 1.
        args.push_back(it == values.end() ? db::Value() : it->second);
    }
    return args;
}

}  // namespace eq::reports
