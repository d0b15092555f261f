#pragma once
// An open transaction on one pool connection. Rolls back on destruction unless commit() or
// rollback() ran; the connection goes back to the pool when the transaction ends.
#include <optional>

#include "db/pool.h"
#include "db/result.h"

namespace eq::db {

class Transaction final : public Executor {
public:
    Transaction(Pool& pool, Pool::Lease lease);  // use Pool::begin()
    Transaction(Transaction&&) noexcept;
    Transaction& operator=(Transaction&&) = delete;
    ~Transaction() override;

    ResultSet query(std::string_view sql, const Args& args = {},
                    std::size_t maxRows = kAllRows) override;
    ExecResult exec(std::string_view sql, const Args& args = {}) override;

    // Both throw Error on failure; afterwards the transaction is ended either way.
    void commit();
    void rollback();
    bool active() const { return lease_.has_value(); }

    // The pool this transaction was begun on (forms that read beside the transaction use it).
    Pool& pool() { return *pool_; }

private:
    Pool* pool_;
    std::optional<Pool::Lease> lease_;
};

}  // namespace eq::db
