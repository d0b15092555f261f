// The named-SQL write endpoints.
#include <exception>
#include <optional>

#include "config/settings.h"
#include "data/binding.h"
#include "data/dispatch.h"
#include "data/errmsg.h"
#include "data/handlers.h"
#include "data/relation_tables.h"
#include "data/request.h"
#include "db/handles.h"
#include "db/query_forms.h"
#include "db/rows.h"
#include "erp/hooks.h"
#include "http/envelope.h"
#include "http/middleware.h"
#include "log/log.h"

namespace eq::data {
namespace {

using json::Json;

constexpr const char* kSqlNotFound = "sql没有找到";

// Turns an exception from begin() into an empty optional, so that callers can answer with the
// text. error is written on failure only and must not be read when a transaction comes back.
std::optional<db::Transaction> beginOrNull(std::string& error) {
    try {
        return db::dbs().begin();
    } catch (const std::exception& e) {
        error = e.what();
        return std::nullopt;
    }
}

// Commits; the error text when the commit failed.
std::optional<std::string> commit(db::Transaction& tx) {
    try {
        tx.commit();
        return std::nullopt;
    } catch (const std::exception& e) {
        EQ_ERROR("tx.Commit error:", e.what());
        return std::string(e.what());
    }
}

// Swallows a failed rollback after logging it, because callers are already on an error path and
// still have their own answer to send. A transaction that has ended is left alone.
void rollback(db::Transaction& tx) {
    try {
        if (tx.active()) tx.rollback();
    } catch (const std::exception& e) {
        EQ_ERROR("tx.Rollback error:", e.what());
    }
}

// PostDataByName and PostDataByNameOPEN: one statement in a transaction, committed before the
// answer so that a failed commit is not reported as success.
void postByName(http::Context& c, bool open) {
    const http::Answer a{c};
    const Json body = parseObject(c.body());
    // The open form can reach only catalogue names that end in OPEN: a request for "stock" looks
    // up "stockOPEN". This keeps the two endpoints' SQL apart, and the suffixed name is also the
    // one logged.
    const std::string name = memberText(body, "name") + (open ? "OPEN" : "");
    const Json pm = body.contains("parammaps") ? body["parammaps"] : Json();
    // Decided from the request before anything runs, but acted on after the commit. The open form
    // does not trigger the sync, because of the first condition.
    const bool partsCharge = !open && name == "partsCharge" && memberInt(pm, "statue") == 1;

    std::string beginError;
    std::optional<db::Transaction> tx = beginOrNull(beginError);
    if (!tx) {
        console::stdoutLine("__error:", beginError);
        a.Response(200, http::code::ERROR, geterrmsg(beginError));
        return;
    }
    // Looked up through the same transaction. A failed catalogue query comes back as the empty
    // entry here, so it is answered as "not found" just like an unknown name.
    const db::SqlEntry entry = db::catalog().GetSqlByNameDBT(name, *tx);
    if (!entry.found()) {
        // Nothing has been written yet, so this commit merely ends the transaction and its result
        // can be dropped.
        commit(*tx);
        a.Response(200, http::code::ERROR, kSqlNotFound);
        return;
    }
    // The open form binds with an empty user name and does not ask for the token's user.
    const std::string user = open ? std::string() : c.jwtUsername();
    const db::Args args = textArgs(bindArgs(body, entry.params, user));
    if (body.contains("parammaps")) {
        EQ_INFO("PostDataByName ", http::keyMapText(c), clientAddress(c), name, maskedText(pm));
    } else if (body.contains("params")) {
        EQ_INFO("PostDataByName ", http::keyMapText(c), clientAddress(c), name,
                maskedText(body["params"]));
    }
    db::ExecResult result;
    try {
        result = db::ExecQueryT(entry.sql, args, *tx);
    } catch (const std::exception& e) {
        EQ_ERROR("PostDataByName  err: ", e.what());
        commit(*tx);  // the transaction holds nothing else
        a.Response(200, http::code::ERROR, geterrmsg(e.what()));
        return;
    }
    if (auto err = commit(*tx)) {
        a.Response(200, http::code::ERROR, geterrmsg(*err));
        return;
    }
    a.Response(200, http::code::SUCCESS, result.toJson());
    // The part master data goes to EAS only once its change is committed.
    if (partsCharge) erp::startEASBillSync(5, Json(memberText(pm, "id")), memberText(pm, "statue"));
}

}  // namespace

void PostDataByName(http::Context& c) {
    postByName(c, false);
}
void PostDataByNameOPEN(http::Context& c) {
    postByName(c, true);
}

// Takes its values from form fields and runs the statement on the pool, without a transaction of
// its own. One catch covers the catalogue lookup, the binding and the statement, so a failure in
// any of them gets the same error answer.
void PostDataByNameForm(http::Context& c) {
    const http::Answer a{c};
    const std::string name = formField(c, "name");
    EQ_INFO("PostDataByNameForm ", http::keyMapText(c), name);
    try {
        const db::SqlEntry entry = db::catalog().GetSqlByNameDB(name);
        if (!entry.found()) {
            a.ResponseEq(200, http::code::ERROR, 1, kSqlNotFound);
            return;
        }
        std::vector<std::string> texts;
        // One text per parameter name, in the order of the catalogue entry, because the
        // placeholders in the SQL are matched by position.
        for (const std::string& p : splitParams(entry.params)) texts.push_back(formParam(c, p));
        const db::ExecResult r = db::ExecQuery(db::dbs(), entry.sql, textArgs(texts));
        a.ResponseEq(200, http::code::SUCCESS, 0, r.toJson());
    } catch (const std::exception& e) {
        a.ResponseEq(200, http::code::ERROR, 1, e.what());
    }
}

// Runs a batch of named statements independently: a failed one is recorded and the loop goes on,
// and earlier ones stay in effect. The outer answer is SUCCESS even then, so a caller has to read
// the code of every element. Results are keyed by name; when a name occurs twice both statements
// run, but the later result replaces the earlier.
void PostDataByNames(http::Context& c) {
    const Json body = parseObject(c.body());
    Json result = Json::object();
    const Json empty = Json::array();
    // A missing or non-array value falls back to the named empty array, so the loop runs zero
    // times and the answer is an empty object. That array has to outlive the reference.
    const Json& elements =
        body.contains("array") && body["array"].is_array() ? body["array"] : empty;
    for (const Json& el : elements) {
        const std::string name = memberText(el, "name");
        EQ_INFO("PostDataByNames ", http::keyMapText(c), name);
        // Declared outside the try so that the catch can report the bound values. It is still
        // empty when the lookup or the binding itself threw.
        std::vector<std::string> bound;
        try {
            const db::SqlEntry entry = db::catalog().GetSqlByNameDB(name);
            if (!entry.found()) {
                result[name] = Json{{"code", 500}, {"message", kSqlNotFound}, {"param", ""}};
                continue;
            }
            bound = bindArgs(el, entry.params, c.jwtUsername());
            db::ExecQuery(db::dbs(), entry.sql, textArgs(bound));
            result[name] = Json{{"code", 200}, {"message", "success"}, {"msg", "ok"}};
        } catch (const std::exception& e) {
            EQ_ERROR("PostDataByName  err: ", e.what());
            result[name] =
                Json{{"code", 500}, {"message", e.what()}, {"msg", "fail"}, {"param", bound}};
        }
    }
    http::Answer{c}.Response(200, http::code::SUCCESS, result);
}

// Stores a list of meter readings all or none: the named SQL runs once per reading in one
// transaction, and the first failure rolls back the readings before it.
void PostThirdPartyData(http::Context& c) {
    const http::Answer a{c};
    std::string parseError;
    Json body;
    try {
        body = json::parse(c.body());
        // Valid JSON that is not an object, such as a bare list, is refused like a syntax error,
        // since the code below looks up members by name.
        if (!body.is_object()) parseError = "body is not a JSON object";
    } catch (const std::exception& e) {
        parseError = e.what();
    }
    EQ_INFO("PostThirdPartyData ", http::keyMapText(c), clientAddress(c),
            parseError.empty() ? memberText(body, "name") : std::string());
    if (!parseError.empty()) {
        EQ_ERROR("PostThirdPartyData Unmarshal error:", parseError);
        a.Response(200, http::code::ERROR, geterrmsg(parseError));
        return;
    }
    // The pointers refer into body, which must stay unchanged until the loop is done. Elements
    // that are not objects are skipped; with no reading left, the request still ends in "ok".
    std::vector<const Json*> readings;
    if (auto l = body.find("list"); l != body.end() && l->is_array()) {
        for (const Json& r : *l) {
            if (r.is_object()) readings.push_back(&r);
        }
    }
    std::string beginError;
    std::optional<db::Transaction> tx = beginOrNull(beginError);
    if (!tx) {
        EQ_ERROR("tx.Begin 事务启动失败__error:", beginError);
        a.Response(200, http::code::ERROR, geterrmsg(beginError));
        return;
    }
    const Json* nameValue = body.contains("name") ? &body["name"] : nullptr;
    db::SqlEntry entry;
    // A missing or non-string name leaves entry empty, which the check below answers in the same
    // way as an unknown name.
    if (nameValue && nameValue->is_string()) {
        entry = db::catalog().GetSqlByNameDBT(nameValue->get<std::string>(), *tx);
    }
    if (!entry.found()) {
        rollback(*tx);
        a.Response(200, http::code::ERROR, "调用接口不存在");
        return;
    }
    const std::vector<std::string> items = splitParams(entry.params, false);
    std::optional<std::string> failure;
    std::string failedMeter;
    for (const Json* reading : readings) {
        db::Args args;
        for (const std::string& item : items) {
            auto it = reading->find(item);
            // A parameter the reading does not carry is bound as NULL, so the argument count still
            // matches the placeholders.
            args.push_back(it == reading->end() ? db::Value() : jsonArgNumbersAsDouble(*it));
        }
        const Json meter = reading->contains("meterNumber") ? (*reading)["meterNumber"] : Json();
        try {
            // This check goes through the pool and not through tx, so it runs outside the
            // transaction that holds the new readings.
            const auto rows = db::MapStrList(
                db::dbs(),
                "select id from measure where meterNumber = ? and meterType = '电表' and isdel = 0",
                {jsonArg(meter)});
            // Thrown into the catch just below, so that an unknown meter and a failed check end in
            // the same text.
            if (rows.empty()) throw std::runtime_error("电表不存在");
        } catch (const std::exception&) {
            failure = "电表不存在";
        }
        if (!failure) {
            try {
                db::ExecQueryT(entry.sql, args, *tx);
            } catch (const std::exception& e) {
                failure = e.what();
            }
        }
        if (failure) {
            // A meter number sent as a JSON number is not echoed; the answer then ends with the
            // failure text and the two spaces.
            if (meter.is_string()) failedMeter = meter.get<std::string>();
            break;
        }
    }
    if (failure) {
        console::stdoutLine("__error:", *failure);
        rollback(*tx);
        a.Response(200, http::code::ERROR, geterrmsg(*failure) + "  " + failedMeter);
        return;
    }
    if (auto err = commit(*tx)) {
        a.Response(200, http::code::ERROR, geterrmsg(*err));
        return;
    }
    a.Response(200, http::code::SUCCESS, "ok");
}

// Makes the values stored for one key equal to the given list: missing ones are inserted, then
// those not listed are deleted. With a and b stored and b and c given, c is inserted, b is left
// alone and a is deleted, and the answer reports the one deleted row.
void UpdateDataRelation(http::Context& c) {
    const http::Answer a{c};
    const Json body = parseObject(c.body());
    const std::string table = memberText(body, "name");
    const std::string keyColumn = memberText(body, "dataname");
    const std::string keyValue = memberText(body, "datavalue");
    const std::string valueColumn = memberText(body, "valuename");
    std::vector<std::string> values;
    if (auto v = body.find("values"); v != body.end() && v->is_array()) {
        for (const Json& e : *v) values.push_back(valueAsText(e));
    }
    EQ_INFO("UpdateDataRelation ", http::keyMapText(c), clientAddress(c), table, keyColumn,
            keyValue, valueColumn);
    // Table and column names cannot be bound as placeholders and go into the SQL text itself, so
    // all three must pass this check before a statement is built. The pairs hold pointers to avoid
    // copying the texts.
    for (const auto& [what, id] : {std::pair{"name", &table}, std::pair{"dataname", &keyColumn},
                                   std::pair{"valuename", &valueColumn}}) {
        if (!isPlainIdentifier(*id)) {
            // The refused text is echoed cut short: it may be megabytes long.
            a.Response(200, http::code::ERROR,
                       std::string(what) + " 不是合法的表名或列名: " + cutToChars(*id, 64));
            return;
        }
    }
    // A well-formed name is not enough: the table must also be accepted under the RelationTables
    // setting before a transaction is opened.
    if (auto refusal = relationTableRefusal(table, config::settings().server.RelationTables)) {
        a.Response(200, http::code::ERROR, *refusal);
        return;
    }
    std::string beginError;
    std::optional<db::Transaction> tx = beginOrNull(beginError);
    if (!tx) {
        console::stdoutLine("__error:", beginError);
        a.Response(200, http::code::ERROR, beginError);
        return;
    }
    const std::string t = "`" + table + "`", k = "`" + keyColumn + "`", v = "`" + valueColumn + "`";
    // The NOT EXISTS test makes the insert repeatable. A value listed twice finds the row its
    // first occurrence inserted in the same transaction and adds nothing. Key and value are
    // therefore each bound twice.
    const std::string insert = "INSERT INTO " + t + " (" + k + "," + v + ") SELECT ?,? FROM DUAL " +
                               "WHERE NOT EXISTS (SELECT 1 FROM " + t + " WHERE " + k +
                               " = ? AND " + v + " = ?)";
    db::ExecResult deleted;
    try {
        for (const std::string& value : values) {
            db::ExecQueryT(insert, {keyValue, value, keyValue, value}, *tx);
        }
        std::string del = "DELETE FROM " + t + " WHERE " + k + " = ?";
        db::Args args{keyValue};
        // An empty list deletes all rows of the key. The clause is left out then because NOT IN ()
        // is a syntax error in MySQL. Two values give "NOT IN (?,?)" with the key and both values
        // as arguments, in that order.
        if (!values.empty()) {
            del += " AND " + v + " NOT IN (";
            for (std::size_t i = 0; i < values.size(); ++i) {
                del += i ? ",?" : "?";
                args.emplace_back(values[i]);
            }
            del += ")";
        }
        deleted = db::ExecQueryT(del, args, *tx);
    } catch (const std::exception& e) {
        // All or none: the rows inserted before the failure are rolled back.
        rollback(*tx);
        a.Response(200, http::code::ERROR, e.what());
        return;
    }
    if (auto err = commit(*tx)) {
        a.Response(200, http::code::ERROR, *err);
        return;
    }
    // The counts are those of the delete; inserted rows are not reported.
    a.Response(200, http::code::SUCCESS, deleted.toJson());
}

}  // namespace eq::data
