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

    // Which values a query converts: all, or only those that can be text or integer values
    // (the text rows drop the rest: floating-point numbers, and dates read as points in time
    // come back as NULL, unconverted).
    enum class Keep { All, Texts };

    // With arguments: a (cached) prepared statement; without: a plain query. Every result is
    // read to its end. Throws Error; afterwards broken() tells whether the connection is lost.
    // retrySafe() tells whether the failed statement certainly never reached the server.
    ResultSet query(std::string_view sql, const Args& args, std::size_t maxRows,
                    Keep keep = Keep::All);
    ExecResult exec(std::string_view sql, const Args& args);

    bool broken() const { return broken_; }
    bool retrySafe() const { return retrySafe_; }
    // False when the server closed the idle connection (checked without a round trip).
    bool alive() const;
    std::chrono::steady_clock::time_point created() const { return created_; }
    unsigned long threadId() const;
    std::size_t cachedStatements() const { return lru_.size(); }

private:
    void run(std::string_view sql, const Args& args, std::size_t maxRows, ResultSet* rs,
             ExecResult* er, Keep keep = Keep::All);
    void runText(std::string_view sql, std::size_t maxRows, ResultSet* rs, ExecResult* er);
    void runPrepared(std::string_view sql, const Args& args, std::size_t maxRows, ResultSet* rs,
                     ExecResult* er, Keep keep);
    MYSQL_STMT* statement(std::string_view sql);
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
    std::list<std::pair<std::string, MYSQL_STMT*>> lru_;  // front = most recently used
    std::unordered_map<std::string_view, std::list<std::pair<std::string, MYSQL_STMT*>>::iterator>
        index_;
};

}  // namespace eq::db
