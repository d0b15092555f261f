#include "booking/executor.h"

#include <chrono>
#include <random>
#include <thread>
#include <utility>

#include "booking/references.h"
#include "data/binding.h"
#include "data/errmsg.h"
#include "db/error.h"
#include "db/handles.h"
#include "db/query_forms.h"
#include "erp/hooks.h"
#include "log/log.h"

namespace eq::booking {

namespace {

using json::Json;

// Rows of a query result as stored in "resultmaps": the list, or null when there is none.
Json rowsOrNull(Json list) {
    if (!list.is_array() || list.empty()) return nullptr;
    return list;
}

std::string partIdText(const Json* parentRow) {
    if (parentRow == nullptr || !parentRow->is_object()) return {};
    const auto id = parentRow->find("id");
    if (id == parentRow->end()) return {};
    if (id->is_string()) return id->get<std::string>();
    return exactNumberText(*id);
}

Json queryRows(Statements& statements, const db::SqlEntry& sql, std::int64_t count,
               const db::Args& args, const char* kind) {
    try {
        return rowsOrNull(statements.query(sql, count, args));
    } catch (const std::exception& e) {
        if (kind != nullptr) console::stdoutLine(std::string(kind) + " ", e.what());
        throw;
    }
}

}  // namespace

db::SqlEntry TransactionStatements::lookup(const std::string& name) {
    return db::catalog().GetSqlByName(name);
}

Json TransactionStatements::query(const db::SqlEntry& sql, std::int64_t count,
                                  const db::Args& args) {
    return db::QueryByMap(db::dbs(), sql.sql, 0, count, args).list;
}

db::ExecResult TransactionStatements::exec(const db::SqlEntry& sql, const db::Args& args) {
    return db::ExecQueryT(sql.sql, args, tx_);
}

db::Args bindEntryArguments(const Json& entry, std::string_view paramList, const Json& common,
                            const Json& topEntries, const Json* parentRow, const Json* siblings) {
    db::Args args;
    const auto parammaps = entry.find("parammaps");
    if (parammaps == entry.end() || !parammaps->is_object()) return args;
    const auto items = data::splitParams(paramList);
    args.reserve(items.size());
    for (const auto& item : items) {
        const auto member = parammaps->find(item);
        const Json& value = member == parammaps->end() ? Json() : *member;
        args.emplace_back(resolveParam(value, common, topEntries, parentRow, siblings));
    }
    return args;
}

Json ExecDataParam(Json& entry, const Json& common, const Json& topEntries, const Json* parentRow,
                   const Json* siblings, Statements& statements, PartPushes& pushes) {
    const auto name = entry.find("name");
    if (name == entry.end() || !name->is_string()) {
        throw BookingError("配置项缺少名称(name)");
    }
    const std::string entryName = name->get<std::string>();
    if (entryName == "batchPartsSH") pushes.push_back(partIdText(parentRow));

    std::string kind;
    if (const auto type = entry.find("type"); type != entry.end()) {
        if (!type->is_string()) throw BookingError("配置项" + entryName + "的类型(type)不是文本");
        kind = type->get<std::string>();
    }
    db::SqlEntry sql;
    db::Args args;
    if (!kind.empty()) {
        sql = statements.lookup(entryName);
        if (!sql.found()) throw BookingError("未找到可用的SQL配置: " + entryName);
        args = bindEntryArguments(entry, sql.params, common, topEntries, parentRow, siblings);
    }

    if (kind == "s1" || kind == "sm") {
        entry["resultmaps"] =
            queryRows(statements, sql, kind == "s1" ? 1 : 0, args, kind == "sm" ? "sm" : nullptr);
        ExitsChildrenParam(entry, entry["resultmaps"], topEntries, common, statements, pushes);
        return entry["resultmaps"];
    }
    if (kind == "v") {
        entry["resultmaps"] = queryRows(statements, sql, 1, args, "v");
        const Json& rows = entry["resultmaps"];
        if (!rows.is_array() || !rows.front().is_object()) {
            throw BookingError("校验" + entryName + "没有返回结果");
        }
        const auto vmsg = rows.front().find("vmsg");
        if (vmsg == rows.front().end() || !vmsg->is_string()) {
            throw BookingError("校验" + entryName + "的vmsg不是文本");
        }
        if (!vmsg->get_ref<const std::string&>().empty()) {
            throw BookingError(vmsg->get<std::string>());
        }
        return nullptr;
    }
    if (kind == "e") {
        const db::ExecResult result = statements.exec(sql, args);
        entry["resultmaps"] = result.toJson();
        Json record = Json::object();
        record["result"] = Json::object();
        record["LastInsertId"] = result.lastInsertId;
        return Json::array({std::move(record)});
    }
    // No kind: a client-given result object drives the children.
    if (const auto given = entry.find("resultmaps");
        given != entry.end() && given->is_object() && entry.contains("children")) {
        auto list = given->find("list");
        if (list == given->end()) {
            throw BookingError("配置项" + entryName + "的resultmaps没有list");
        }
        ExitsChildrenParam(entry, *list, topEntries, common, statements, pushes);
    }
    return nullptr;
}

void ExitsChildrenParam(Json& entry, Json& rows, const Json& topEntries, const Json& common,
                        Statements& statements, PartPushes& pushes) {
    const auto childrenIt = entry.find("children");
    if (childrenIt == entry.end()) return;
    if (rows.is_null()) return;
    const std::string entryName = entry.value("name", std::string{});
    if (!rows.is_array()) throw BookingError("配置项" + entryName + "的结果不是列表");
    if (rows.empty()) return;
    Json& children = *childrenIt;
    if (!children.is_array()) throw BookingError("配置项" + entryName + "的children不是列表");
    for (const auto& child : children) {
        if (!child.is_object()) throw BookingError("配置项" + entryName + "的子项不是对象");
    }
    for (Json& row : rows) {
        if (!row.is_object()) throw BookingError("配置项" + entryName + "的结果行不是对象");
        Json records = Json::array();
        for (Json& child : children) {
            Json record = Json::object();
            const auto resultname = child.find("resultname");
            const auto childName = child.find("name");
            record["resultname"] = resultname != child.end()  ? *resultname
                                   : childName != child.end() ? *childName
                                                              : Json();
            record["resultmaps"] =
                ExecDataParam(child, common, topEntries, &row, &records, statements, pushes);
            records.push_back(std::move(record));
        }
        row["children"] = std::move(records);
    }
}

BookingInput readBookingBody(const Json& body, const std::string& tokenUser) {
    BookingInput input;
    if (const auto it = body.find("common"); it != body.end() && it->is_object()) {
        input.common = *it;
    }
    if (const auto it = body.find("data"); it != body.end() && it->is_array()) {
        for (const auto& entry : *it) {
            if (entry.is_object()) input.entries.push_back(entry);
        }
    }
    input.common["jwt_username"] = tokenUser;
    return input;
}

namespace {

Json resolvedParammaps(const Json& entry, const Json& common, const Json& topEntries) {
    const auto parammaps = entry.find("parammaps");
    if (parammaps == entry.end() || !parammaps->is_object()) return nullptr;
    Json resolved = *parammaps;
    for (auto it = resolved.begin(); it != resolved.end(); ++it) {
        Json& value = it.value();
        if (!value.is_string() || !isReference(value.get_ref<const std::string&>())) continue;
        try {
            value = resolveParamValue(value, common, topEntries);
        } catch (const BookingError&) {
            // A member no parameter binds may hold what could never be bound; the hooks then
            // see it as the client wrote it.
        }
    }
    return resolved;
}

}  // namespace

void runEntries(Json& entries, const Json& common, Statements& statements, PartPushes& pushes,
                std::vector<Json>* resolved) {
    if (resolved != nullptr) resolved->reserve(entries.size());
    for (Json& entry : entries) {
        if (!entry.contains("resultname")) entry["resultname"] = entry["name"];
        // Resolved as the entry's own arguments are: against the results before it.
        if (resolved != nullptr) resolved->push_back(resolvedParammaps(entry, common, entries));
        ExecDataParam(entry, common, entries, nullptr, nullptr, statements, pushes);
    }
}

namespace {

// Runs of one booking, the first included, when the database keeps giving it up over locks.
constexpr int kBookingRuns = 3;

// The pause before run `next` (2, 3): random, so that the bookings that collided do not meet
// again at once, and longer each time (10-25 ms, then 20-50 ms).
std::chrono::milliseconds pauseBeforeRun(int next) {
    thread_local std::minstd_rand engine{std::random_device{}()};
    const int least = 10 * (next - 1);
    return std::chrono::milliseconds(
        std::uniform_int_distribution<int>(least, least * 5 / 2)(engine));
}

bool lockConflict(const std::exception& e) {
    const auto* error = dynamic_cast<const db::Error*>(&e);
    return error != nullptr && error->lockConflict();
}

// One run of a booking: begin, the entries in order, commit. Throws what ended it, the
// transaction rolled back. A failure that is to be run again (`retried` says whether a lock
// conflict would be) is left to the caller's WARN line.
void runOnce(Json& entries, const Json& common, PartPushes& pushes, std::vector<Json>* resolved,
             bool retried) {
    db::Transaction tx = [&] {
        try {
            return db::dbs().begin();
        } catch (const std::exception& e) {
            EQ_ERROR("tx.Begin 事务启动失败__error:", e.what());
            throw;
        }
    }();
    try {
        TransactionStatements statements(tx);
        runEntries(entries, common, statements, pushes, resolved);
    } catch (const std::exception& e) {
        if (!(retried && lockConflict(e))) {
            EQ_ERROR("ExecDataParam error:", e.what());
            console::stdoutLine("__error:", e.what());
        }
        throw;  // the transaction rolls back as it ends
    }
    tx.commit();
}

}  // namespace

BookingResult runBooking(const Json& body, const std::string& tokenUser) {
    BookingResult result;
    BookingInput input = readBookingBody(body, tokenUser);
    result.common = std::move(input.common);
    const Json& common = result.common;
    // Decided by the entries' names, which running them does not change.
    result.sapHook = erp::nextServiceWanted(input.entries);
    result.easHook = erp::billTypeWanted(body);
    const bool hooked = result.sapHook || result.easHook;

    // A booking that the database gives up over a lock (a deadlock with another booking, a
    // lock held too long) is run again from its first entry on fresh copies of the entries:
    // each run writes its results into them, and a later entry must see only its own run's.
    // The answer is the last run's.
    std::string failure;
    std::vector<Json> resolved;  // per top-level entry: its parammaps for the hooks
    for (int run = 1;; ++run) {
        result.entries = input.entries;
        result.pushes.clear();
        resolved.clear();
        try {
            runOnce(result.entries, common, result.pushes, hooked ? &resolved : nullptr,
                    run < kBookingRuns);
            break;
        } catch (const std::exception& e) {
            if (run < kBookingRuns && lockConflict(e)) {
                EQ_WARN("ExecDataByConfig run", run, "of", kBookingRuns,
                        "given up, run again:", e.what());
                std::this_thread::sleep_for(pauseBeforeRun(run + 1));
                continue;
            }
            failure = e.what();
            if (failure.empty()) failure = "执行失败";
            break;
        }
    }

    if (!failure.empty()) {
        result.ok = false;
        result.data = data::geterrmsg(failure);
        return result;
    }
    result.ok = true;
    if (hooked) {
        result.hookEntries = result.entries;
        for (std::size_t i = 0; i < resolved.size() && i < result.hookEntries.size(); ++i) {
            if (resolved[i].is_object()) {
                result.hookEntries[i]["parammaps"] = std::move(resolved[i]);
            }
        }
    }
    const auto returnmap = common.find("returnmap");
    const bool longAnswer =
        returnmap != common.end() && !returnmap->is_null() &&
        !(returnmap->is_string() && returnmap->get_ref<const std::string&>().empty());
    result.data = longAnswer ? result.entries : Json(kBookedText);
    return result;
}

void startAfterHooks(const BookingResult& result, const Json& body) {
    if (!result.ok) return;
    if (result.sapHook) erp::startNextService(result.hookEntries);
    for (const auto& id : result.pushes) erp::startEASBillSync(5, Json(id), "1");
    if (!result.easHook) return;
    // The EAS hook reads the body's first member of "data": the objects there are the entries
    // as run, in order, so each gets the parammaps its SAP counterpart got.
    Json hookBody = body;
    if (const auto it = hookBody.find("common"); it != hookBody.end() && it->is_object()) {
        (*it)["jwt_username"] = result.common.at("jwt_username");
    }
    if (const auto data = hookBody.find("data"); data != hookBody.end() && data->is_array()) {
        std::size_t next = 0;
        for (Json& entry : *data) {
            if (!entry.is_object()) continue;
            if (next >= result.hookEntries.size()) break;
            const Json& run = result.hookEntries[next++];
            if (const auto p = run.find("parammaps"); p != run.end() && p->is_object()) {
                entry["parammaps"] = *p;
            }
        }
    }
    erp::startBillType(std::move(hookBody));
}

}  // namespace eq::booking
