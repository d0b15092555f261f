#pragma once
// The maintenance-plan calendar: for each equipment row of a page (text rows with an "id"), one
// member per day of the month on which a work order of one of its plans falls:
//   "m<day>": "<upkeepName>#<plan id>#<state>#<work order id>#<pushbackId>"
// with the state 1 (done: flowCompeleted >= "2" as text), 2 (overdue: plantime, as text, before
// the date of 24 hours ago) or 0 (pending).
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "db/pool.h"
#include "json/json.h"

namespace eq::sheets {

// "m5" for a plantime of the 5th ("2024-05-05"), "m15" for the 15th; nullopt when the plantime
// is shorter than nine characters.
std::optional<std::string> upkeepDayKey(std::string_view plantime);

// 1 done, 2 overdue, 0 pending; `overdueBefore` is the date of 24 hours ago, YYYY-MM-DD.
int upkeepState(std::string_view flowCompeleted, std::string_view plantime,
                std::string_view overdueBefore);

// The local date of 24 hours before now, YYYY-MM-DD.
std::string dateOfYesterday();
// Where "now" comes from (empty: the system clock); tests fix it.
void setUpkeepClock(std::function<std::time_t()> now);

// Adds the cells of `month` (YYYY-MM) to every row of `rows` (an array of text-row objects) that
// has an "id". The plan and work-order queries run on `db`; a failed query leaves its cells out.
// Returns the plantime that cannot give a day, when a work order has one (rows are then
// partly filled and must not be answered).
std::optional<std::string> addUpkeepCells(db::Pool& db, json::Json& rows, const std::string& month,
                                          const std::string& overdueBefore);

}  // namespace eq::sheets
