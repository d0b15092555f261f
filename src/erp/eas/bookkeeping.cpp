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

std::map<std::string, std::size_t, std::less<>>& lengths() {
    static std::map<std::string, std::size_t, std::less<>> cache;
    return cache;
}

}  // namespace

std::string cutToChars(const std::string& text, std::size_t maxChars) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if ((byte & 0xC0) == 0x80) continue;  // continuation byte
        if (chars == maxChars) return text.substr(0, i);
        ++chars;
    }
    return text;
}

std::optional<std::size_t> messageLength(db::Executor& on, std::string_view table) {
    {
        std::lock_guard lock(lengthsMutex());
        if (const auto it = lengths().find(table); it != lengths().end()) return it->second;
    }
    try {
        const db::ResultSet rs = on.query(
            "SELECT CHARACTER_MAXIMUM_LENGTH FROM information_schema.COLUMNS "
            "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = ? AND COLUMN_NAME = 'msg'",
            {std::string(table)});
        if (rs.rows.empty() || rs.rows.front().empty()) return std::nullopt;
        const auto length = rs.rows.front().front().toInt64();
        if (!length || *length <= 0) return std::nullopt;
        std::lock_guard lock(lengthsMutex());
        lengths()[std::string(table)] = static_cast<std::size_t>(*length);
        return static_cast<std::size_t>(*length);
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
    if (const auto length = messageLength(tx.pool(), table)) msg = cutToChars(msg, *length);
    try {
        tx.exec("UPDATE " + std::string(table) + " SET msg = ? WHERE id = ?", {msg, id});
        return std::nullopt;
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
}

}  // namespace eq::erp::eas
