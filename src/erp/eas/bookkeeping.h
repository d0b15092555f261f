#pragma once
// The sync flags of the pushed rows: `issync` = 1 after a good push, `msg` = the text of the
// last push error. Table names are this module's own constants, never outside input.
#include <optional>
#include <string>
#include <string_view>

#include "db/transaction.h"

namespace eq::erp::eas {

// Sets issync = 1 on the row; nullopt or the statement's error.
std::optional<std::string> markSynced(db::Transaction& tx, std::string_view table,
                                      const std::string& id);
// Stores the error text in msg of the row, cut to the column's declared length.
std::optional<std::string> storeMessage(db::Transaction& tx, std::string_view table,
                                        const std::string& id, const std::string& text);

// The declared size of a text column: characters, and bytes (a TEXT column holds 65535 bytes,
// however many characters that is).
struct ColumnLimit final {
    std::size_t chars = 0;
    std::size_t bytes = 0;  // 0 = no byte limit beyond the characters
};
// The text cut to the limit, never inside a UTF-8 sequence.
std::string cutToLimit(const std::string& text, const ColumnLimit& limit);
// The declared size of `table`.msg in the current database, read from information_schema once
// per table (nullopt when unknown). Deployments differ, so it is not assumed.
std::optional<ColumnLimit> messageLimit(db::Executor& on, std::string_view table);

}  // namespace eq::erp::eas
