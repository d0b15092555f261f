// The nightly stock snapshots on a small fixture: the rows and figures of both families, two
// runs in one month, a failing row, a deadlock that is retried, and the scheduler that fires
// them at 01:01:00 and 01:01:01.
#include "jobs/snapshots.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <thread>

#include "db/pool.h"
#include "db/transaction.h"
#include "jobs/cron/clock.h"
#include "jobs/cron_server.h"
#include "jobs/snapshot_sql.h"
#include "support/test_db.h"
#include "support/wait.h"

namespace eq::jobs {
namespace {

using test::TextCell;
using test::TextTable;

// Runs the stock snapshot jobs against a real database and compares the rows of
// inventory_temporary as text. A job first inserts one row per group with its current stock, then
// its fillers update the four figures on the rows of the previous month. Tests therefore call
// waitIdle before they read. Two families of rows share the table: those with a NULL partClassId
// come from Pastures, the others from PartClass. N stands for SQL NULL in expected rows and
// differs from an empty text, which is a value.
const TextCell N = std::nullopt;

// The database and the pool are shared by the whole suite, since they are costly to set up.
// Isolation between tests comes from running the fixture script again in SetUp.
class Snapshots : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        database_ = std::make_unique<test::TestDatabase>(
            "t_jobs_stock", std::vector<std::string>{"db/fixtures/jobs_stock.sql"});
        pool_ = db::Pool::open(database_->dsn() + "&parseTime=True&loc=Local");
    }
    static void TearDownTestSuite() {
        // The pool goes first, because its connections lead into the database that is removed
        // next.
        pool_.reset();
        database_.reset();
    }
    void SetUp() override {
        database_->execFile("db/fixtures/jobs_stock.sql");
        // The label is the previous month by the server's clock, for example 2026-11 during
        // December 2026. Taking it from the server keeps it in step with the rows that the jobs
        // label.
        label_ = database_->scalar("SELECT DATE_FORMAT(NOW() - INTERVAL 1 MONTH, '%Y-%m')");
    }

    // pastureId, partClassId, inventoryDate, currentInventory and the four figures, by id.
    static TextTable rows(const std::string& family) {
        // The argument is pasted between IS and NULL: an empty text selects the pasture rows and
        // "NOT" the category rows. Ordering by id makes the comparison cover the order of
        // insertion as well.
        return database_->query(
            "SELECT pastureId, partClassId, inventoryDate, currentInventory, "
            "beginningInventoryRK, beginningInventoryCK, endInventoryRK, endInventoryCK "
            "FROM inventory_temporary WHERE partClassId IS " +
            family + " NULL ORDER BY id");
    }
    // Works on its own copy, so the shared constants keep their blank label. Index 2 is
    // inventoryDate in the column order of rows().
    TextTable withLabel(TextTable t) const {
        for (auto& r : t) r[2] = label_;
        return t;
    }

    static inline std::unique_ptr<test::TestDatabase> database_;
    static inline std::shared_ptr<db::Pool> pool_;
    std::string label_;
};

// Expected rows; the label column is filled in by withLabel().
const TextTable kPastureRows = {
    {"", N, "", "5.00", "1.00", N, N, N},
    {"1", N, "", "20.00", "7.00", "5.00", "2.00", N},
    {"2", N, "", "9.00", "3.00", "5.00", N, "4.00"},
};
// An empty partClassId is a value and not NULL, so rows such as pasture 1 with "" still belong to
// this family and are found by rows("NOT").
const TextTable kCategoryRows = {
    {"", "20", "", "5.00", N, N, N, N},
    {"1", "", "", "1.00", "2.00", N, "2.00", N},
    {"1", "10", "", "12.00", "5.00", "3.00", N, N},
    {"1", "20", "", "4.00", N, "2.00", N, N},
    {"2", "", "", "2.00", N, "1.00", N, N},
    {"2", "10", "", "7.00", N, "4.00", N, "4.00"},
};

TEST_F(Snapshots, PasturesAndItsFillers) {
    StockSnapshots s(*pool_);
    s.Pastures();
    s.waitIdle();
    // Each job must leave the other family alone; the same check is made the other way round for
    // PartClass.
    EXPECT_EQ(rows("NOT"), TextTable{});
    EXPECT_EQ(rows(""), withLabel(kPastureRows));
}

