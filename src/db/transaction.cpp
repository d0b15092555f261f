#include "db/transaction.h"

#include "db/connection.h"
#include "db/error.h"
#include "log/log.h"

namespace eq::db {

Transaction::Transaction(Pool& pool, Pool::Lease lease) : pool_(&pool) {
    lease_.emplace(std::move(lease));
}

Transaction::Transaction(Transaction&& o) noexcept : pool_(o.pool_) {
    if (o.lease_) {
        lease_.emplace(std::move(*o.lease_));
        o.lease_.reset();
    }
}

Transaction::~Transaction() {
    if (!lease_) return;
    try {
        rollback();
    } catch (...) {
        // The connection is discarded when it broke; nothing else to do here.
    }
}

// Ends the transaction's hold on its connection and its transaction slot; the lease given
// back returns the connection when it goes out of scope.
Pool::Lease Transaction::end() {
    Pool::Lease lease = std::move(*lease_);
    lease_.reset();
    pool_->releaseTransactionSlot();
    return lease;
}

ResultSet Transaction::query(std::string_view sql, const Args& args, std::size_t maxRows) {
    if (!lease_) throw Error("sql: transaction has already been committed or rolled back");
    return lease_->conn().query(sql, args, maxRows);
}

ResultSet Transaction::queryTexts(std::string_view sql, const Args& args) {
    if (!lease_) throw Error("sql: transaction has already been committed or rolled back");
    return lease_->conn().query(sql, args, kAllRows, Connection::Keep::Texts);
}

void Transaction::each(std::string_view sql, const Args& args, RowSink& sink, Keep keep) {
    if (!lease_) throw Error("sql: transaction has already been committed or rolled back");
    lease_->conn().each(sql, args, sink, keep);
}

ExecResult Transaction::exec(std::string_view sql, const Args& args) {
    if (!lease_) throw Error("sql: transaction has already been committed or rolled back");
    return lease_->conn().exec(sql, args);
}

void Transaction::commit() {
    if (!lease_) throw Error("sql: transaction has already been committed or rolled back");
    Pool::Lease lease = end();
    try {
        lease.conn().exec("COMMIT", {});
    } catch (const Error&) {
        // Leave nothing open on a connection that goes back to the pool.
        if (!lease.conn().broken()) {
            try {
                lease.conn().exec("ROLLBACK", {});
            } catch (const Error&) {
            }
        }
        throw;
    }
}

void Transaction::rollback() {
    if (!lease_) throw Error("sql: transaction has already been committed or rolled back");
    Pool::Lease lease = end();
    lease.conn().exec("ROLLBACK", {});
}

CommitOnExit::~CommitOnExit() {
    try {
        if (tx_ && tx_->active()) tx_->commit();
    } catch (const std::exception& e) {
        EQ_ERROR(label_, e.what());
    }
}

}  // namespace eq::db
