// The pool: transactions, bounded waits, limits, statement cache, dropped connections.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "db/catalog.h"
#include "db/connection.h"
#include "db/query_forms.h"
#include "db/rows.h"
#include "engine_env.h"
#include "support/wait.h"

namespace eq::db {
namespace {

using testing::database;
using testing::makePool;
using namespace std::chrono_literals;

std::int64_t logRows() {
    return std::stoll(database().scalar("SELECT COUNT(*) FROM db_log"));
}

TEST(Transactions, DroppedWithoutCommitLeavesNothing) {
    auto pool = makePool();
    std::int64_t before = logRows();
    {
        Transaction tx = pool->begin();
        ExecQueryT("INSERT INTO db_log (note) VALUES (?)", {Value("dropped")}, tx);
        EXPECT_EQ(
            MapStrListTx(tx, "SELECT note FROM db_log WHERE note = ?", {Value("dropped")}).size(),
            1u);
        // Beside the transaction the uncommitted row is not seen.
        EXPECT_EQ(
            MapStrList(*pool, "SELECT note FROM db_log WHERE note = ?", {Value("dropped")}).size(),
            0u);
    }
    EXPECT_EQ(logRows(), before);
    {
        Transaction tx = pool->begin();
        Transaction moved = std::move(tx);
        EXPECT_FALSE(tx.active());
        ExecQueryT("INSERT INTO db_log (note) VALUES (?)", {Value("kept")}, moved);
        moved.commit();
        EXPECT_FALSE(moved.active());
        EXPECT_THROW(moved.commit(), Error);
        EXPECT_THROW(moved.exec("SELECT 1"), Error);
    }
    EXPECT_EQ(logRows(), before + 1);
    {
        Transaction tx = pool->begin();
        tx.exec("DELETE FROM db_log WHERE note = ?", {Value("kept")});
        tx.rollback();
    }
    EXPECT_EQ(logRows(), before + 1);
    EXPECT_EQ(pool->stats().inUse, 0);
}

TEST(Pool, OpeningContactsNobodyAndWaitsAreBounded) {
    Pool nowhere(parseDsn("u:p@tcp(127.0.0.1:1)/x"), PoolOptions{});
    EXPECT_EQ(nowhere.stats().open, 0);
    EXPECT_THROW(nowhere.query("SELECT 1"), Error);
    EXPECT_EQ(nowhere.stats().open, 0);  // a failed connect gives its slot back

    PoolOptions o;
    o.maxOpen = 1;
    o.waitTimeout = 300ms;
    auto pool = makePool(o);
    Transaction tx = pool->begin();
    try {
        pool->query("SELECT 1");  // the only connection belongs to the transaction
        ADD_FAILURE() << "no time-out";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "database connection wait timed out after 300ms (all 1 connections busy)");
    }
    tx.commit();
    EXPECT_EQ(MapStr(*pool, "SELECT 1 AS x").at("x"), "1");
    EXPECT_EQ(pool->stats().timeouts, 1);
}

TEST(Pool, IdleLimitAndLifetime) {
    PoolOptions atOnce;
    atOnce.idleGrace = 0ms;  // connections above the idle limit close as soon as they are back
    auto pool = makePool(atOnce);
    {
        std::vector<Pool::Lease> leases;
        for (int k = 0; k < 8; ++k) leases.push_back(pool->acquire());
        EXPECT_EQ(pool->stats().open, 8);
    }
    EXPECT_EQ(pool->stats().open, 5);
    EXPECT_EQ(pool->stats().idle, 5);

    // With a grace period the surplus stays for a while (a steady load does not reconnect) and
    // closes once it has idled that long.
    PoolOptions graceful;
    graceful.idleGrace = 200ms;
    auto idleTime = std::chrono::steady_clock::now();
    graceful.idleClock = [&idleTime] { return idleTime; };
    auto kept = makePool(graceful);
    {
        std::vector<Pool::Lease> leases;
        for (int k = 0; k < 8; ++k) leases.push_back(kept->acquire());
    }
    EXPECT_EQ(kept->stats().open, 8);
    EXPECT_EQ(kept->stats().idle, 8);
    idleTime += 199ms;  // not yet
    kept->acquire();
    EXPECT_EQ(kept->stats().open, 8);
    EXPECT_EQ(kept->stats().idle, 8);
    idleTime += 101ms;
    kept->acquire();
    EXPECT_EQ(kept->stats().open, 5);
    EXPECT_EQ(kept->stats().idle, 5);

    PoolOptions o;
    o.lifetime = 0s;  // every connection is replaced after use
    auto shortLived = makePool(o);
    unsigned long first = shortLived->acquire().conn().threadId();
    unsigned long second = shortLived->acquire().conn().threadId();
    EXPECT_NE(first, second);
    EXPECT_EQ(shortLived->stats().open, 0);
}

// Statements prepared so far on the one connection of `pool`, read on that connection itself
// (other test programs share the server, so the global counter would not do).
std::int64_t serverPrepares(Pool& pool) {
    return std::stoll(MapStr(pool,
                             "SELECT VARIABLE_VALUE AS v FROM information_schema.SESSION_STATUS "
                             "WHERE VARIABLE_NAME = 'COM_STMT_PREPARE'",
                             {})
                          .at("v"));
}

TEST(Pool, PreparedStatementsAreCachedPerConnection) {
    PoolOptions o;
    o.maxOpen = 1;
    o.statementCacheSize = 2;
    auto pool = makePool(o);
    std::int64_t before = serverPrepares(*pool);
    for (int k = 1; k <= 5; ++k) {
        EXPECT_EQ(MapStr(*pool, "SELECT name FROM db_page WHERE id = ?", {Value(k)}).at("name"),
                  "n" + std::to_string(k));
    }
    EXPECT_EQ(serverPrepares(*pool) - before, 1);
    // A bounded LRU: three texts in turn on a cache of two are prepared every time.
    before = serverPrepares(*pool);
    for (int round = 0; round < 2; ++round) {
        for (const char* sql : {"SELECT ? + 1 AS v", "SELECT ? + 2 AS v", "SELECT ? + 3 AS v"})
            MapStr(*pool, sql, {Value(1)});
    }
    EXPECT_EQ(serverPrepares(*pool) - before, 6);
    EXPECT_EQ(pool->acquire().conn().cachedStatements(), 2u);
}

TEST(Pool, SixtyFourUsersOnTwentyConnections) {
    PoolOptions o;
    o.idleGrace = 0ms;  // the surplus above the idle limit closes at once: checked at the end
    auto pool = makePool(o);
    Catalog cat(*pool, Catalog::Options{.startSweeper = false});
    auto userRows = [] {
        return std::stoll(database().scalar("SELECT COUNT(*) FROM db_log WHERE note = 'user'"));
    };
    std::int64_t before = userRows();
    std::atomic<int> done{0}, failed{0};
    std::vector<std::thread> users;
    for (int u = 0; u < 64; ++u) {
        users.emplace_back([&, u] {
            for (int k = 0; k < 10; ++k) {
                try {
                    if ((u + k) % 2 == 0) {
                        Transaction tx = pool->begin();
                        SqlEntry e = cat.GetSqlByNameDBT("q_pipe", tx);
                        PagedResult r = QueryByListT(e.sql, 0, 5, {Value(21), Value(50)}, tx);
                        ExecQueryT("INSERT INTO db_log (note) VALUES (?)", {Value("user")}, tx);
                        tx.commit();
                        if (r.total != 1) ++failed;
                    } else {
                        PagedResult r = QueryByMap(*pool, "SELECT id FROM db_page WHERE id <= ?", 1,
                                                   10, {Value(u % 53 + 1)});
                        if (r.total != u % 53 + 1) ++failed;
                    }
                    ++done;
                } catch (const Error& e) {
                    ++failed;
                    ADD_FAILURE() << e.what();
                }
            }
        });
    }
    for (auto& t : users) t.join();
    EXPECT_EQ(done.load(), 640);
    EXPECT_EQ(failed.load(), 0);
    Pool::Stats s = pool->stats();
    EXPECT_LE(s.open, 5);
    EXPECT_EQ(s.inUse, 0);
    EXPECT_EQ(userRows() - before, 320);
}

TEST(Pool, ReadingBesideHeldTransactionsNeverHangs) {
    // Every user holds a transaction and reads on a second connection. Transactions may hold
    // at most half of the connections, so the reads beside them always find one: with three
    // times more users than connections all of them finish, none waits out its time-out.
    PoolOptions o;
    o.waitTimeout = 5s;
    auto pool = makePool(o);
    EXPECT_EQ(pool->transactionLimit(), 10);
    std::atomic<int> ok{0}, failed{0};
    std::vector<std::thread> users;
    for (int u = 0; u < 64; ++u) {
        users.emplace_back([&] {
            for (int k = 0; k < 3; ++k) {
                try {
                    Transaction tx = pool->begin();
                    QueryByMapT("SELECT id FROM db_page WHERE id <= ?", 0, 10, {Value(30)}, tx);
                    tx.commit();
                    ++ok;
                } catch (const Error& e) {
                    ADD_FAILURE() << e.what();
                    ++failed;
                }
            }
        });
    }
    for (auto& t : users) t.join();
    EXPECT_EQ(ok.load(), 192);
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(pool->stats().inUse, 0);
    EXPECT_EQ(pool->stats().timeouts, 0);
}

// With every connection busy, requests are served in order of arrival: a released connection
// goes to the oldest waiter, even when its releaser asks again at once. A connection that is
// closed on release (here: too old) leaves its room to the oldest waiter instead.
TEST(Pool, WaitersAreServedInOrderOfArrival) {
    for (bool expire : {false, true}) {
        PoolOptions o;
        o.maxOpen = 1;
        o.waitTimeout = 5s;
        if (expire) o.lifetime = 0s;
        auto pool = makePool(o);
        std::mutex mu;
        std::vector<int> order;
        std::set<unsigned long> serverThreads;
        auto take = [&](int who) {
            Pool::Lease l = pool->acquire();
            std::lock_guard g(mu);
            order.push_back(who);
            serverThreads.insert(l.conn().threadId());
        };
        std::optional<Pool::Lease> held(pool->acquire());
        serverThreads.insert(held->conn().threadId());
        std::vector<std::thread> waiters;
        for (int k = 1; k <= 3; ++k) {
            waiters.emplace_back(take, k);
            ASSERT_TRUE(eq::test::waitUntil([&] { return pool->stats().waits >= k; }));
        }
        held.reset();
        take(0);  // asks again right after releasing: served after the three
        for (auto& t : waiters) t.join();
        EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 0})) << expire;
        // Handed over, the one connection served everybody; closed, each had a new one.
        EXPECT_EQ(serverThreads.size(), expire ? 5u : 1u) << expire;
        EXPECT_EQ(pool->stats().inUse, 0);
        EXPECT_EQ(pool->stats().open, expire ? 0 : 1);
        EXPECT_EQ(pool->stats().timeouts, 0);
    }
}

