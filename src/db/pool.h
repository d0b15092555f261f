#pragma once
// The pooled MySQL handle. Lazy: constructing it contacts nobody; connections are opened on
// demand up to maxOpen, kept idle up to maxIdle, replaced after `lifetime`, and a connection
// that the server dropped is discarded (an idle one is checked before reuse). When all are
// busy, requests wait in order: a released connection (or the room to open one) goes straight
// to the oldest waiter. Each connection keeps an LRU cache of prepared statements keyed by SQL
// text.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "db/dsn.h"
#include "db/result.h"

namespace eq::db {

class Connection;
class Transaction;

struct PoolOptions final {
    int maxOpen = 20;
    int maxIdle = 5;
    // Idle connections above maxIdle close once they have idled this long (0: at once), so that
    // a steady load that needs a few more than maxIdle does not reconnect all the time.
    std::chrono::milliseconds idleGrace{10000};
    // The time idle connections are measured by (empty: steady_clock::now); tests move it by hand.
    std::function<std::chrono::steady_clock::time_point()> idleClock;
    std::chrono::seconds lifetime{300};
    // How long acquire() waits for a free connection before it fails.
    std::chrono::milliseconds waitTimeout{10000};
    std::size_t statementCacheSize = 64;  // prepared statements kept per connection
    // Most transactions open at once; 0 = half of maxOpen (at least 1). Handlers read on a
    // second connection while they hold a transaction's, so transactions must never hold every
    // connection: the rest stay free for those reads and the pool cannot starve itself.
    int maxTransactions = 0;
};

class Pool final : public Executor {
public:
    Pool(Dsn dsn, PoolOptions options = {});
    // Parses the connection text (throws Error when it is refused); does not connect.
    static std::shared_ptr<Pool> open(std::string_view dsnText, PoolOptions options = {});
    ~Pool() override;
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    ResultSet query(std::string_view sql, const Args& args = {},
                    std::size_t maxRows = kAllRows) override;
    ExecResult exec(std::string_view sql, const Args& args = {}) override;
    ResultSet queryTexts(std::string_view sql, const Args& args = {}) override;
    void each(std::string_view sql, const Args& args, RowSink& sink,
              Keep keep = Keep::All) override;

    // Begins a transaction on a connection of its own ("START TRANSACTION"); waits at most
    // options().waitTimeout for a transaction slot and a connection; throws Error.
    Transaction begin();

    // A connection held for the lease's life; returned (or discarded when broken) at its end.
    class Lease final {
    public:
        Lease(Pool* pool, std::unique_ptr<Connection> conn, bool reused);
        Lease(Lease&&) noexcept;
        Lease& operator=(Lease&&) = delete;
        ~Lease();
        Connection& conn() { return *conn_; }
        bool reused() const { return reused_; }

    private:
        Pool* pool_;
        std::unique_ptr<Connection> conn_;
        bool reused_;
    };
    // Waits at most options().waitTimeout; throws Error on time-out or connect failure.
    Lease acquire();

    const Dsn& dsn() const { return dsn_; }
    const PoolOptions& options() const { return options_; }

    struct Stats final {
        int open = 0;
        int idle = 0;
        int inUse = 0;
        std::int64_t waits = 0;
        std::int64_t timeouts = 0;
        std::int64_t begun = 0;  // transactions asked for (calls of begin())
    };
    Stats stats() const;
    int transactionLimit() const { return txLimit_; }
    // Server thread ids of the idle connections (for tests that kill them).
    std::vector<unsigned long> idleThreadIds() const;

private:
    friend class Transaction;
    void release(std::unique_ptr<Connection> conn);
    // Under mu_: hands `conn` (or, when null, the room to open a connection) to the oldest
    // waiter; false when nobody waits.
    bool handOver(std::unique_ptr<Connection>& conn);
    void acquireTransactionSlot();
    void releaseTransactionSlot();
    template <class F>
    auto withRetry(F&& f);

    Dsn dsn_;
    PoolOptions options_;
    mutable std::mutex mu_;
    struct ConnWaiter final {
        std::condition_variable cv;
        std::unique_ptr<Connection> conn;  // handed over by release()
        bool mayOpen = false;              // room to open a connection (counted in open_)
        bool done() const { return conn || mayOpen; }
    };
    std::deque<ConnWaiter*> connWaiters_;  // waiting for a connection, oldest first
    struct Idle final {
        std::unique_ptr<Connection> conn;
        std::chrono::steady_clock::time_point since;  // when it went idle
    };
    std::vector<Idle> idle_;  // oldest first; taken from the back
    // Under mu_: moves the idle connections above maxIdle that have idled for idleGrace to
    // `closing` (closed by the caller outside the lock).
    std::chrono::steady_clock::time_point idleNow() const;
    void trimIdle(std::chrono::steady_clock::time_point now,
                  std::vector<std::unique_ptr<Connection>>& closing);
    int open_ = 0;
    int txLimit_ = 1;
    int txOpen_ = 0;
    struct SlotWaiter final {
        std::condition_variable cv;
        bool granted = false;
    };
    std::deque<SlotWaiter*> txWaiters_;  // waiting for a transaction slot, oldest first
    std::int64_t waits_ = 0;
    std::int64_t timeouts_ = 0;
    std::int64_t begun_ = 0;
};

}  // namespace eq::db
