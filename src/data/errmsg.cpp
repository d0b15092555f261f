#include "data/errmsg.h"

#include <exception>

#include "db/handles.h"
#include "db/query_forms.h"
#include "db/rows.h"
#include "erp/background.h"
#include "log/log.h"

namespace eq::data {
namespace {

// One worker and a bounded queue: a burst of new error texts never starts a task per error; a
// registration that does not fit is dropped (the text is registered at its next occurrence).
erp::BackgroundExecutor& registrations() {
    static erp::BackgroundExecutor executor(1, 256);
    return executor;
}

void registerText(const std::string& text) {
    std::optional<db::Transaction> tx;
    try {
        tx.emplace(db::dbs().begin());
    } catch (const std::exception& e) {
        EQ_ERROR("tx.Begin 事务启动失败__error:", e.what());
        return;
    }
    try {
        db::ExecQueryT("insert into err_msg(err,msg) VALUES(?,?) ON DUPLICATE KEY UPDATE err=err",
                       {text, text}, *tx);
    } catch (const std::exception& e) {
        EQ_ERROR("insert into err_msg(err,msg) err", e.what());
        EQ_ERROR("tx.Begin 事务启动失败__error:", e.what());
        try {
            tx->rollback();
        } catch (const std::exception&) {
        }
        return;
    }
    tx->commit();
}

}  // namespace

std::string geterrmsg(std::string_view text) {
    if (errPassesUnchanged(text)) return std::string(text);
    const std::string working = errWorkingText(text);
    const std::string key = cutToChars(working, kErrMsgMaxChars);
    std::vector<db::TextRow> rows;
    try {
        rows = db::MapStrList(db::dbs(), "SELECT msg FROM err_msg where err = ? ", {key});
    } catch (const std::exception&) {
        return working;
    }
    if (!rows.empty()) return db::textOf(rows.front(), "msg");
    registrations().submit("err_msg registration", [key] { registerText(key); });
    return working;
}

void waitForErrMsgRegistrations() {
    registrations().waitIdle();
}

}  // namespace eq::data