TEST(Pool, TransactionSlotWaitIsBounded) {
    PoolOptions o;
    o.maxOpen = 4;
    o.waitTimeout = 200ms;
    auto pool = makePool(o);
    Transaction a = pool->begin();
    Transaction b = pool->begin();
    try {
        Transaction c = pool->begin();
        ADD_FAILURE() << "a third transaction began on a pool of 4";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(),
                     "database connection wait timed out after 200ms (all 2 transactions busy)");
    }
    // Reads beside the two open transactions still get connections.
    EXPECT_EQ(MapStr(*pool, "SELECT 1 AS v", {}).at("v"), "1");
    a.commit();
    Transaction c = pool->begin();  // the slot came back
    c.rollback();
    b.rollback();
    EXPECT_EQ(pool->stats().inUse, 0);
}

// Kills the server threads and waits until they are gone.
void killConnections(const std::vector<unsigned long>& ids) {
    for (unsigned long id : ids) {
        try {
            database().exec("KILL CONNECTION " + std::to_string(id));
        } catch (const std::exception&) {
            // already gone
        }
    }
    for (unsigned long id : ids) {
        for (int k = 0; k < 200; ++k) {
            if (database().scalar(
                    "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " +
                    std::to_string(id)) == "0")
                break;
            std::this_thread::sleep_for(10ms);
        }
    }
}

