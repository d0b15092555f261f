#pragma once
// The named-SQL catalogue (table apisql) with its cache: an entry lives `ttl` (600 s) from the
// lookup that stored it, reads do not extend it, expired entries are never returned and are
// swept every 10 s. Only found entries are cached.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "db/pool.h"
#include "db/transaction.h"

namespace eq::db {

struct SqlEntry final {
    std::string sql;
    std::string params;  // comma-separated parameter names
    bool found() const { return !sql.empty(); }
};

class Catalog final {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    struct Options final {
        std::chrono::seconds ttl{600};
        std::chrono::seconds sweepEvery{10};
        bool startSweeper = true;  // background sweep thread (joined on destruction)
        bool showLog = false;      // ShowGetSqllog: five lines on standard output per lookup
        Clock clock{};             // default steady_clock::now
    };

    Catalog(Pool& pool, Options options);
    explicit Catalog(Pool& pool) : Catalog(pool, Options{}) {}
    ~Catalog();
    Catalog(const Catalog&) = delete;
    Catalog& operator=(const Catalog&) = delete;

    // Failed query or no row: the empty entry.
    SqlEntry GetSqlByName(std::string_view name);
    // Failed query: throws Error (never an error text as SQL). No row: the empty entry.
    SqlEntry GetSqlByNameDB(std::string_view name);
    // Inside the transaction. Failed query: console line "GetSqlByNameDBT :<err>" and the empty
    // entry. The transaction can run its next statement afterwards.
    SqlEntry GetSqlByNameDBT(std::string_view name, Transaction& tx);

    // A fresh cached entry, without any query (nullopt when the name would need one); a hit
    // behaves like a hit of the lookups above.
    std::optional<SqlEntry> cached(std::string_view name);

    void sweep();
    std::size_t size() const;
    // Number of catalogue queries sent so far (for tests).
    std::size_t lookups() const;

private:
    enum class Mode { Quiet, Throw, Console };
    SqlEntry lookup(std::string_view name, Executor& on, Mode mode);
    std::chrono::steady_clock::time_point now() const;
    void sweeper();

    Pool& pool_;
    Options options_;
    mutable std::mutex mu_;
    struct Cached final {
        SqlEntry entry;
        std::chrono::steady_clock::time_point expires;
    };
    std::map<std::string, Cached, std::less<>> cache_;
    std::size_t lookups_ = 0;
    bool stop_ = false;
    std::condition_variable stopCv_;
    std::thread thread_;
};

}  // namespace eq::db
