/*
 * Writes decoded replies to the fingerprint tables and estimates a tag's position from them. Both
 * saves take the reply as hex text, decode it and upsert one row per beacon; the position query
 * then compares the tag's rows with those of the reference points. Exceptions from the database
 * end here and become a failed result carrying their text.
 */
#include "devices/serial/store.h"

#include <exception>

#include "db/handles.h"
#include "devices/serial/frame.h"

namespace eq::devices::serial {
namespace {

// For each reference point the inner query sums the rssi differences over the beacons it shares
// with the tag, and keeps the `limit` smallest sums. With limit 2 and sums of 5 at (0, 0), 7 at
// (10, 0) and 30 at (10, 20), the answer is X = 5, Y = 0.
constexpr const char* kPosition =
    " SELECT AVG(X) X,AVG(Y) Y FROM  ( SELECT `cps_m`.x,`cps_m`.y, "
    "SUM(ABS(`cps_d`.`rssi`-`cps_point`.`rssi`)) absrssi FROM `cps_d` JOIN `cps_point` ON "
    "`cps_d`.`beaconid`=`cps_point`.`beaconid` JOIN `cps_m` ON `cps_m`.`id`=`cps_d`.`pid` WHERE  "
    "`cps_point`.`tagid`= ? GROUP BY `cps_m`.x,`cps_m`.y ORDER BY "
    "SUM(ABS(`cps_d`.`rssi`-`cps_point`.`rssi`)) LIMIT ?) AS d ";

SaveResult failure(const std::exception& e) {
    return {false, json::Json(e.what())};
}

}  // namespace

SaveResult saveData(std::string_view receStr, std::int64_t x, std::int64_t y) {
    try {
        // The point must exist before its readings, since the insert below looks up its `id` by x
        // and y. It is stored even when the reply turns out to hold no readings.
        db::ExecQuery(db::dbs(),
                      "INSERT INTO `cps_m` (`barid`, `x`, `y`) VALUES (1, ?, ?) "
                      "ON DUPLICATE KEY UPDATE `barid` = 1",
                      {x, y});
    } catch (const std::exception& e) {
        return failure(e);
    }
    const auto reply = decodeReply(receStr);
    // Below L = 7 there is no room for a pair; this counts as a success whose data is the "no
    // data" text.
    if (!reply || reply->length < 7) return {true, json::Json(kNoData)};
    try {
        for (const auto& [beacon, rssi] : reply->pairs) {
            db::ExecQuery(db::dbs(),
                          "INSERT INTO `cps_d` (`pid`, `beaconid`, `rssi`) SELECT `id`, ?, ? "
                          "FROM `cps_m` WHERE `x` = ? AND `y` = ? "
                          "ON DUPLICATE KEY UPDATE `rssi` = VALUES(`rssi`)",
                          {beacon, rssi, x, y});
        }
    } catch (const std::exception& e) {
        return failure(e);
    }
    return {true, json::Json(kSaved)};
}

SaveResult savePointData(std::string_view receStr, std::int64_t limit) {
    const auto reply = decodeReply(receStr);
    if (!reply || reply->length < 7) return {true, json::Json(kNoData)};
    try {
        for (const auto& [beacon, rssi] : reply->pairs) {
            db::ExecQuery(db::dbs(),
                          "INSERT INTO `cps_point` (`tagid`, `beaconid`, `rssi`) VALUES (?, ?, ?) "
                          "ON DUPLICATE KEY UPDATE `rssi` = VALUES(`rssi`)",
                          {reply->tagId, beacon, rssi});
        }
        // The arguments follow the order of the placeholders, tag first. When no point shares a
        // beacon with the tag, AVG still yields one row, with X and Y null.
        db::PagedResult r = db::QueryByMap(db::dbs(), kPosition, 0, 0, {reply->tagId, limit});
        return {true, std::move(r).toJson()};
    } catch (const std::exception& e) {
        return failure(e);
    }
}

}  // namespace eq::devices::serial
