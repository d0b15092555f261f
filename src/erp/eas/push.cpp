#include "erp/eas/push.h"

#include <cmath>
#include <cstdio>
#include <functional>
#include <iostream>

#include "config/settings.h"
#include "db/handles.h"
#include "db/rows.h"
#include "erp/eas/bills.h"
#include "erp/eas/bookkeeping.h"
#include "erp/eas/session.h"
#include "erp/eas/soap_calls.h"
#include "log/log.h"

namespace eq::erp::eas {

namespace {

using json::Json;

constexpr const char* kEmptyResult = "查询结果为空";
constexpr const char* kLoginFailed = "eas登录失败";

struct NamedSql final {
    std::string sql;
    std::string params;
};

// The named SQL by its name, bound as a parameter; ENABLE is not consulted. Throws on failure.
NamedSql lookupNamed(const std::string& name) {
    const db::ResultSet rs =
        db::dbs().query("SELECT sqlstr, params FROM apisql WHERE sqlname = ? LIMIT 1", {name}, 1);
    NamedSql out;
    if (!rs.rows.empty()) {
        out.sql = rs.rows.front().at(0).toText();
        out.params = rs.rows.front().at(1).toText();
    }
    return out;
}

// The bill code as the one argument of the named SQL: text or number as it came; anything
// else (absent included) binds NULL and finds no row.
db::Value argument(const Json& billCode) {
    if (billCode.is_string()) return db::Value(billCode.get<std::string>());
    if (billCode.is_number_unsigned()) return db::Value(billCode.get<std::uint64_t>());
    if (billCode.is_number_integer()) return db::Value(billCode.get<std::int64_t>());
    if (billCode.is_number_float()) return db::Value(billCode.get<double>());
    return db::Value();
}

Rows runNamed(const std::string& sql, const Json& billCode) {
    if (sql.empty()) return {};
    return db::MapStrList(db::dbs(), sql, {argument(billCode)});
}

std::optional<std::string> upload(const std::string& sessionId, const Json& bill,
                                  const std::string& billType) {
    auto err = EASWebServicInsertPartsuselaid(sessionId, json::dump(bill, true), billType);
    if (err) EQ_ERROR("EASWebServicInsertPartsuselaid", *err);
    return err;
}

std::optional<std::string> inOwnTransaction(
    const std::function<std::optional<std::string>(db::Transaction&)>& write) {
    std::optional<db::Transaction> tx;
    try {
        tx.emplace(db::dbs().begin());
    } catch (const std::exception& e) {
        EQ_ERROR("tx.Begin 事务启动失败__error:", e.what());
        return std::string(e.what());
    }
    if (auto err = write(*tx)) {
        std::cout << "__error:" << *err << std::endl;
        try {
            tx->rollback();
        } catch (const std::exception&) {
        }
        return err;
    }
    try {
        tx->commit();
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
    return std::nullopt;
}

}  // namespace

std::string interfacetostringv2(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number_unsigned()) return std::to_string(value.get<std::uint64_t>());
    if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
    if (value.is_number_float()) {
        const double cut = std::trunc(value.get<double>());
        if (!std::isfinite(cut)) return {};
        char buf[400];
        std::snprintf(buf, sizeof buf, "%.0f", cut);
        return std::string(buf) == "-0" ? "0" : buf;
    }
    return {};
}

PushResult BigpartUseTransfer(const Json& billCode, const std::string& sqlName,
                              const std::string& billType) {
    NamedSql named;
    try {
        named = lookupNamed(sqlName);
    } catch (const std::exception& e) {
        console::line(std::string("BigpartUseTransfer   basiclist: ") + e.what());
    }
    const Rows rows = runNamed(named.sql, billCode);
    if (rows.empty()) {
        EQ_ERROR("BigpartUse select len is 0", rows.size());
        return {{}, kEmptyResult};
    }
    PushResult out{db::textOf(rows.front(), "id"), std::nullopt};
    const Json bill = transferBill(rows);
    const std::string session = sessionRequest();
    if (!usableSessionId(session)) {
        out.error = kLoginFailed;
        return out;
    }
    if (auto err = upload(session, bill, billType)) {
        out.error = err;
        return out;
    }
    out.error = inOwnTransaction(
        [&out](db::Transaction& tx) { return markSynced(tx, "bigpartuse", out.id); });
    return out;
}

PushResult BigpartLaid(const Json& billCode, const std::string& sqlName,
                       const std::string& billType) {
    NamedSql named;
    try {
        named = lookupNamed(sqlName);
    } catch (const std::exception& e) {
        console::line(std::string("BigpartLaid basiclist: ") + e.what());
    }
    const Rows rows = runNamed(named.sql, billCode);
    if (rows.empty()) {
        EQ_ERROR("BigpartLaid select len is 0", rows.size());
        return {{}, kEmptyResult};
    }
    PushResult out{db::textOf(rows.front(), "id"), std::nullopt};
    const std::optional<Json> bill = stockInBill(rows);
    if (!bill) return out;  // every line is consignment stock: nothing to send
    const std::string session = sessionRequest();
    if (!usableSessionId(session)) {
        out.error = kLoginFailed;
        return out;
    }
    if (auto err = upload(session, *bill, billType)) {
        out.error = err;
        return out;
    }
    if (billType == "008") {
        // A transfer: the issuing side goes as well. Its outcome does not change this push's,
        // but its error is kept on its own row.
        const PushResult issuing =
            BigpartUseTransfer(Json(db::textOf(rows.front(), "useCode")), "syncEASPpartuse", "009");
        if (issuing.error) {
            EQ_ERROR("EASBillSync err", "transfer issuing side:", *issuing.error);
            if (!issuing.id.empty()) {
                inOwnTransaction([&issuing](db::Transaction& tx) {
                    return storeMessage(tx, "bigpartuse", issuing.id, *issuing.error);
                });
            }
        }
    }
    return out;
}

PushResult BigpartUse(const Json& billCode, const std::string& sqlName,
                      const std::string& billType) {
    NamedSql named;
    try {
        named = lookupNamed(sqlName);
    } catch (const std::exception& e) {
        console::line(std::string("BigpartUse :") + e.what());
        return {{}, std::string(e.what())};
    }
    const Rows rows = runNamed(named.sql, billCode);
    if (rows.empty()) {
        EQ_ERROR("BigpartUse select len is 0");
        return {{}, kEmptyResult};
    }
    PushResult out{db::textOf(rows.front(), "id"), std::nullopt};
    const Json bill = issueBill(rows);
    const std::string session = sessionRequest();
    if (!usableSessionId(session)) {
        out.error = kLoginFailed;
        return out;
    }
    if (hasConsignment(rows)) {
        // Consignment stock is bought from its suppliers before it is issued.
        if (auto err = upload(session, consignmentPurchases(rows), "006")) {
            out.error = err;
            return out;
        }
    }
    out.error = upload(session, bill, billType);
    return out;
}

std::optional<std::string> CheckEASWebServiceParts(const std::string& statue,
                                                   const std::string& sqlName,
                                                   const std::string& partId) {
    if (statue != "1") return std::nullopt;
    NamedSql named;
    try {
        named = lookupNamed(sqlName);
    } catch (const std::exception& e) {
        console::line(std::string("CheckEASWebServiceParts query error: ") + e.what());
    }
    db::TextRow row;
    if (!named.sql.empty()) {
        try {
            row = db::MapStr(db::dbs(), named.sql, {db::Value(partId)});
        } catch (const std::exception& e) {
            EQ_ERROR("CheckEASWebServiceParts select err", e.what());
            return std::string(e.what());
        }
    }
    if (row.empty()) {
        EQ_ERROR("CheckEASWebServiceParts select len is 0");
        return std::string("CheckEASWebServiceParts ") + kEmptyResult;
    }
    const std::string& alternate = config::settings().server.EasUrlTem;
    std::string session;
    if (!alternate.empty()) {
        // The alternate address has sessions of its own: a fresh login for each part.
        const LoginOutcome login = EASWebServiceLogin(alternate);
        if (login.error || login.sessionId.size() < 7) {
            console::line("EASWebServiceLogin :" + login.sessionId + "," +
                          login.error.value_or("<nil>"));
            return std::string("EASWebServiceLogin faild");
        }
        session = login.sessionId;
    } else {
        session = sessionRequest();
        if (!usableSessionId(session)) return std::string(kLoginFailed) + ",sessionid:" + session;
    }
    PartRecord part;
    part.materialNumber = db::textOf(row, "materialNumber");
    part.materialName = db::textOf(row, "materialName");
    part.materialGroup = db::textOf(row, "materialGroup");
    part.model = db::textOf(row, "model");
    part.baseUnit = db::textOf(row, "baseUnit");
    part.status = 0;
    part.kaClass = db::textOf(row, "kaClass");
    auto err = EASWebServicInsertParts(session, alternate, part);
    if (err) EQ_ERROR("EASWebServicInsertParts", *err);
    return err;
}

namespace {

std::optional<std::string> push(int typeIn, const Json& billCode, const std::string& statue) {
    std::cout << "++++++++++++++++ " << typeIn << " " << billCode.dump() << std::endl;
    PushResult result;
    const char* table = nullptr;
    Json code = billCode;
    switch (typeIn) {
        case 1:
            result = BigpartLaid(code, "syncEASPpartlaid", "006");
            table = "bigpartlaid";
            break;
        case 2:
            result = BigpartUse(code, "syncEASPpartuse", "100");
            table = "bigpartuse";
            break;
        case 3:
            try {
                const db::ResultSet rs = db::dbs().query(
                    "SELECT id FROM bigpartquit WHERE useForm = ? AND issync = 0 ORDER BY id "
                    "LIMIT 1",
                    {argument(billCode)}, 1);
                if (!rs.rows.empty()) code = Json(rs.rows.front().at(0).toText());
            } catch (const std::exception& e) {
                console::line(std::string("EASBillSync:") + e.what());
            }
            [[fallthrough]];
        case 10:
            result = BigpartUse(code, "syncEASPpartquit", "100");
            table = "bigpartquit";
            break;
        case 4:
            result = BigpartLaid(code, "syncEASPPartRefund", "006");
            table = "bigpartrefund";
            break;
        case 5:
            result.id = interfacetostringv2(billCode);
            result.error = CheckEASWebServiceParts(statue, "syncEASParts", result.id);
            table = "parts";
            break;
        case 6:
            result = BigpartLaid(code, "syncEASPpartlaid", "008");
            table = "bigparttransfer";
            break;
        case 7:
            result = BigpartUseTransfer(code, "syncEASPpartuse", "009");
            table = "bigpartuse";
            break;
        default:
            return std::string("未知处理类型");
    }

    std::optional<db::Transaction> tx;
    try {
        tx.emplace(db::dbs().begin());
    } catch (const std::exception& e) {
        EQ_ERROR("tx.Begin 事务启动失败__error:", e.what());
        return std::string(e.what());
    }
    std::optional<std::string> written;
    if (result.error) {
        EQ_INFO("EASBillSync err", *result.error);
        std::cout << "EASBillSync err " << *result.error << std::endl;
        // Without a bill id there is no row to keep the error on.
        if (!result.id.empty()) written = storeMessage(*tx, table, result.id, *result.error);
    } else if (!result.id.empty()) {
        written = markSynced(*tx, table, result.id);
    } else {
        tx->rollback();
        return std::nullopt;
    }
    if (written) {
        EQ_ERROR("EASBillSync", table, *written);
        tx->rollback();
    } else {
        tx->commit();
    }
    if (result.error) return result.error;
    return written;
}

}  // namespace

std::optional<std::string> EASBillSync(int typeIn, const Json& billCode,
                                       const std::string& statue) {
    try {
        return push(typeIn, billCode, statue);
    } catch (const std::exception& e) {
        EQ_ERROR("EASBillSync recover err :", e.what());
        return std::string("EASBillSync recover err :") + e.what();
    } catch (...) {
        EQ_ERROR("EASBillSync recover err :", "unknown fault");
        return std::string("EASBillSync recover err :unknown fault");
    }
}

}  // namespace eq::erp::eas
