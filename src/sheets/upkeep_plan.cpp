/*
 * Fills equipment rows with calendar cells. For each row with an id, addUpkeepCells fetches the
 * plans, then the work orders of each plan, and writes one member per order, with the key from
 * upkeepDayKey and the state from upkeepState. Dates are handled as text throughout, which works
 * because YYYY-MM-DD sorts in date order. The clock behind dateOfYesterday can be replaced and is
 * guarded by a mutex.
 */
#include "sheets/upkeep_plan.h"

#include <ctime>
#include <exception>
#include <mutex>

#include "db/rows.h"

namespace eq::sheets {
namespace {

// Takes the equipment id and then the month three times. A plan qualifies by its own month or by
// having a work order in that month, so an order moved out of its plan's month is still found.
constexpr const char* kPlansSql =
    "SELECT seviceplan.* FROM seviceplan WHERE seviceplan.eqId = ? AND (seviceplan.month=? OR "
    "(SELECT COUNT(*) FROM bigupkeep WHERE seviceplanId = seviceplan.`id` AND plantime BETWEEN "
    "CONCAT(?,'-01') AND CONCAT(?,'-31'))>0) ";
constexpr const char* kOrdersSql =
    "SELECT * FROM bigupkeep where seviceplanId = ? and plantime between concat(?,'-01') and "
    "concat(?,'-31') ";

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Rows of a calendar query; a failure (already on the console log) gives none.
std::vector<db::TextRow> rowsOrNone(db::Pool& db, const char* sql, const db::Args& args) {
    try {
        return db::MapStrList(db, sql, args);
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace

std::optional<std::string> upkeepDayKey(std::string_view plantime) {
    // Nine characters are the least that reach a day digit at index 8, as in "2024-05-5".
    if (plantime.size() < 9) return std::nullopt;
    // The day is the two characters after "YYYY-MM-"; whatever follows (a time) is not part of it.
    std::string_view day = plantime.substr(8, 2);
    // Both spellings of a day must give one key: "2024-05-5 08:00" yields "5 " and loses the
    // blank, "2024-05-05" yields "05" and loses the zero, and each ends as "m5".
    if (day.size() == 2 && !isDigit(day[1])) day = day.substr(0, 1);
    if (day.size() == 2 && day[0] == '0') day = day.substr(1);
    return "m" + std::string(day);
}

int upkeepState(std::string_view flowCompeleted, std::string_view plantime,
                std::string_view overdueBefore) {
    // Tested first, so a finished order stays 1 however old its plantime is.
    if (flowCompeleted >= std::string_view("2")) return 1;
    // With overdueBefore "2024-05-06", "2024-05-05 17:00" is overdue, while "2024-05-06 08:00" is
    // not: the longer text sorts after its own prefix.
    if (plantime < overdueBefore) return 2;
    return 0;
}

namespace {

std::mutex clockMu;
std::function<std::time_t()> clockNow;

std::time_t upkeepNow() {
    const std::lock_guard lock(clockMu);
    // The replacement clock runs with the mutex held, so it must not call setUpkeepClock, which
    // would lock the same mutex again.
    return clockNow ? clockNow() : std::time(nullptr);
}

}  // namespace

void setUpkeepClock(std::function<std::time_t()> now) {
    const std::lock_guard lock(clockMu);
    clockNow = std::move(now);
}

std::string dateOfYesterday() {
    const std::time_t t = upkeepNow() - 24 * 3600;
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return buf;
}

std::optional<std::string> addUpkeepCells(db::Pool& db, json::Json& rows, const std::string& month,
                                          const std::string& overdueBefore) {
    if (!rows.is_array()) return std::nullopt;
    for (json::Json& row : rows) {
        if (!row.is_object()) continue;
        const auto id = row.find("id");
        if (id == row.end()) continue;
        // Text is taken as it is because dump would add quotes; a numeric id 7 and a text id "7"
        // both become 7.
        const std::string eqId = id->is_string() ? id->get<std::string>() : id->dump();
        for (const db::TextRow& plan : rowsOrNone(db, kPlansSql, {eqId, month, month, month})) {
            const std::string& planId = db::textOf(plan, "id");
            for (const db::TextRow& order : rowsOrNone(db, kOrdersSql, {planId, month, month})) {
                const std::string& plantime = db::textOf(order, "plantime");
                const auto key = upkeepDayKey(plantime);
                if (!key) return plantime;
                const int state =
                    upkeepState(db::textOf(order, "flowCompeleted"), plantime, overdueBefore);
                // Orders that fall on the same day share a key, and the one read last replaces the
                // others. Plan 7 "Oil" with overdue order 31 and an empty pushbackId gives
                // "Oil#7#2#31#".
                row[*key] = db::textOf(plan, "upkeepName") + "#" + planId + "#" +
                            std::to_string(state) + "#" + db::textOf(order, "id") + "#" +
                            db::textOf(order, "pushbackId");
            }
        }
    }
    return std::nullopt;
}

}  // namespace eq::sheets
