/*
 * Read helpers over an Executor, so the same calls work on the pool or in an open transaction. The
 * executor gives a ResultSet, and the converters of db/row.h turn it into maps or JSON. MapStrList
 * and MapStrListJson share MapStrListResult, so a failed statement prints its line there once and
 * the exception still reaches the caller.
 */
#include "db/rows.h"

#include "db/error.h"
#include "log/log.h"

namespace eq::db {

ResultSet MapStrListResult(Executor& on, std::string_view sql, const Args& args) {
    try {
        return on.queryTexts(sql, args);
    } catch (const Error& e) {
        console::line(std::string("MapStrList query: ") + e.what());
        throw;
    }
}

void MapStrListEach(Executor& on, std::string_view sql, const Args& args, RowSink& sink) {
    try {
        on.each(sql, args, sink, Keep::Texts);
    } catch (const Error& e) {
        console::line(std::string("MapStrList query: ") + e.what());
        throw;
    }
}

std::vector<TextRow> MapStrList(Executor& on, std::string_view sql, const Args& args) {
    return rows2textRows(MapStrListResult(on, sql, args));
}

json::Json MapStrListJson(Executor& on, std::string_view sql, const Args& args) {
    return textRowsJson(MapStrListResult(on, sql, args));
}

TextRow MapStr(Executor& on, std::string_view sql, const Args& args) {
    try {
        // The limit of one row goes with the statement, and the temporary result selects the
        // overload that takes the texts over.
        auto rows = rows2textRows(on.query(sql, args, 1));
        if (rows.empty()) return {};
        return std::move(rows.front());
    } catch (const Error& e) {
        console::line(std::string("MapStr query: ") + e.what());
        throw;
    }
}

std::optional<std::vector<Value>> BasicList(Executor& on, std::string_view sql, const Args& args) {
    ResultSet rs;
    try {
        rs = on.query(sql, args, 1);
    } catch (const Error& e) {
        console::stdoutLine("s1 ", e.what());
        throw;
    }
    if (rs.rows.empty()) return std::nullopt;
    return std::move(rs.rows.front());
}

std::int64_t BasicCount(Executor& on, std::string_view sql, const Args& args) {
    auto row = BasicList(on, sql, args);
    // No row, a NULL and a non-integer text such as "1.5" all count as 0.
    if (!row || row->empty()) return 0;
    return row->front().toInt64().value_or(0);
}

std::vector<TypedRow> QueryTyped(Executor& on, std::string_view sql, const Args& args) {
    return rows2mapObjects(on.query(sql, args));
}

}  // namespace eq::db
