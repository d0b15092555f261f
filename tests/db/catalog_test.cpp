// The named-SQL catalogue and its cache, and the process-wide handles.
#include "db/catalog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "db/handles.h"
#include "db/query_forms.h"
#include "engine_env.h"
#include "support/wait.h"

namespace eq::db {
namespace {

using testing::database;
using testing::makePool;
using namespace std::chrono_literals;

// Time that moves only when a test calls advance(), so expiry can be checked to the second without
// waiting.
struct FakeClock {
    // Shared with every function made by clock(), so a catalogue holding one sees later advances
    // and never reads a counter that is gone.
    std::shared_ptr<std::atomic<std::int64_t>> seconds =
        std::make_shared<std::atomic<std::int64_t>>(0);
    Catalog::Clock clock() const {
        auto s = seconds;
        return
            [s] { return std::chrono::steady_clock::time_point(std::chrono::seconds(s->load())); };
    }
    void advance(std::int64_t by) { *seconds += by; }
};

// Without the sweep thread, entries leave the cache only at moments the test chooses, which keeps
// size() predictable.
Catalog::Options quiet(const FakeClock& c) {
    Catalog::Options o;
    o.startSweeper = false;
    o.clock = c.clock();
    return o;
}

TEST(Catalog, EntriesLive600SecondsFromTheStoringLookup) {
    auto pool = makePool();
    FakeClock clock;
    Catalog cat(*pool, quiet(clock));

    SqlEntry e = cat.GetSqlByNameDB("q_pipe");
    EXPECT_EQ(e.sql, "SELECT id FROM db_page WHERE (val | 1) = ? AND id < ?");  // "|" kept
    EXPECT_EQ(e.params, "a, b");
    EXPECT_EQ(cat.lookups(), 1u);

    // One second short of the lifetime. Both reads below are served from the cache, the one on a
    // transaction included, so the count of lookups stays at 1.
    clock.advance(599);  // reads do not extend the entry
    EXPECT_EQ(cat.GetSqlByName("q_pipe").sql, e.sql);
    Transaction tx = pool->begin();
    EXPECT_EQ(cat.GetSqlByNameDBT("q_pipe", tx).params, "a, b");
    EXPECT_EQ(cat.lookups(), 1u);

    // Disabled meanwhile: still served from the cache until the entry expires.
    database().exec("UPDATE apisql SET ENABLE = 0 WHERE sqlname = 'q_pipe'");
    EXPECT_EQ(cat.GetSqlByNameDB("q_pipe").sql, e.sql);
    // An entry of exactly 600 seconds is already expired. The lookup goes to the database, finds
    // the name disabled and raises the count to 2.
    clock.advance(1);  // 600 s after storing
    EXPECT_FALSE(cat.GetSqlByNameDB("q_pipe").found());
    EXPECT_EQ(cat.lookups(), 2u);
    // Restores the row, as the other tests of this program use the same database. The absence was
    // not cached, so the next call looks again and finds the name at once.
    database().exec("UPDATE apisql SET ENABLE = 1 WHERE sqlname = 'q_pipe'");
    EXPECT_TRUE(cat.GetSqlByNameDBT("q_pipe", tx).found());
    EXPECT_EQ(cat.lookups(), 3u);
    // The transaction runs its next statement after the lookup.
    EXPECT_EQ(
        ExecQueryT("UPDATE db_page SET name = name WHERE id = ?", {Value(1)}, tx).rowsAffected, 0);
    // The update above set a column to its own value; MySQL counts changed rows, hence 0.
    tx.commit();
}

TEST(Catalog, UnknownAndDisabledNamesAreNotCached) {
    auto pool = makePool();
    FakeClock clock;
    Catalog cat(*pool, quiet(clock));
    for (const char* name : {"q_disabled", "no_such_name"}) {
        for (int k = 0; k < 2; ++k) {
            EXPECT_FALSE(cat.GetSqlByName(name).found());
            EXPECT_FALSE(cat.GetSqlByNameDB(name).found());
            Transaction tx = pool->begin();
            SqlEntry e = cat.GetSqlByNameDBT(name, tx);
            EXPECT_EQ(e.sql, "");
            EXPECT_EQ(e.params, "");
        }
    }
    // Two names, two rounds and three ways to ask give 12 lookups, none of them answered from the
    // cache.
    EXPECT_EQ(cat.lookups(), 12u);
    EXPECT_EQ(cat.size(), 0u);
    // NULL params read as empty text.
    SqlEntry n = cat.GetSqlByNameDB("q_null_params");
    EXPECT_EQ(n.sql, "SELECT 1 AS x");
    EXPECT_EQ(n.params, "");
    EXPECT_EQ(cat.size(), 1u);
}

TEST(Catalog, SweepRemovesExpiredEntries) {
    auto pool = makePool();
    FakeClock clock;
    Catalog cat(*pool, quiet(clock));
    cat.GetSqlByNameDB("q_pipe");
    // The second entry is stored 300 seconds after the first. At 600 the first sweep takes only
    // q_pipe, and at 900 the second sweep takes the other.
    clock.advance(300);
    cat.GetSqlByNameDB("q_null_params");
    EXPECT_EQ(cat.size(), 2u);
    clock.advance(300);
    cat.sweep();
    EXPECT_EQ(cat.size(), 1u);
    clock.advance(300);
    cat.sweep();
    EXPECT_EQ(cat.size(), 0u);
}

// The forms report a failed lookup differently: GetSqlByName and the transaction form give an
// empty entry, while GetSqlByNameDB throws. An empty entry therefore does not prove that the name
// is unknown.
TEST(Catalog, FailedLookups) {
    // The database is unreachable.
    Pool down(parseDsn("u:p@tcp(127.0.0.1:1)/none?timeout=2s"), PoolOptions{});
    auto pool = makePool();
    Catalog cat(down, Catalog::Options{.startSweeper = false});
    EXPECT_FALSE(cat.GetSqlByName("q_pipe").found());
    EXPECT_THROW(cat.GetSqlByNameDB("q_pipe"), Error);  // an error, never its text as SQL
    // Inside a transaction whose statement fails: the empty entry.
    Transaction tx = pool->begin();
    Catalog onTx(*pool, Catalog::Options{.startSweeper = false});
    // RENAME TABLE fails if its target exists, so a leftover table has to go first.
    tx.exec("DROP TABLE IF EXISTS apisql_moved");
    tx.exec("RENAME TABLE apisql TO apisql_moved");
    SqlEntry e = onTx.GetSqlByNameDBT("q_pipe", tx);
    // Moved back before the checks, because every other lookup in this program needs the table. It
    // also shows that the transaction can still run statements after the failed lookup.
    tx.exec("RENAME TABLE apisql_moved TO apisql");
    EXPECT_FALSE(e.found());
    EXPECT_EQ(e.params, "");
    EXPECT_EQ(onTx.size(), 0u);
}

TEST(Catalog, ShowLogPrintsEveryLookup) {
    auto pool = makePool();
    Catalog::Options o;
    o.startSweeper = false;
    o.showLog = true;
    Catalog cat(*pool, o);
    ::testing::internal::CaptureStdout();
    cat.GetSqlByNameDB("no_such_name");
    cat.GetSqlByNameDB("q_null_params");
    // Served from the cache, yet it prints the same block as the lookup before it. The unknown
    // name prints a block with both parts empty.
    cat.GetSqlByNameDB("q_null_params");
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "==============\napisql:\n--------------\nparam:\n==============\n"
              "==============\napisql:SELECT 1 AS x\n--------------\nparam:\n==============\n"
              "==============\napisql:SELECT 1 AS x\n--------------\nparam:\n==============\n");
}

// The sweep thread removes expired entries on its own, and the catalogue's end wakes and joins
// it at once rather than after its next round.
TEST(Catalog, BackgroundSweeperStopsWithTheCatalogue) {
    auto pool = makePool();
    FakeClock clock;
    Catalog::Options o;
    o.sweepEvery = 1s;
    o.clock = clock.clock();
    {
        Catalog cat(*pool, o);
        EXPECT_TRUE(cat.GetSqlByNameDB("q_pipe").found());
        EXPECT_EQ(cat.size(), 1u);
        // The thread wakes by real time, once a second, but judges expiry by the fake clock, so
        // the entry goes at its next round.
        clock.advance(600);
        EXPECT_TRUE(eq::test::waitUntil([&] { return cat.size() == 0; }));
    }

    // With a day between rounds, an end that waited for the next round could not finish within the
    // wait below.
    o.sweepEvery = std::chrono::hours(24);
    auto cat = std::make_unique<Catalog>(*pool, o);
    std::atomic<bool> ended = false;
    std::thread ender([&] {
        cat.reset();  // returns once the sweep thread has been joined
        ended = true;
    });
    EXPECT_TRUE(eq::test::waitUntil([&] { return ended.load(); }));
    // The thread holds cat and ended by reference, so it has to finish before cat is read again
    // and before either goes out of scope.
    ender.join();
    EXPECT_FALSE(cat);
}

TEST(Handles, RefusedConnectionTextEndsStartUp) {
    // Re-executed child: a forked one would run this program's exit handlers, which drop the
    // shared test database.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    config::Settings s;
    s.database.User = "u";
    s.database.Password = "p";
    // The port is above 65535, so the connection text is refused while it is parsed, with no
    // attempt to connect.
    s.database.Host = "127.0.0.1:99999";
    s.database.Name = "db";
    EXPECT_EXIT(setup(s), ::testing::ExitedWithCode(1),
                "dao Setup  error: : invalid DSN: invalid port \"99999\"");
}

TEST(Handles, RecordMapperHandleFailureLetsStartUpGoOn) {
    config::Settings s;
    s.conf.db.DSN = "u:p@tcp(127.0.0.1:1)";
    ::testing::internal::CaptureStderr();
    // Unlike setup(), this returns after logging the bad connection text. The handle exists
    // afterwards, and the error comes back when it is first used.
    setupDao(s);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(
        err.find(
            "model.Setup err: %v: invalid DSN: missing the slash separating the database name"),
        std::string::npos)
        << err;
    EXPECT_THROW(dao().query("SELECT 1"), Error);
    // Drops the handles so that no later test runs on the broken one.
    setHandles(nullptr);
}

TEST(Handles, TestsInstallTheirOwnPools) {
    auto pool = makePool();
    // One pool may serve as both handles. Once they are cleared, dbs() throws a logic_error and
    // does not return a dead reference.
    setHandles(pool, pool, Catalog::Options{.startSweeper = false});
    EXPECT_EQ(&dbs(), pool.get());
    EXPECT_EQ(&dao(), pool.get());
    EXPECT_TRUE(catalog().GetSqlByNameDB("q_null_params").found());
    setHandles(nullptr);
    EXPECT_THROW(dbs(), std::logic_error);
}

}  // namespace
}  // namespace eq::db