TEST_F(Snapshots, PartClassAndItsFillers) {
    StockSnapshots s(*pool_);
    s.PartClass();
    s.waitIdle();
    EXPECT_EQ(rows(""), TextTable{});
    // The per-category end figures land on the rows of the previous month, as the per-pasture
    // ones do.
    EXPECT_EQ(rows("NOT"), withLabel(kCategoryRows));
}

// Fillers select rows by month and not by run. A second run in the same month therefore rewrites
// the figures on the first run's rows too, while currentInventory stays as each run inserted it.
TEST_F(Snapshots, TwoRunsInOneMonthKeepTheirStockAndShareTheLatestFigures) {
    StockSnapshots s(*pool_);
    s.Pastures();
    s.waitIdle();
    database_->exec(
        "UPDATE part_repertory SET reportery = reportery + 1 WHERE locationId = 2;"
        "INSERT INTO partlaid (bigId, locationId, partId, storageAmount) VALUES (2, 1, 4, 10);"
        "INSERT INTO partuse (bigId, partId, checkoutNumber, quitNumber) VALUES (4, 1, 3, 0)");
    s.Pastures();
    s.waitIdle();
    // The added delivery of 10 lifts pasture 1 from 7.00 to 17.00, and the added issue of 3 lifts
    // pasture 2 from 5.00 to 8.00. Both runs show these new figures.
    const TextTable secondFigures = {
        {"", N, "", "5.00", "1.00", N, N, N},
        {"1", N, "", "20.00", "17.00", "5.00", "2.00", N},
        {"2", N, "", "9.00", "3.00", "8.00", N, "4.00"},
    };
    TextTable expected = withLabel(secondFigures);
    TextTable second = expected;
    // Row 2 is pasture 2 and column 3 is currentInventory. The first run keeps 9.00, taken before
    // the stock was raised.
    second[2][3] = "11.00";  // the second run's own stock of pasture 2
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(rows(""), expected);
}

TEST_F(Snapshots, EmptyStockInsertsNothingAndTheFillersStillUpdateEarlierRows) {
    StockSnapshots s(*pool_);
    s.Pastures();
    s.waitIdle();
    // Clearing one figure makes the second run visible: it can only return if the filler works on
    // the earlier rows. With part_repertory empty there is nothing to insert, so the row count
    // must stay at three.
    database_->exec(
        "UPDATE inventory_temporary SET beginningInventoryRK = NULL; DELETE FROM part_repertory");
    s.Pastures();
    s.waitIdle();
    EXPECT_EQ(rows(""), withLabel(kPastureRows));
}

TEST_F(Snapshots, AFailingRowIsLoggedAndTheOthersAreCommitted) {
    // Pasture 3's issue total does not fit the figure column: its update fails, the others land.
    database_->exec(
        "INSERT INTO warehouse (id, pastureId) VALUES (4, 3);"
        "INSERT INTO part_repertory (partId, locationId, reportery) VALUES (1, 4, 1);"
        "INSERT INTO bigpartuse (id, pastureId, receiveTime) VALUES (5, 3, NOW());"
        "INSERT INTO partuse (bigId, partId, checkoutNumber) VALUES (5, 1, 99999999999999.00)");
    // The job is created before the streams are captured, so only the output of the run itself is
    // examined.
    StockSnapshots s(*pool_);
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    s.Pastures();
    s.waitIdle();
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string out = ::testing::internal::GetCapturedStdout();
    TextTable expected = kPastureRows;
    // The row of pasture 3 is inserted with its stock of 1.00, and only its failed figure stays
    // NULL. One bad update must not undo the rows already handled.
    expected.push_back({"3", N, "", "1.00", N, N, N, N});
    EXPECT_EQ(rows(""), withLabel(expected));
    EXPECT_NE(err.find("Yuechuchuku statement failed: Error 1264: Out of range value for column "
                       "'beginningInventoryCK'"),
              std::string::npos)
        << err;
    // The error held last (the last row's) is printed after the loop.
    EXPECT_NE(out.find("Error 1264: Out of range value for column 'beginningInventoryCK'"),
              std::string::npos)
        << out;
}

