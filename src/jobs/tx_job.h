#pragma once
// One scheduled job's transaction: begun on a pool, committed whatever its statements did, and
// repeated whole when the server reports a deadlock or a lock-wait time-out (MySQL errors 1213
// and 1205). After such an error the server has rolled the transaction back (or left it half
// done), so going on would commit part of the job; the whole attempt is rolled back and run
// again, at most kLockRetries more times, and then logged as failed.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "db/error.h"
#include "db/pool.h"
#include "db/transaction.h"

namespace eq::jobs {

inline constexpr int kLockRetries = 3;

// A deadlock or lock-wait time-out: the attempt must be repeated whole.
bool isLockConflict(const db::Error& e);
// Rethrows `e` when it is a deadlock or a lock-wait time-out; returns otherwise.
void rethrowLockConflict(const db::Error& e);

enum class TxOutcome { BeginFailed, Committed, CommitFailed, GaveUp };

// Runs `body` in a transaction on `pool` and commits. A failed begin puts its text in
// `beginError` and ends at once (the caller reports it in its own form). A failed commit is
// logged at ERROR with `label`.
TxOutcome runJobTransaction(db::Pool& pool, std::string_view label,
                            const std::function<void(db::Transaction&)>& body,
                            std::string& beginError);

// The standard report of a failed begin: "tx.Begin 事务启动失败__error: <text>" on standard
// error, without date.
void printBeginFailure(std::string_view error);

// A transaction begun on `pool`, or nullopt after printing the standard report of a failed
// begin.
std::optional<db::Transaction> beginOrReport(db::Pool& pool);

}  // namespace eq::jobs
