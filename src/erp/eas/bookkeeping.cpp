/*
 * Writes the outcome of a push onto its row and, for messages, finds out how long the text may be.
 * storeMessage asks messageLimit for the column size, shortens the text with cutToLimit and then
 * updates; sizes found are cached for the whole process behind one mutex. Errors of the updates
 * come back as text rather than exceptions, so that the caller can roll back its transaction.
 */
#include "erp/eas/bookkeeping.h"

#include <map>
#include <mutex>

#include "log/log.h"

namespace eq::erp::eas {

namespace {

std::mutex& lengthsMutex() {
    static std::mutex mu;
    return mu;
}

// The transparent comparison lets a string_view be looked up without building a string.
std::map<std::string, ColumnLimit, std::less<>>& limits() {
    static std::map<std::string, ColumnLimit, std::less<>> cache;
    return cache;
}

}  // namespace

std::string cutToLimit(const std::string& text, const ColumnLimit& limit) {
    std::size_t chars = 0;
    std::size_t end = 0;  // end of the last whole character that fits
    // Only the starts of characters and the end of the text are places to cut. With "查询" (3 bytes
    // each) and a limit of 10 characters and 4 bytes, end reaches 3, then i = 6 passes 4 and the
    // loop stops, leaving "查".
    for (std::size_t i = 0; i <= text.size(); ++i) {
        const bool boundary =
            i == text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
        if (!boundary) continue;
        if (limit.bytes > 0 && i > limit.bytes) break;
        end = i;
        if (i == text.size() || chars == limit.chars) break;
        ++chars;
    }
    return text.substr(0, end);
}

std::optional<ColumnLimit> messageLimit(db::Executor& on, std::string_view table) {
    {
        // The lock is released before the query, so a slow read does not hold up lookups of other
        // tables; two threads may therefore both read a size and both store it.
        std::lock_guard lock(lengthsMutex());
        if (const auto it = limits().find(table); it != limits().end()) return it->second;
    }
    try {
        const db::ResultSet rs = on.query(
            "SELECT CHARACTER_MAXIMUM_LENGTH, CHARACTER_OCTET_LENGTH FROM "
            "information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = ? "
            "AND COLUMN_NAME = 'msg'",
            {std::string(table)});
        // Failures are not cached, so the next message tries again.
        if (rs.rows.empty() || rs.rows.front().size() < 2) return std::nullopt;
        const auto chars = rs.rows.front()[0].toInt64();
        const auto bytes = rs.rows.front()[1].toInt64();
        if (!chars || *chars <= 0) return std::nullopt;
        ColumnLimit limit{static_cast<std::size_t>(*chars),
                          bytes && *bytes > 0 ? static_cast<std::size_t>(*bytes) : 0};
        std::lock_guard lock(lengthsMutex());
        limits()[std::string(table)] = limit;
        return limit;
    } catch (const std::exception& e) {
        EQ_ERROR("msg column length of", table, "unknown:", e.what());
        return std::nullopt;
    }
}

std::optional<std::string> markSynced(db::Transaction& tx, std::string_view table,
                                      const std::string& id) {
    try {
        tx.exec("UPDATE " + std::string(table) + " SET issync = 1 WHERE id = ?", {id});
        return std::nullopt;
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
}

std::optional<std::string> storeMessage(db::Transaction& tx, std::string_view table,
                                        const std::string& id, const std::string& text) {
    std::string msg = text;
    // Under strict mode a text longer than the column fails the statement, and the error of
    // the push would be lost with it.
    if (const auto limit = messageLimit(tx.pool(), table)) msg = cutToLimit(msg, *limit);
    try {
        tx.exec("UPDATE " + std::string(table) + " SET msg = ? WHERE id = ?", {msg, id});
        return std::nullopt;
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
}

}  // namespace eq::erp::eas
