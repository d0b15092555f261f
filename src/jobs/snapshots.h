#pragma once
// The nightly stock snapshots: Pastures (one row per pasture) and PartClass (one row per
// pasture and part category) insert the stock on hand into inventory_temporary, labelled with
// the previous month; once committed, each starts its four fillers side by side, which write
// the stock-in and issue quantities of bills dated after the previous and after the current
// month into the rows of the label. Every job and filler has its own transaction, commits what
// succeeded, logs each failed statement, and is repeated whole after a deadlock or lock-wait
// time-out (jobs/tx_job.h).
#include <cstddef>
#include <memory>

#include "db/pool.h"
#include "jobs/snapshot_sql.h"

namespace eq::erp {
class BackgroundExecutor;
}

namespace eq::jobs {

class StockSnapshots final {
public:
    explicit StockSnapshots(db::Pool& pool);
    ~StockSnapshots();
    StockSnapshots(const StockSnapshots&) = delete;
    StockSnapshots& operator=(const StockSnapshots&) = delete;

    // The snapshot jobs; each returns once its fillers are started.
    void Pastures();
    void PartClass();

    // One filler on its own (tests; the snapshot jobs start them).
    void runFiller(const FillerSql& filler);

    // Waits until no filler is queued or running.
    void waitIdle();
    // Lets the running fillers finish and joins their tasks; later snapshots start none.
    void stop();

private:
    void snapshot(const SnapshotSql& sql);

    db::Pool& pool_;
    std::unique_ptr<erp::BackgroundExecutor> fillers_;
};

}  // namespace eq::jobs
