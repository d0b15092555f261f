/*
 * Wraps a job body in begin, commit and retry, and turns the ending into a TxOutcome. Bodies that
 * catch statement errors themselves must pass them through rethrowLockConflict first; otherwise
 * the retry loop does not see the conflict and commits what is left of the attempt.
 */
#include "jobs/tx_job.h"

#include <iostream>
#include <optional>

#include "log/log.h"

namespace eq::jobs {

bool isLockConflict(const db::Error& e) {
    return e.code() == 1213 || e.code() == 1205;
}

void rethrowLockConflict(const db::Error& e) {
    if (isLockConflict(e)) throw e;
}

TxOutcome runJobTransaction(db::Pool& pool, std::string_view label,
                            const std::function<void(db::Transaction&)>& body,
                            std::string& beginError) {
    for (int attempt = 0;; ++attempt) {
        // Declared inside the loop, so each attempt begins a new transaction; a failed begin
        // itself is not retried.
        std::optional<db::Transaction> tx;
        try {
            tx.emplace(pool.begin());
        } catch (const std::exception& e) {
            beginError = e.what();
            return TxOutcome::BeginFailed;
        }
        try {
            body(*tx);
            tx->commit();
            return TxOutcome::Committed;
        } catch (const db::Error& e) {
            if (!isLockConflict(e)) {
                if (tx->active()) throw;  // not from commit: a fault of the body itself
                EQ_ERROR(label, "commit failed:", e.what());
                return TxOutcome::CommitFailed;
            }
            if (tx->active()) {
                try {
                    tx->rollback();
                } catch (const std::exception&) {
                    // the connection is dropped with the transaction; nothing else to undo
                }
            }
            // With kLockRetries at 3, attempts 0 to 3 may run, and a conflict in attempt 3 gives
            // up. body can thus run four times and must build its state afresh each time.
            if (attempt >= kLockRetries) {
                EQ_ERROR(label, "failed after", kLockRetries, "retries:", e.what());
                return TxOutcome::GaveUp;
            }
            EQ_INFO(label, "retried after a lock conflict:", e.what());
        }
    }
}

void printBeginFailure(std::string_view error) {
    std::cerr << "tx.Begin 事务启动失败__error: " << error << std::endl;
}

std::optional<db::Transaction> beginOrReport(db::Pool& pool) {
    try {
        return pool.begin();
    } catch (const std::exception& e) {
        printBeginFailure(e.what());
        return std::nullopt;
    }
}

}  // namespace eq::jobs
