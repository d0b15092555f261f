/*
 * Runs report queries and shapes their rows into the JSON that charts receive. Rows come from a
 * catalogue SQL or a fixed one, columns are pulled out as text lists, and the result object is
 * rebuilt with ordered keys as the last step. A db::Error from a query ends here as an empty row
 * list; other exceptions pass through.
 */
#include "views/report_rows.h"

#include <map>

#include "data/binding.h"
#include "db/error.h"
#include "db/handles.h"
#include "db/rows.h"

namespace eq::views {

std::string param(const json::Json& parammaps, std::string_view key) {
    return data::memberText(parammaps, key);
}

Rows reportRows(std::string_view name, const Texts& args) {
    try {
        const db::SqlEntry entry = db::catalog().GetSqlByNameDB(name);
        if (!entry.found()) return {};
        db::Args bound;
        bound.reserve(args.size());
        // Values bind by position, so args must follow the order of the placeholders in the stored
        // SQL.
        for (const std::string& a : args) bound.emplace_back(a);
        return db::MapStrList(db::dbs(), entry.sql, bound);
    } catch (const db::Error&) {
        // MapStrList has printed the query's failure on the console.
        return {};
    }
}

Rows fixedRows(std::string_view sql) {
    try {
        return db::MapStrList(db::dbs(), sql);
    } catch (const db::Error&) {
        return {};
    }
}

Texts columnOf(const Rows& rows, std::string_view name) {
    Texts out;
    out.reserve(rows.size());
    for (const db::TextRow& row : rows) out.push_back(db::textOf(row, name));
    return out;
}

// times must not be negative: the cast would turn -1 into the largest size and the vector would
// throw.
Texts repeated(const std::string& text, int times) {
    return Texts(static_cast<std::size_t>(times), text);
}

void append(Texts& to, const Texts& more) {
    to.insert(to.end(), more.begin(), more.end());
}

json::Json textList(const Texts& texts) {
    json::Json out = json::Json::array();
    for (const std::string& t : texts) out.push_back(t);
    return out;
}

json::Json sortedKeys(const json::Json& value) {
    if (value.is_object()) {
        // The map puts the keys in order and holds pointers into value, so no member is copied
        // before its own recursion.
        std::map<std::string, const json::Json*> byKey;
        for (auto it = value.begin(); it != value.end(); ++it) byKey[it.key()] = &it.value();
        json::Json out = json::objectWithRoom(byKey.size());
        for (const auto& [k, v] : byKey) json::appendNewMember(out, k, sortedKeys(*v));
        return out;
    }
    if (value.is_array()) {
        json::Json out = json::Json::array();
        for (const json::Json& e : value) out.push_back(sortedKeys(e));
        return out;
    }
    return value;
}

json::Json chartResult(const json::Json& series) {
    return sortedKeys(json::Json{{"chart_data", series}, {"code", 0}, {"message", "ok"}});
}

json::Json flatResult(const json::Json& fields) {
    json::Json all = fields;
    // Set after the copy, so a code or message member in fields is overwritten.
    all["code"] = 0;
    all["message"] = "ok";
    return sortedKeys(all);
}

}  // namespace eq::views
