#pragma once
// One MySQL connection of a pool, with its cache of prepared statements. Used by one thread at
// a time (the holder of its pool lease).
#include <mysql.h>

#include <chrono>
#include <cstddef>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "db/dsn.h"
#include "db/result.h"

namespace eq::db {

class Connection final {
public:
    // Connects; throws Error when the server cannot be reached or refuses.
    Connection(const Dsn& dsn, std::size_t statementCacheSize);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    using Keep = db::Keep;

    // With arguments: a (cached) prepared statement; without: a plain query. Every result is
    // read to its end. Throws Error; afterwards broken() tells whether the connection is lost.
    // retrySafe() tells whether the failed statement certainly never reached the server.
    ResultSet query(std::string_view sql, const Args& args, std::size_t maxRows,
                    Keep keep = Keep::All);
    ExecResult exec(std::string_view sql, const Args& args);
    // query() handing the rows of the first result to the sink as they are fetched.
    void each(std::string_view sql, const Args& args, RowSink& sink, Keep keep = Keep::All);

    bool broken() const { return broken_; }
    bool retrySafe() const { return retrySafe_; }
    // False when the server closed the idle connection (checked without a round trip).
    bool alive() const;
    std::chrono::steady_clock::time_point created() const { return created_; }
    unsigned long threadId() const;
    std::size_t cachedStatements() const { return lru_.size(); }

private:
    // What a prepared statement's result looked like at its last execution: the columns, and
    // the facts of each field that they were made from. While the fields stay the same, the
    // columns are not read again at every execution.
    struct Layout final {
        struct Field final {
            int type = 0;
            unsigned flags = 0;
            unsigned charset = 0;
            unsigned long length = 0;
            unsigned decimals = 0;
        };
        std::vector<Field> fields;
        std::vector<Column> columns;
    };
    struct Prepared final {
        MYSQL_STMT* stmt = nullptr;
        Layout layout;
    };
    using Cache = std::list<std::pair<std::string, Prepared>>;

    void run(std::string_view sql, const Args& args, RowSink* sink, ExecResult* er,
             Keep keep = Keep::All);
    void runText(std::string_view sql, RowSink* sink, ExecResult* er);
    void runPrepared(std::string_view sql, const Args& args, RowSink* sink, ExecResult* er,
                     Keep keep);
    // Reads the rows of the statement's current result into the sink; `fields` describe its
    // columns (normally the statement's own list, kept by the client library after each
    // execution: read in place, not copied as mysql_stmt_result_metadata() would).
    void readRows(MYSQL_STMT* stmt, const MYSQL_FIELD* fields, Layout& layout, RowSink& sink,
                  bool textsOnly);
    // The columns the server sent with the statement's last execution, when their names
    // differ from the ones the statement keeps; null otherwise.
    const MYSQL_FIELD* namesSent(MYSQL_STMT* stmt) const;
    Prepared& statement(std::string_view sql);
    void forget(std::string_view sql);
    [[noreturn]] void fail(unsigned code, const char* message);
    [[noreturn]] void failStmt(MYSQL_STMT* stmt);

    MYSQL* mysql_ = nullptr;
    bool parseTime_ = false;
    bool localTime_ = false;
    bool broken_ = false;
    bool retrySafe_ = false;
    std::size_t cacheSize_;
    std::chrono::steady_clock::time_point created_;
    std::vector<std::vector<char>> columnBuffers_;  // fetch buffers of text columns, by column
    Cache lru_;                                     // front = most recently used
    std::unordered_map<std::string_view, Cache::iterator> index_;
};

}  // namespace eq::db
