/*
 * Resolves a statement's name to its SQL text and parameter list, from memory when a fresh entry
 * is held and otherwise by a query on the table apisql. The public lookups share one path and
 * differ in the executor they query on and in what a failed query does. The mutex guards the map,
 * the query counter and the stop flag, and is not held while a query runs. A background thread
 * removes expired entries, but reads check the expiry themselves and do not depend on it.
 */
#include "db/catalog.h"

#include <iostream>

#include "db/error.h"
#include "db/row.h"
#include "log/log.h"

namespace eq::db {
namespace {

constexpr std::string_view kLookupMapStr =
    "SELECT sqlstr, params FROM apisql WHERE sqlname = ? AND ENABLE>0 ";
constexpr std::string_view kLookupDB =
    "SELECT sqlstr,params FROM apisql WHERE sqlname = ? AND ENABLE>0 ";

void printEntry(const SqlEntry& e) {
    std::cout << "==============\n"
              << "apisql:" << e.sql << "\n"
              << "--------------\n"
              << "param:" << e.params << "\n"
              << "==============" << std::endl;
}

}  // namespace

Catalog::Catalog(Pool& pool, Options options) : pool_(pool), options_(std::move(options)) {
    if (options_.startSweeper) thread_ = std::thread([this] { sweeper(); });
}

// stop_ is set under the mutex so that the sweeper cannot test it, miss the notification and then
// sleep a full interval. The join comes before the members the thread uses are destroyed.
Catalog::~Catalog() {
    {
        std::lock_guard lock(mu_);
        stop_ = true;
    }
    stopCv_.notify_all();
    if (thread_.joinable()) thread_.join();
}

std::chrono::steady_clock::time_point Catalog::now() const {
    return options_.clock ? options_.clock() : std::chrono::steady_clock::now();
}

void Catalog::sweeper() {
    std::unique_lock lock(mu_);
    while (!stop_) {
        // The wait releases the mutex and takes it again before returning, so the erase below runs
        // under the lock.
        stopCv_.wait_for(lock, options_.sweepEvery, [this] { return stop_; });
        if (stop_) break;
        auto t = now();
        std::erase_if(cache_, [&](const auto& kv) { return kv.second.expires <= t; });
    }
}

void Catalog::sweep() {
    auto t = now();
    std::lock_guard lock(mu_);
    std::erase_if(cache_, [&](const auto& kv) { return kv.second.expires <= t; });
}

std::size_t Catalog::size() const {
    std::lock_guard lock(mu_);
    return cache_.size();
}

std::size_t Catalog::lookups() const {
    std::lock_guard lock(mu_);
    return lookups_;
}

std::optional<SqlEntry> Catalog::cached(std::string_view name) {
    std::optional<SqlEntry> e;
    {
        auto t = now();
        std::lock_guard lock(mu_);
        auto it = cache_.find(name);
        // An entry is stale at the very instant it expires, the same test as in the sweeps. The
        // copy is made under the lock and printed after its release.
        if (it == cache_.end() || it->second.expires <= t) return std::nullopt;
        e = it->second.entry;
    }
    if (options_.showLog) printEntry(*e);
    return e;
}

// Two threads that miss the same name both send the query, and the later store replaces the
// earlier one. The lock is left out during the query so that a slow database does not hold up hits
// on other names.
SqlEntry Catalog::lookup(std::string_view name, Executor& on, Mode mode) {
    if (std::optional<SqlEntry> hit = cached(name)) return std::move(*hit);
    {
        std::lock_guard lock(mu_);
        ++lookups_;
    }
    SqlEntry e;
    bool found = false;
    try {
        ResultSet rs =
            on.query(mode == Mode::Quiet ? kLookupMapStr : kLookupDB, Args{Value(name)}, 1);
        if (!rs.rows.empty()) {
            found = true;
            auto rows = Rows2Strings(rs);
            e.sql = textOf(rows.front(), "sqlstr");
            e.params = textOf(rows.front(), "params");
        }
    } catch (const Error& err) {
        switch (mode) {
            case Mode::Quiet:
                console::line(std::string("MapStr query: ") + err.what());
                if (options_.showLog) printEntry(e);
                return {};
            case Mode::Throw:
                throw;
            case Mode::Console:
                console::line(std::string("GetSqlByNameDBT :") + err.what());
                return {};
        }
    }
    // GetSqlByNameDBT keeps only entries with an SQL text.
    if (found && (mode != Mode::Console || !e.sql.empty())) {
        auto t = now();
        std::lock_guard lock(mu_);
        cache_.insert_or_assign(std::string(name), Cached{e, t + options_.ttl});
    }
    if (options_.showLog) printEntry(e);
    return e;
}

SqlEntry Catalog::GetSqlByName(std::string_view name) {
    return lookup(name, pool_, Mode::Quiet);
}

SqlEntry Catalog::GetSqlByNameDB(std::string_view name) {
    return lookup(name, pool_, Mode::Throw);
}

SqlEntry Catalog::GetSqlByNameDBT(std::string_view name, Transaction& tx) {
    return lookup(name, tx, Mode::Console);
}

}  // namespace eq::db
