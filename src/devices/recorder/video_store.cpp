/*
 * Keeps the video table in step with the recorder: UpdateOrAddVideo() changes the rows of a work
 * order or inserts the first one, and QueryVideo() reads rows back. The UPDATE and the query both
 * take their columns from setFields(), so a zero or empty field is left out of SET and WHERE
 * alike. Because a save is a count followed by a write, the saves of one work order run one at a
 * time under a mutex from lockOf(), while other work orders use mutexes of their own.
 */
#include "devices/recorder/video_store.h"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>

#include "db/handles.h"
#include "db/query_forms.h"
#include "db/rows.h"
#include "log/log.h"

namespace eq::devices::recorder {
namespace {

std::mutex locksMu;
std::map<std::int64_t, std::weak_ptr<std::mutex>> locks;

std::shared_ptr<std::mutex> lockOf(std::int64_t upkeepId) {
    const std::lock_guard lock(locksMu);
    auto& weak = locks[upkeepId];
    // An expired entry means that no save holds the old mutex, so making a new one cannot let two
    // saves of one work order overlap.
    auto strong = weak.lock();
    if (!strong) {
        strong = std::make_shared<std::mutex>();
        weak = strong;
    }
    // Drops the entries of finished saves so that the map does not grow with each work order; the
    // entry just taken survives because strong holds it.
    for (auto it = locks.begin(); it != locks.end();) {
        it = it->second.expired() ? locks.erase(it) : std::next(it);
    }
    return strong;
}

// The set fields as (column, value), in the table's order.
std::vector<std::pair<const char*, db::Value>> setFields(const McsVideo& v) {
    // A column therefore cannot be reset to zero or empty by an update.
    std::vector<std::pair<const char*, db::Value>> out;
    if (v.empId != 0) out.emplace_back("empId", v.empId);
    if (!v.deviceId.empty()) out.emplace_back("deviceId", v.deviceId);
    if (v.upkeepId != 0) out.emplace_back("upkeepId", v.upkeepId);
    if (!v.createTime.empty()) out.emplace_back("createTime", v.createTime);
    if (!v.newCreateTime.empty()) out.emplace_back("newCreateTime", v.newCreateTime);
    if (!v.location.empty()) out.emplace_back("location", v.location);
    if (v.endRecord != 0) out.emplace_back("endRecord", v.endRecord);
    return out;
}

std::string describe(const McsVideo& v) {
    return "{upkeepId " + std::to_string(v.upkeepId) + ", deviceId " + v.deviceId + "}";
}

std::int64_t nowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

std::optional<std::string> UpdateOrAddVideo(const McsVideo& v) {
    // Declared before the guard so that it is destroyed after it; the map holds only a weak
    // reference, so this pointer keeps the mutex alive.
    const auto mu = lockOf(v.upkeepId);
    const std::lock_guard serial(*mu);
    const auto fields = setFields(v);
    try {
        // Matched rows count, not changed ones: a repeated identical save must not insert.
        const std::string count = db::textOf(
            db::MapStr(db::dao(), "SELECT COUNT(*) AS n FROM `video` WHERE `upkeepId` = ?",
                       {v.upkeepId}),
            "n");
        if (count != "0") {
            std::string sql = "UPDATE `video` SET ";
            db::Args args;
            // A record with only upkeepId 17 and endRecord 1 sets those two columns, with the
            // arguments 17, 1 and then 17 again for the WHERE.
            for (const auto& [column, value] : fields) {
                if (!args.empty()) sql += ", ";
                sql += std::string("`") + column + "` = ?";
                args.push_back(value);
            }
            sql += " WHERE `upkeepId` = ?";
            args.emplace_back(v.upkeepId);
            db::ExecQuery(db::dao(), sql, args);
            return std::nullopt;
        }
    } catch (const std::exception& e) {
        console::line("UpdateOrAddVideo update " + std::string(e.what()) + " " + describe(v));
        // Returning here keeps a failed count or update from falling through to the insert.
        return e.what();
    }
    try {
        McsVideo row = v;
        // Only an insert fills in the current time; an update leaves the column alone when
        // createTime is empty.
        if (row.createTime.empty()) row.createTime = localText(nowSeconds());
        db::ExecQuery(db::dao(),
                      "INSERT INTO `video` (`empId`, `deviceId`, `upkeepId`, `createTime`, "
                      "`newCreateTime`, `location`, `endRecord`) VALUES (?, ?, ?, ?, ?, ?, ?)",
                      {row.empId, row.deviceId, row.upkeepId, row.createTime,
                       row.newCreateTime.empty() ? db::Value() : db::Value(row.newCreateTime),
                       row.location, row.endRecord});
    } catch (const std::exception& e) {
        console::line("UpdateOrAddVideo create " + std::string(e.what()) + " " + describe(v));
        return e.what();
    }
    return std::nullopt;
}

std::vector<McsVideo> QueryVideo(const McsVideo& v) {
    std::string sql =
        "SELECT `empId`, `deviceId`, `upkeepId`, "
        "IFNULL(DATE_FORMAT(`createTime`, '%Y-%m-%d %H:%i:%s'), '') AS `createTime`, "
        "IFNULL(DATE_FORMAT(`newCreateTime`, '%Y-%m-%d %H:%i:%s'), '') AS `newCreateTime`, "
        "`location`, `endRecord` FROM `video`";
    db::Args args;
    // With no field set there is no WHERE, and the whole table is returned.
    for (const auto& [column, value] : setFields(v)) {
        sql += args.empty() ? " WHERE " : " AND ";
        sql += std::string("`") + column + "` = ?";
        args.push_back(value);
    }
    // The client's poll() reads only the first row, which this order makes the one with the lowest
    // id.
    sql += " ORDER BY `id`";
    std::vector<McsVideo> out;
    for (const auto& row : db::MapStrList(db::dao(), sql, args)) {
        McsVideo r;
        // The leading zero turns an empty text into 0 where stoll() would throw; "42" becomes
        // "042", which is still 42 in base 10.
        r.empId = std::stoll("0" + db::textOf(row, "empId"));
        r.deviceId = db::textOf(row, "deviceId");
        r.upkeepId = std::stoll("0" + db::textOf(row, "upkeepId"));
        r.createTime = db::textOf(row, "createTime");
        r.newCreateTime = db::textOf(row, "newCreateTime");
        r.location = db::textOf(row, "location");
        r.endRecord = std::stoll("0" + db::textOf(row, "endRecord"));
        out.push_back(std::move(r));
    }
    return out;
}

}  // namespace eq::devices::recorder
