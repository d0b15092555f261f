#pragma once
// An open transaction on one pool connection. Rolls back on destruction unless commit() or
// rollback() ran; the connection goes back to the pool when the transaction ends.
#include <optional>
#include <string>

#include "db/pool.h"
#include "db/result.h"

namespace eq::db {

class Transaction final : public Executor {
public:
    Transaction(Pool& pool, Pool::Lease lease);  // use Pool::begin(): it holds a slot
    Transaction(Transaction&&) noexcept;
    Transaction& operator=(Transaction&&) = delete;
    ~Transaction() override;

    ResultSet query(std::string_view sql, const Args& args = {},
                    std::size_t maxRows = kAllRows) override;
    ExecResult exec(std::string_view sql, const Args& args = {}) override;
    ResultSet queryTexts(std::string_view sql, const Args& args = {}) override;
    void each(std::string_view sql, const Args& args, RowSink& sink,
              Keep keep = Keep::All) override;

    // Both throw Error on failure; afterwards the transaction is ended either way.
    void commit();
    void rollback();
    bool active() const { return lease_.has_value(); }

    // The pool this transaction was begun on (forms that read beside the transaction use it).
    Pool& pool() { return *pool_; }

private:
    Pool::Lease end();

    Pool* pool_;
    std::optional<Pool::Lease> lease_;  // held while the transaction is open
};

// Commits the transaction (when one was begun and is still open) as the scope ends: for reads
// whose transaction ends after the answer. A failed commit is logged with `label`.
class CommitOnExit final {
public:
    CommitOnExit(std::optional<Transaction>& tx, std::string label)
        : tx_(tx), label_(std::move(label)) {}
    CommitOnExit(const CommitOnExit&) = delete;
    CommitOnExit& operator=(const CommitOnExit&) = delete;
    ~CommitOnExit();

private:
    std::optional<Transaction>& tx_;
    std::string label_;
};

}  // namespace eq::db
