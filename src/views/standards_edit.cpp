#include "views/standards_edit.h"

#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

#include "data/binding.h"
#include "data/errmsg.h"
#include "db/error.h"
#include "db/handles.h"
#include "db/rows.h"
#include "http/envelope.h"
#include "log/log.h"
#include "views/chart_axes.h"

namespace eq::views {

namespace {

constexpr const char* kDuplicate = "请不输入重复数据";

// A pasture column of the edited row: the pasture id and the value for that pasture.
struct Column final {
    std::int64_t pastureId = 0;
    std::string value;
};

// The number after `prefix` in `key`, when the key is the prefix and a column number >= 1
// written without leading zeros.
std::optional<int> columnNumber(const std::string& key, std::string_view prefix) {
    if (key.size() <= prefix.size() || key.compare(0, prefix.size(), prefix) != 0)
        return std::nullopt;
    const std::string_view digits = std::string_view(key).substr(prefix.size());
    if (digits.front() == '0' || digits.size() > 6) return std::nullopt;
    for (char ch : digits)
        if (ch < '0' || ch > '9') return std::nullopt;
    return std::stoi(std::string(digits));
}

// The columns are every number i for which param holds pastureId<i> or m<i>, ascending: a
// param that leaves out other fields, or sends only the filled columns, loses no column.
std::vector<Column> columns(const json::Json& param) {
    std::set<int> numbers;
    for (auto it = param.begin(); it != param.end(); ++it) {
        if (auto n = columnNumber(it.key(), "pastureId")) numbers.insert(*n);
        if (auto n = columnNumber(it.key(), "m")) numbers.insert(*n);
    }
    std::vector<Column> out;
    for (int i : numbers) {
        const std::string n = std::to_string(i);
        out.push_back({wholeNumber(data::memberText(param, "pastureId" + n)).value_or(0),
                       data::memberText(param, "m" + n)});
    }
    return out;
}

// What one edit request does, read from its param.
struct Edit final {
    bool parts = false;
    std::int64_t classId = 0;
    std::string deptName, eqCode, use;  // equipment standards only
    std::vector<Column> columns;
};

class Editor final {
public:
    Editor(const Edit& edit, db::Transaction& tx) : e_(edit), tx_(tx) {}

    bool isDuplicate() {
        const auto rows =
            e_.parts ? db::MapStrList(tx_, " select * from part_standard where partClassId2 =? ",
                                      {e_.classId})
                     : db::MapStrList(tx_,
                                      " select * from equipment_standard where eqClassId =? and "
                                      "deapartmentName = ?",
                                      {e_.classId, e_.deptName});
        return !rows.empty();
    }

    void addFilled() {
        for (const Column& c : e_.columns) {
            if (c.value.empty()) continue;
            if (e_.parts) {
                tx_.exec("call add_part_standard(?,?,?)", {e_.classId, c.pastureId, c.value});
            } else {
                tx_.exec("call add_equipment_standard(?,?,?,?,?,?)",
                         {e_.deptName, e_.use, e_.classId, c.pastureId, c.value, e_.eqCode});
            }
        }
    }

    void removeClass() {
        if (e_.parts) {
            tx_.exec("delete from part_standard where partClassId2 =?", {e_.classId});
        } else {
            tx_.exec("delete from equipment_standard   where deapartmentName=? and eqClassId=?",
                     {e_.deptName, e_.classId});
        }
    }

    void removeColumns() {
        for (const Column& c : e_.columns) {
            if (e_.parts) {
                tx_.exec("delete from part_standard   where  pastureId=? and partClassId2=?",
                         {c.pastureId, e_.classId});
            } else {
                tx_.exec(
                    "delete from equipment_standard   where deapartmentName=? and pastureId=? "
                    "and eqClassId=?",
                    {e_.deptName, c.pastureId, e_.classId});
            }
        }
    }

private:
    const Edit& e_;
    db::Transaction& tx_;
};

// Reads the edit from param; the text of the first reading error otherwise.
std::optional<std::string> readEdit(const std::string& name, const json::Json& param, Edit& e) {
    if (!param.is_object()) return "param 不是JSON对象";
    e.parts = name == "partStandard";
    const char* classKey = e.parts ? "partClassId" : "eqClassId";
    const std::string classText = data::memberText(param, classKey);
    const auto classId = wholeNumber(classText);
    if (!classId) return std::string(classKey) + " 不是整数: \"" + classText + "\"";
    e.classId = *classId;
    if (!e.parts) {
        e.deptName = data::memberText(param, "deptName");
        e.eqCode = data::memberText(param, "eqCode");
        e.use = data::memberText(param, "use");
    }
    e.columns = columns(param);
    return std::nullopt;
}

EditResult failed(std::string text) {
    EQ_ERROR("tx.Begin 事务启动失败__error:", text);
    return {EditOutcome::Failed, std::move(text)};
}

}  // namespace

EditResult editStandards(const std::string& name, const std::string& check,
                         const json::Json& param) {
    std::optional<db::Transaction> tx;
    try {
        tx.emplace(db::dbs().begin());
    } catch (const std::exception& e) {
        return failed(e.what());
    }
    // From here every path ends the transaction: the early returns roll it back as it goes out
    // of scope, the end commits it.
    Edit edit;
    if (auto error = readEdit(name, param, edit)) return failed(*error);

    Editor editor(edit, *tx);
    try {
        if (check == "insert") {
            if (editor.isDuplicate()) {
                tx->rollback();
                return {EditOutcome::Duplicate, {}};
            }
            editor.addFilled();
        } else if (check == "update") {
            editor.removeClass();
            editor.addFilled();
        } else if (check == "delete") {
            editor.removeColumns();
        }
    } catch (const db::Error& e) {
        return failed(e.what());
    }
    // A change is reported as saved only once it is.
    try {
        tx->commit();
    } catch (const db::Error& e) {
        return failed(e.what());
    }
    return {};
}

void UpdateAndInsert(http::Context& c) {
    const json::Json body = data::parseObject(c.body());
    const auto p = body.find("param");
    const EditResult r =
        editStandards(data::memberText(body, "name"), data::memberText(body, "check"),
                      p != body.end() ? *p : json::Json(nullptr));
    const http::Answer a{c};
    switch (r.outcome) {
        case EditOutcome::Saved:
            a.Response(200, http::code::SUCCESS, json::Json{{"msg", "ok"}});
            return;
        case EditOutcome::Duplicate:
            a.Response(200, http::code::ERROR, data::geterrmsg(kDuplicate));
            return;
        case EditOutcome::Failed:
            a.Response(200, http::code::SUCCESS, json::Json{{"error", r.error}, {"msg", "error"}});
            return;
    }
}

}  // namespace eq::views