// Builds a real deadlock between a filler and a second transaction, in a fixed order. The filler
// must lose it, and then repeat all its updates, not just the one that was interrupted.
TEST_F(Snapshots, ADeadlockedFillerIsRetriedWhole) {
    StockSnapshots s(*pool_);
    s.Pastures();
    s.waitIdle();
    // Clears the figure this filler writes, so the values found at the end can only come from the
    // run below.
    database_->exec("UPDATE inventory_temporary SET beginningInventoryCK = NULL");
    const std::string rowOf1 = database_->scalar(
        "SELECT id FROM inventory_temporary WHERE pastureId = '1' AND partClassId IS NULL");
    const std::string rowOf2 = database_->scalar(
        "SELECT id FROM inventory_temporary WHERE pastureId = '2' AND partClassId IS NULL");

    // A heavier transaction holds pasture 2's row; the filler takes pasture 1's and waits.
    db::Transaction other = pool_->begin();
    // InnoDB prefers to roll back the transaction that has changed fewer rows. These 400 inserts,
    // 0 to 399, make this one the heavier, so the filler is the one chosen.
    std::string ballast = "INSERT INTO jobs_ballast (n) VALUES (0)";
    for (int i = 1; i < 400; ++i) ballast += ",(" + std::to_string(i) + ")";
    other.exec(ballast);
    other.exec("UPDATE inventory_temporary SET endInventoryRK = 0 WHERE id = " + rowOf2);

    ::testing::internal::CaptureStderr();
    // Runs on its own thread, because it blocks on pasture 2's row until the deadlock is resolved.
    std::thread filler([&] { s.runFiller(pasturesSql().fillers[1]); });  // Yuechuchuku
    // Waiting for a lock: its statement has been running for a while.
    ASSERT_TRUE(eq::test::waitUntil([&] {
        // The pattern is anchored at the start, so this query does not find itself in the process
        // list. The 300 ms bound tells a statement waiting for a lock from one merely passing
        // through.
        return database_->scalar(
                   "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE INFO "
                   "LIKE 'UPDATE inventory_temporary SET beginningInventoryCK%' "
                   "AND TIME_MS > 300") != "0";
    }));
    // Closing the cycle: the server rolls the lighter filler back and lets this one on.
    other.exec("UPDATE inventory_temporary SET endInventoryRK = 0 WHERE id = " + rowOf1);
    // Gives up both row locks so the retry can finish, and undoes both zeros written to
    // endInventoryRK. Joining the filler before this would leave it waiting for these locks.
    other.rollback();
    filler.join();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Yuechuchuku retried after a lock conflict: Error 1213"), std::string::npos)
        << err;
    // The server's rollback also took back the filler's update of pasture 1. Both rows showing
    // 5.00 therefore proves that the retry began again from the first row. endInventoryRK is back
    // at its earlier 2.00 and NULL.
    EXPECT_EQ(database_->query("SELECT pastureId, beginningInventoryCK, endInventoryRK FROM "
                               "inventory_temporary ORDER BY id"),
              (TextTable{{"", N, N}, {"1", "5.00", "2.00"}, {"2", "5.00", N}}));
}

TEST_F(Snapshots, TheSchedulerFiresBothJobsAtOneOhOne) {
    // Set before mktime, so that 01:01:00 means the same moment to the test and to the schedule.
    setenv("TZ", "CST-8", 1);
    tzset();
    std::tm tm{};
    // struct tm counts years from 1900 and months from 0, so 126 and 11 mean December 2026. The
    // clock starts at 01:00:59, one second before the first job is due.
    tm.tm_year = 126;
    tm.tm_mon = 11;
    tm.tm_mday = 18;
    tm.tm_hour = 1;
    tm.tm_min = 0;
    tm.tm_sec = 59;
    tm.tm_isdst = -1;
    const auto start = std::chrono::system_clock::from_time_t(std::mktime(&tm));
    auto clock = std::make_shared<cron::ManualClock>(start);
    CronServer server(*pool_, clock);
    ::testing::internal::CaptureStderr();
    server.start();
    const std::string console = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(console.find(" Starting CronWXworkovan.vrel/pkg.\n"), std::string::npos) << console;
    server.waitIdle();
    // Starting the server must not run a job by itself.
    EXPECT_EQ(database_->scalar("SELECT COUNT(*) FROM inventory_temporary"), "0");
    clock->set(start + std::chrono::seconds(1));  // 01:01:00
    server.waitIdle();
    // The manual clock decides only when the jobs fire. The month in the rows still follows the
    // database server, so label_ fits here as well.
    EXPECT_EQ(rows(""), withLabel(kPastureRows));
    // One second separates the two jobs, so at 01:01:00 the category rows must still be absent.
    EXPECT_EQ(rows("NOT"), TextTable{});
    clock->set(start + std::chrono::seconds(2));  // 01:01:01
    server.waitIdle();
    EXPECT_EQ(rows("NOT"), withLabel(kCategoryRows));
    server.stop();
}

}  // namespace
}  // namespace eq::jobs