TEST(Pool, ConnectionsDroppedByTheServerAreReplaced) {
    auto pool = makePool();
    {
        std::vector<Pool::Lease> leases;
        for (int k = 0; k < 5; ++k) leases.push_back(pool->acquire());
        for (auto& l : leases) l.conn().query("SELECT id FROM db_page WHERE id = ?", {Value(1)}, 1);
    }
    auto idle = pool->idleThreadIds();
    ASSERT_EQ(idle.size(), 5u);
    killConnections(idle);
    for (int k = 0; k < 20; ++k) {
        EXPECT_EQ(MapStr(*pool, "SELECT name FROM db_page WHERE id = ?", {Value(2)}).at("name"),
                  "n2");
        EXPECT_EQ(MapStr(*pool, "SELECT name FROM db_page WHERE id = 3").at("name"), "n3");
    }
    for (unsigned long id : pool->idleThreadIds())
        EXPECT_EQ(std::count(idle.begin(), idle.end(), id), 0);

    // A statement in flight when its connection is killed fails; later requests succeed.
    Transaction tx = pool->begin();
    unsigned long txId =
        std::stoul(MapStrListTx(tx, "SELECT CONNECTION_ID() AS id").at(0).at("id"));
    std::thread killer([&] {
        for (int k = 0; k < 200; ++k) {
            if (database().scalar(
                    "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " +
                    std::to_string(txId) + " AND INFO LIKE 'SELECT SLEEP%'") == "1")
                break;
            std::this_thread::sleep_for(10ms);
        }
        killConnections({txId});
    });
    try {
        tx.query("SELECT SLEEP(?)", {Value(30)});
        // MariaDB may answer a killed SLEEP with its result 1 before closing.
    } catch (const Error& e) {
        EXPECT_TRUE(e.connectionLost()) << e.what();
    }
    killer.join();
    EXPECT_THROW(tx.exec("INSERT INTO db_log (note) VALUES ('lost')"), Error);
    {
        Transaction dropped = std::move(tx);  // rollback on a dead connection: no throw
    }
    EXPECT_EQ(
        MapStr(*pool, "SELECT COUNT(*) AS c FROM db_log WHERE note = ?", {Value("lost")}).at("c"),
        "0");
    EXPECT_EQ(pool->stats().inUse, 0);
}

}  // namespace
}  // namespace eq::db
