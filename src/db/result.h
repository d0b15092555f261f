#pragma once
// What one statement gives back, and the interface shared by the pool and a transaction.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "db/error.h"
#include "db/value.h"
#include "json/json.h"

namespace eq::db {

// Positional arguments bound to the "?" marks, in order. A statement with at least one argument
// runs as a prepared statement (typed values); one without runs as a plain query (all text).
using Args = std::vector<Value>;

struct Column final {
    std::string name;
    std::string
        typeName;  // upper-case database type name: "INT", "BIGINT", "DECIMAL", "VARCHAR"...
    int type = 0;  // enum_field_types of the client library
    unsigned flags = 0;
    unsigned decimals = 0;
};

// A whole result held in memory: raw values as the client delivered them.
//  plain query: every non-NULL value Text, except DATE/DATETIME/TIMESTAMP (Time when the
//   connection text has parseTime=True);
//  prepared statement: integers Int (BIGINT UNSIGNED above INT64_MAX Text), FLOAT Float,
//   DOUBLE Double, DECIMAL Text, TIME Text "hh:mm:ss[.fff]", dates Time, everything else Text.
struct ResultSet final {
    std::vector<Column> columns;
    std::vector<std::vector<Value>> rows;
};

// A statement's outcome: {"result":{},"LastInsertId":n,"RowsAffected":n}.
struct ExecResult final {
    std::int64_t lastInsertId = 0;
    std::int64_t rowsAffected = 0;
    json::Json toJson() const;
};

// Which values a read converts: all, or only those that can be text or integer values (the
// text rows drop the rest: floating-point numbers, and dates read as points in time, come
// back as NULL, unconverted).
enum class Keep { All, Texts };

// One cell of a fetched row as the client library left it, valid only during the call that
// hands it over: a text is a view of the fetch buffer, so a reader that writes text needs no
// Value and no string per cell. Kinds that no text row keeps (floating-point numbers, points
// in time) come as a Value in `other`.
struct Cell final {
    enum class Kind : unsigned char { Null, Int, Text, Other };
    Kind kind = Kind::Null;
    std::int64_t i = 0;
    std::string_view text;
    const Value* other = nullptr;
};

// Takes a result row by row as it is fetched. Only the first result of a statement is handed
// over (columns() once, then row() per row); the rest is read and dropped.
class RowSink {
public:
    virtual ~RowSink() = default;
    virtual void columns(const std::vector<Column>& columns) = 0;
    virtual void row(const std::vector<Cell>& cells) = 0;
};

inline constexpr std::size_t kAllRows = std::numeric_limits<std::size_t>::max();

// Runs statements on the pool (each on a connection of its own) or inside a transaction.
// Every result is read to the end (also the further results of a CALL), so the next command on
// the same connection never meets an unread result. Failures throw eq::db::Error.
class Executor {
public:
    virtual ~Executor() = default;
    // Keeps at most maxRows rows (the rest is read and dropped).
    virtual ResultSet query(std::string_view sql, const Args& args = {},
                            std::size_t maxRows = kAllRows) = 0;
    virtual ExecResult exec(std::string_view sql, const Args& args = {}) = 0;
    // query() for a caller that keeps only the text and integer values (the text rows): values
    // of other kinds may come back as NULL instead of being converted, since they are dropped.
    virtual ResultSet queryTexts(std::string_view sql, const Args& args = {}) {
        return query(sql, args);
    }
    // Hands every row of the first result to the sink as it is fetched, without a ResultSet.
    virtual void each(std::string_view sql, const Args& args, RowSink& sink,
                      Keep keep = Keep::All) = 0;
};

}  // namespace eq::db
