#include "jobs/snapshots.h"

#include <iostream>
#include <string>
#include <vector>

#include "db/rows.h"
#include "erp/background.h"
#include "jobs/tx_job.h"
#include "log/log.h"

namespace eq::jobs {
namespace {

// Both families' fillers may run together (the snapshot jobs start one second apart).
constexpr std::size_t kFillerTasks = 8;
constexpr std::size_t kQueuedFillers = 16;

void printRows(const std::vector<db::TextRow>& rows) {
    std::cout << db::toJson(rows).dump() << std::endl;
}

// The query's rows; a failed query yields none and leaves its text in `lastError`.
std::vector<db::TextRow> queryRows(db::Transaction& tx, const std::string& sql,
                                   std::string& lastError) {
    try {
        return db::MapStrListTx(tx, sql);
    } catch (const db::Error& e) {
        rethrowLockConflict(e);
        lastError = e.what();
        return {};
    }
}

// Runs one statement; a failure is logged when it happens and held as the last error (a
// success clears it), and the caller's loop goes on.
void execRow(db::Transaction& tx, const std::string& label, const std::string& sql,
             const db::Args& args, std::string& lastError) {
    try {
        tx.exec(sql, args);
        lastError.clear();
    } catch (const db::Error& e) {
        rethrowLockConflict(e);
        lastError = e.what();
        EQ_ERROR(label, "statement failed:", lastError);
    }
}

}  // namespace

StockSnapshots::StockSnapshots(db::Pool& pool)
    : pool_(pool),
      fillers_(std::make_unique<erp::BackgroundExecutor>(kFillerTasks, kQueuedFillers)) {}

StockSnapshots::~StockSnapshots() {
    stop();
}

void StockSnapshots::Pastures() {
    snapshot(pasturesSql());
}
void StockSnapshots::PartClass() {
    snapshot(partClassSql());
}

void StockSnapshots::snapshot(const SnapshotSql& sql) {
    std::string beginError;
    const TxOutcome outcome = runJobTransaction(
        pool_, sql.name,
        [&](db::Transaction& tx) {
            std::string lastError;
            std::vector<db::TextRow> rows = queryRows(tx, sql.query, lastError);
            if (sql.printRows) printRows(rows);
            for (const db::TextRow& row : rows) {
                db::Args args{db::textOf(row, "reportery"), db::textOf(row, "pastureId"),
                              db::textOf(row, "dateTime")};
                if (sql.perCategory) args.emplace_back(db::textOf(row, "categoryId2"));
                execRow(tx, sql.name, sql.insert, args, lastError);
            }
            if (lastError.empty()) return;
            if (sql.perCategory) {
                console::stdoutLine("", lastError);
            } else {
                EQ_ERROR("查询当前的不同牧场的库存__error:", lastError);
            }
        },
        beginError);
    if (outcome == TxOutcome::BeginFailed) {
        printBeginFailure(beginError);
        return;
    }
    // The fillers start after the commit step, whatever its outcome: they update the rows as
    // the database holds them.
    if (!fillers_) return;  // stopped
    for (const FillerSql& f : sql.fillers) {
        fillers_->submit(f.name, [this, &f] { runFiller(f); });
    }
}

void StockSnapshots::runFiller(const FillerSql& f) {
    std::string beginError;
    const TxOutcome outcome = runJobTransaction(
        pool_, f.name,
        [&](db::Transaction& tx) {
            std::string lastError;
            std::vector<db::TextRow> rows = queryRows(tx, f.query, lastError);
            if (f.printRows) printRows(rows);
            for (const db::TextRow& row : rows) {
                if (f.printPasture) std::cout << db::textOf(row, "pastureId") << std::endl;
                db::Args args{db::textOf(row, f.key), db::textOf(row, "pastureId"),
                              db::textOf(row, "dateTime")};
                if (f.perCategory) args.emplace_back(db::textOf(row, "categoryId2"));
                execRow(tx, f.name, f.update, args, lastError);
            }
            if (!lastError.empty()) console::stdoutLine("", lastError);
        },
        beginError);
    if (outcome == TxOutcome::BeginFailed) printBeginFailure(beginError);
}

void StockSnapshots::waitIdle() {
    if (fillers_) fillers_->waitIdle();
}

void StockSnapshots::stop() {
    fillers_.reset();
}

}  // namespace eq::jobs
