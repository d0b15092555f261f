/*
 * Lends out MySQL connections and limits how many transactions run at once. Statements go through
 * withRetry(), which takes a Lease from acquire(); the end of the Lease gives the connection back
 * through release(). One mutex guards the counters, the idle list and both waiter queues, while
 * acquire() and release() open and close connections with it unlocked. open_ counts places,
 * including those of connections still being opened, and a place that frees up passes to the
 * oldest waiter with its count.
 */
#include "db/pool.h"

#include <mysql.h>

#include <algorithm>
#include <mutex>
#include <string>

#include "db/connection.h"
#include "db/error.h"
#include "db/transaction.h"

namespace eq::db {
namespace {

void libraryInit() {
    // mysql_library_init must not run in several threads at once, so the first pool built does it
    // for the process.
    static std::once_flag once;
    std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

std::string waitText(std::chrono::milliseconds wait) {
    // 10000 ms reads "10s", 1500 ms reads "1500ms".
    const auto ms = wait.count();
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + "s" : std::to_string(ms) + "ms";
}

}  // namespace

Pool::Pool(Dsn dsn, PoolOptions options) : dsn_(std::move(dsn)), options_(options) {
    if (options_.maxOpen < 1) options_.maxOpen = 1;
    if (options_.maxIdle < 0) options_.maxIdle = 0;
    // Uses the corrected maxOpen: 20 gives 10 slots by default, 1 still gives 1, and an explicit
    // 50 is cut to 20.
    txLimit_ = options_.maxTransactions > 0 ? std::min(options_.maxTransactions, options_.maxOpen)
                                            : std::max(1, options_.maxOpen / 2);
    libraryInit();
}

std::shared_ptr<Pool> Pool::open(std::string_view dsnText, PoolOptions options) {
    return std::make_shared<Pool>(parseDsn(dsnText), options);
}

Pool::~Pool() {
    // A Lease keeps a plain pointer to its pool and calls release() at its end, so all leases must
    // end before the pool does.
    std::lock_guard lock(mu_);
    idle_.clear();
}

Pool::Lease::Lease(Pool* pool, std::unique_ptr<Connection> conn, bool reused)
    : pool_(pool), conn_(std::move(conn)), reused_(reused) {}

// The moved-from lease is left with a null connection, so its destructor returns nothing and the
// connection goes back once.
Pool::Lease::Lease(Lease&& o) noexcept
    : pool_(o.pool_), conn_(std::move(o.conn_)), reused_(o.reused_) {}

Pool::Lease::~Lease() {
    if (conn_) pool_->release(std::move(conn_));
}

// This clock measures idle time only; lifetimes and waits always use steady_clock.
std::chrono::steady_clock::time_point Pool::idleNow() const {
    return options_.idleClock ? options_.idleClock() : std::chrono::steady_clock::now();
}

void Pool::trimIdle(std::chrono::steady_clock::time_point now,
                    std::vector<std::unique_ptr<Connection>>& closing) {
    std::size_t drop = 0;
    // idle_ is ordered oldest first, so the scan can stop at the first young one. With maxIdle 5,
    // a grace of 10 s and eight idle for 12, 11, 3 s and less, two are dropped and six stay.
    while (static_cast<int>(idle_.size() - drop) > options_.maxIdle &&
           now - idle_[drop].since >= options_.idleGrace) {
        ++drop;
    }
    for (std::size_t i = 0; i < drop; ++i) {
        closing.push_back(std::move(idle_[i].conn));
        std::unique_ptr<Connection> none;
        // A null connection hands over just the place. open_ falls only when nobody takes it,
        // since a waiter inherits the count.
        if (!handOver(none)) --open_;
    }
    idle_.erase(idle_.begin(), idle_.begin() + static_cast<std::ptrdiff_t>(drop));
}

Pool::Lease Pool::acquire() {
    std::vector<std::unique_ptr<Connection>> closing;
    {
        std::lock_guard lock(mu_);
        trimIdle(idleNow(), closing);
    }
    closing.clear();  // closed outside the lock
    std::unique_lock lock(mu_);
    for (;;) {
        while (!idle_.empty()) {
            // The most recently used connection goes first, which lets the others age until
            // trimIdle() can close them.
            std::unique_ptr<Connection> c = std::move(idle_.back().conn);
            idle_.pop_back();
            const bool expired =
                std::chrono::steady_clock::now() - c->created() >= options_.lifetime;
            // Checked and closed without the lock, so a slow check holds up nobody. The connection
            // is out of idle_ but still counted in open_, so its place cannot be given away
            // meanwhile.
            lock.unlock();
            if (!expired && c->alive()) return Lease(this, std::move(c), true);
            c.reset();  // too old, or dropped by the server: replace it
            lock.lock();
            std::unique_ptr<Connection> none;
            if (!handOver(none)) --open_;
        }
        if (open_ < options_.maxOpen) {
            // Counted before the lock is dropped, so two threads cannot both take the last place.
            ++open_;
            break;
        }
        ++waits_;
        // The waiter lives on this stack while the queue holds its address, so it must be out of
        // the queue before this call returns: handOver() removes it when it is served, the
        // time-out branch removes it otherwise.
        ConnWaiter me;
        connWaiters_.push_back(&me);
        if (!me.cv.wait_for(lock, options_.waitTimeout, [&me] { return me.done(); })) {
            connWaiters_.erase(std::find(connWaiters_.begin(), connWaiters_.end(), &me));
            ++timeouts_;
            throw Error("database connection wait timed out after " +
                        waitText(options_.waitTimeout) + " (all " +
                        std::to_string(options_.maxOpen) + " connections busy)");
        }
        // A connection handed over by release() has been used before, so it counts as reused and
        // withRetry() may replace it.
        if (me.conn) return Lease(this, std::move(me.conn), true);
        break;  // room to open one, already counted
    }
    lock.unlock();
    try {
        auto c = std::make_unique<Connection>(dsn_, options_.statementCacheSize);
        return Lease(this, std::move(c), false);
    } catch (...) {
        std::unique_ptr<Connection> none;
        std::lock_guard relock(mu_);
        // The place was counted before connecting. Without giving it back, each failed connect
        // would shrink the pool by one for good.
        if (!handOver(none)) --open_;
        throw;
    }
}

bool Pool::handOver(std::unique_ptr<Connection>& conn) {
    if (connWaiters_.empty()) return false;
    ConnWaiter* next = connWaiters_.front();
    connWaiters_.pop_front();
    if (conn) {
        next->conn = std::move(conn);
    } else {
        next->mayOpen = true;  // takes over the count of the connection that went away
    }
    // Notified while mu_ is held: the condition variable is on the waiter's stack, and the waiter
    // cannot return and destroy it until the lock is free.
    next->cv.notify_one();
    return true;
}

void Pool::release(std::unique_ptr<Connection> conn) {
    const bool keep =
        !conn->broken() && std::chrono::steady_clock::now() - conn->created() < options_.lifetime;
    const auto now = idleNow();
    std::vector<std::unique_ptr<Connection>> closing;
    {
        std::lock_guard lock(mu_);
        // A direct hand-over bypasses idle_ and leaves open_ as it is.
        if (keep && handOver(conn)) return;
        // With a grace period every kept connection waits idle (trimIdle closes the surplus
        // later); without one, only maxIdle of them.
        const int room = options_.idleGrace.count() > 0 ? options_.maxOpen : options_.maxIdle;
        if (keep && static_cast<int>(idle_.size()) < room) {
            idle_.push_back({std::move(conn), now});
        } else {
            // Closed: the room it leaves goes to the oldest waiter.
            std::unique_ptr<Connection> none;
            if (!handOver(none)) --open_;
        }
        trimIdle(now, closing);
    }
    // Null already if the connection went to idle_; otherwise this closes it.
    conn.reset();  // closes outside the lock
    closing.clear();
}

template <class F>
auto Pool::withRetry(F&& f) {
    // Two runs at most. The continue below ends the lease first, so the broken connection is
    // discarded and its place freed before acquire() is called again.
    for (int attempt = 0;; ++attempt) {
        Lease lease = acquire();
        try {
            return f(lease.conn());
        } catch (const Error& e) {
            // A reused connection that turned out dead before the statement reached the
            // server: run it once more on a fresh one.
            if (attempt == 0 && lease.reused() && lease.conn().broken() && lease.conn().retrySafe())
                continue;
            throw;
        }
    }
}

ResultSet Pool::query(std::string_view sql, const Args& args, std::size_t maxRows) {
    return withRetry([&](Connection& c) { return c.query(sql, args, maxRows); });
}

ResultSet Pool::queryTexts(std::string_view sql, const Args& args) {
    return withRetry(
        [&](Connection& c) { return c.query(sql, args, kAllRows, Connection::Keep::Texts); });
}

void Pool::each(std::string_view sql, const Args& args, RowSink& sink, Keep keep) {
    withRetry([&](Connection& c) { c.each(sql, args, sink, keep); });
}

ExecResult Pool::exec(std::string_view sql, const Args& args) {
    return withRetry([&](Connection& c) { return c.exec(sql, args); });
}

// Slots are handed over in the order in which they were asked for, so that under load no
// request waits behind later ones until it times out. A released slot goes straight to the
// oldest waiter, which alone is woken.
void Pool::acquireTransactionSlot() {
    std::unique_lock lock(mu_);
    ++begun_;
    // A newcomer takes a free slot only when nobody is queued, or it would overtake the waiters.
    if (txOpen_ < txLimit_ && txWaiters_.empty()) {
        ++txOpen_;
        return;
    }
    SlotWaiter me;
    txWaiters_.push_back(&me);
    if (!me.cv.wait_for(lock, options_.waitTimeout, [&me] { return me.granted; })) {
        txWaiters_.erase(std::find(txWaiters_.begin(), txWaiters_.end(), &me));
        ++timeouts_;
        throw Error("database connection wait timed out after " + waitText(options_.waitTimeout) +
                    " (all " + std::to_string(txLimit_) + " transactions busy)");
    }
}

void Pool::releaseTransactionSlot() {
    std::lock_guard lock(mu_);
    if (txWaiters_.empty()) {
        --txOpen_;
        return;
    }
    SlotWaiter* next = txWaiters_.front();
    txWaiters_.pop_front();
    next->granted = true;  // the slot changes hands; txOpen_ stays
    next->cv.notify_one();
}

Transaction Pool::begin() {
    // The slot comes before the connection, so a request queued for a slot does not tie up a
    // connection meanwhile.
    acquireTransactionSlot();
    // The slot goes back unless a Transaction took it over.
    struct SlotGuard final {
        Pool* pool;
        ~SlotGuard() {
            if (pool) pool->releaseTransactionSlot();
        }
    } guard{this};
    for (int attempt = 0;; ++attempt) {
        Lease lease = acquire();
        try {
            lease.conn().exec("START TRANSACTION", {});
            // From here on the slot belongs to the Transaction, so the guard must not return it as
            // well.
            guard.pool = nullptr;
            return Transaction(*this, std::move(lease));
        } catch (const Error& e) {
            // Beginning has no effect of its own, so a dead reused connection is replaced.
            if (attempt == 0 && lease.reused() && lease.conn().broken()) continue;
            throw;
        }
    }
}

Pool::Stats Pool::stats() const {
    std::lock_guard lock(mu_);
    Stats s;
    s.open = open_;
    s.idle = static_cast<int>(idle_.size());
    // Includes connections that are still being opened or checked, as open_ already counts them.
    s.inUse = open_ - s.idle;
    s.waits = waits_;
    s.timeouts = timeouts_;
    s.begun = begun_;
    return s;
}

std::vector<unsigned long> Pool::idleThreadIds() const {
    std::lock_guard lock(mu_);
    std::vector<unsigned long> ids;
    for (const auto& c : idle_) ids.push_back(c.conn->threadId());
    return ids;
}

}  // namespace eq::db
