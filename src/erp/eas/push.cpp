/*
 * Carries one bill from the database to EAS and records the outcome. EASBillSync sets the thread's
 * label, holds back other pushes of the same bill and turns exceptions into error text; push picks
 * the table and the bill function for the type. That function loads its rows by named SQL, gets a
 * session and uploads, and returns the row id with an error or none, from which push writes issync
 * or msg. The upload comes before push opens its transaction, so that transaction is not held open
 * while EAS answers.
 */
#include "erp/eas/push.h"

#include <cmath>
#include <cstdio>
#include <functional>
#include <iostream>

#include "config/settings.h"
#include "db/handles.h"
#include "db/rows.h"
#include "erp/bill_label.h"
#include "erp/eas/bills.h"
#include "erp/eas/bookkeeping.h"
#include "erp/eas/session.h"
#include "erp/eas/soap_calls.h"
#include "erp/in_flight.h"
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
    // An unknown name is no error here: sql stays empty, runNamed then gives no rows and the
    // caller reports an empty result.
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
    // Unsigned has to be tested before integer, since the library's integer test is true for both
    // and values above the signed range would be spoiled.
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
    if (err) EQ_ERROR(labelled("EASWebServicInsertPartsuselaid"), *err);
    return err;
}

PushResult skipped(PushResult result) {
    result.skipped = true;
    return result;
}

std::optional<std::string> inOwnTransaction(
    const std::function<std::optional<std::string>(db::Transaction&)>& write) {
    std::optional<db::Transaction> tx;
    try {
        tx.emplace(db::dbs().begin());
    } catch (const std::exception& e) {
        EQ_ERROR(labelled("tx.Begin 事务启动失败__error:"), e.what());
        return std::string(e.what());
    }
    if (auto err = write(*tx)) {
        console::stdoutLine("__error:", *err);
        // A failed rollback is ignored so that the caller gets the error of the write, which is
        // the cause.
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
        // Fractions are cut, not rounded: 2.7 gives "2", and -0.4 becomes -0.0, printed as "-0"
        // and returned as "0".
        const double cut = std::trunc(value.get<double>());
        if (!std::isfinite(cut)) return {};
        char buf[400];
        std::snprintf(buf, sizeof buf, "%.0f", cut);
        return std::string(buf) == "-0" ? "0" : buf;
    }
    return {};
}

// Sends the issuing side of a transfer, for type 7 on its own and from BigpartLaid for type 6. A
// failed lookup of the SQL is only printed and then shows as an empty result.
PushResult BigpartUseTransfer(const Json& billCode, const std::string& sqlName,
                              const std::string& billType, const AlreadyPushed& pushed) {
    NamedSql named;
    try {
        named = lookupNamed(sqlName);
    } catch (const std::exception& e) {
        console::line(labelled("BigpartUseTransfer   basiclist: ") + e.what());
    }
    const Rows rows = runNamed(named.sql, billCode);
    if (rows.empty()) {
        EQ_ERROR(labelled("BigpartUse select len is 0"), rows.size());
        return {{}, kEmptyResult};
    }
    PushResult out{db::textOf(rows.front(), "id"), std::nullopt};
    // The id is known only once the rows are read, so this is the earliest place for the check; it
    // comes before the login, so a skipped bill costs no call to EAS.
    if (pushed && pushed(out.id)) return skipped(out);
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
    // Marked here because after a type 6 push only bigparttransfer is marked by push; for type 7
    // push sets the same flag again.
    out.error = inOwnTransaction(
        [&out](db::Transaction& tx) { return markSynced(tx, "bigpartuse", out.id); });
    return out;
}

PushResult BigpartLaid(const Json& billCode, const std::string& sqlName,
                       const std::string& billType, const AlreadyPushed& pushed) {
    NamedSql named;
    try {
        named = lookupNamed(sqlName);
    } catch (const std::exception& e) {
        console::line(labelled("BigpartLaid basiclist: ") + e.what());
    }
    const Rows rows = runNamed(named.sql, billCode);
    if (rows.empty()) {
        EQ_ERROR(labelled("BigpartLaid select len is 0"), rows.size());
        return {{}, kEmptyResult};
    }
    PushResult out{db::textOf(rows.front(), "id"), std::nullopt};
    if (pushed && pushed(out.id)) return skipped(out);
    const std::optional<Json> bill = stockInBill(rows);
    // The result has an id and no error, so push marks the row as synced although nothing was
    // sent.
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
    // Only type 6 passes "008"; types 1 and 4 pass "006" and skip this step. The issuing call gets
    // an empty AlreadyPushed, so its row is not checked and it goes out whenever the receiving
    // side has.
    if (billType == "008") {
        // A transfer: the issuing side goes as well. Its outcome does not change this push's,
        // but its error is kept on its own row.
        const PushResult issuing = BigpartUseTransfer(Json(db::textOf(rows.front(), "useCode")),
                                                      "syncEASPpartuse", "009", {});
        if (issuing.error) {
            EQ_ERROR(labelled("EASBillSync err"), "transfer issuing side:", *issuing.error);
            if (!issuing.id.empty()) {
                // push writes msg only to the row in bigparttransfer, so this error needs a
                // transaction of its own for bigpartuse.
                inOwnTransaction([&issuing](db::Transaction& tx) {
                    return storeMessage(tx, "bigpartuse", issuing.id, *issuing.error);
                });
            }
        }
    }
    return out;
}

PushResult BigpartUse(const Json& billCode, const std::string& sqlName, const std::string& billType,
                      const AlreadyPushed& pushed) {
    NamedSql named;
    try {
        named = lookupNamed(sqlName);
    } catch (const std::exception& e) {
        console::line(labelled("BigpartUse :") + e.what());
        // A failed lookup ends the push here with the database's own error, where BigpartLaid and
        // BigpartUseTransfer go on to report an empty result.
        return {{}, std::string(e.what())};
    }
    const Rows rows = runNamed(named.sql, billCode);
    if (rows.empty()) {
        EQ_ERROR(labelled("BigpartUse select len is 0"));
        return {{}, kEmptyResult};
    }
    PushResult out{db::textOf(rows.front(), "id"), std::nullopt};
    if (pushed && pushed(out.id)) return skipped(out);
    const Json bill = issueBill(rows);
    const std::string session = sessionRequest();
    if (!usableSessionId(session)) {
        out.error = kLoginFailed;
        return out;
    }
    // All purchases go in one upload, with the same session that the issue uses next; if it fails,
    // the issue is not sent.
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
    // Both handlers pass "1"; with anything else no call to EAS is made and no error is returned.
    if (statue != "1") return std::nullopt;
    NamedSql named;
    try {
        named = lookupNamed(sqlName);
    } catch (const std::exception& e) {
        console::line(labelled("CheckEASWebServiceParts query error: ") + e.what());
    }
    db::TextRow row;
    if (!named.sql.empty()) {
        try {
            row = db::MapStr(db::dbs(), named.sql, {db::Value(partId)});
        } catch (const std::exception& e) {
            EQ_ERROR(labelled("CheckEASWebServiceParts select err"), e.what());
            return std::string(e.what());
        }
    }
    // row is empty both when no SQL was found and when the SQL found no part, so one test covers
    // the two.
    if (row.empty()) {
        EQ_ERROR(labelled("CheckEASWebServiceParts select len is 0"));
        return std::string("CheckEASWebServiceParts ") + kEmptyResult;
    }
    const std::string& alternate = config::settings().server.EasUrlTem;
    std::string session;
    if (!alternate.empty()) {
        // The alternate address has sessions of its own: a fresh login for each part.
        const LoginOutcome login = EASWebServiceLogin(alternate);
        if (login.error || login.sessionId.size() < 7) {
            console::line(labelled("EASWebServiceLogin :") + login.sessionId + "," +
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
    // alternate goes along with the session, even when empty, so that the session is used at the
    // address that issued it.
    auto err = EASWebServicInsertParts(session, alternate, part);
    if (err) EQ_ERROR(labelled("EASWebServicInsertParts"), *err);
    return err;
}

namespace {

// The row that a push of this type marks; nullptr for an unknown type.
const char* markedTable(int typeIn) {
    // A type needs an entry here as well as a case in push: without a table, push refuses it
    // before reaching its switch. The literals live as long as the program, so the pointer may be
    // kept, and they may be joined into SQL because none comes from outside.
    switch (typeIn) {
        case 1:
            return "bigpartlaid";
        case 2:
        case 7:
            return "bigpartuse";
        case 3:
        case 10:
            return "bigpartquit";
        case 4:
            return "bigpartrefund";
        case 5:
            return "parts";
        case 6:
            return "bigparttransfer";
        default:
            return nullptr;
    }
}

bool synced(const char* table, const std::string& id) {
    // Without an id nothing can be looked up, and the bill counts as not yet pushed. A failing
    // query is not caught here: it ends the push through EASBillSync, before anything is sent.
    if (id.empty()) return false;
    const db::ResultSet rs = db::dbs().query(
        std::string("SELECT issync FROM ") + table + " WHERE id = ?", {db::Value(id)}, 1);
    return !rs.rows.empty() && rs.rows.front().at(0).toText() == "1";
}

std::optional<std::string> push(int typeIn, const Json& billCode, const std::string& statue,
                                IfPushed ifPushed) {
    std::cout << "++++++++++++++++ " << typeIn << " " << billCode.dump() << std::endl;
    const char* table = markedTable(typeIn);
    if (table == nullptr) return std::string("未知处理类型");
    AlreadyPushed pushed;
    if (ifPushed == IfPushed::Skip) {
        pushed = [table](const std::string& id) { return synced(table, id); };
    }
    PushResult result;
    Json code = billCode;
    switch (typeIn) {
        case 1:
            result = BigpartLaid(code, "syncEASPpartlaid", "006", pushed);
            break;
        case 2:
            result = BigpartUse(code, "syncEASPpartuse", "100", pushed);
            break;
        case 3:
            try {
                // A form can have several returns; the lowest id not yet synced is taken. If form
                // LY-7 has rows 11 (issync 1) and 12 (issync 0), code becomes "12" and the push
                // goes on as type 10 would with that id. With no such row, or a failed query, code
                // stays the form.
                const db::ResultSet rs = db::dbs().query(
                    "SELECT id FROM bigpartquit WHERE useForm = ? AND issync = 0 ORDER BY id "
                    "LIMIT 1",
                    {argument(billCode)}, 1);
                if (!rs.rows.empty()) code = Json(rs.rows.front().at(0).toText());
            } catch (const std::exception& e) {
                console::line(labelled("EASBillSync:") + e.what());
            }
            [[fallthrough]];
        case 10:
            result = BigpartUse(code, "syncEASPpartquit", "100", pushed);
            break;
        case 4:
            result = BigpartLaid(code, "syncEASPPartRefund", "006", pushed);
            break;
        case 5:
            // The id is set before the call so that an error has a row to be kept on; the check
            // for an earlier push is made here because CheckEASWebServiceParts takes no callback.
            result.id = interfacetostringv2(billCode);
            if (pushed && pushed(result.id)) return std::nullopt;
            result.error = CheckEASWebServiceParts(statue, "syncEASParts", result.id);
            break;
        case 6:
            result = BigpartLaid(code, "syncEASPpartlaid", "008", pushed);
            break;
        default:  // 7
            result = BigpartUseTransfer(code, "syncEASPpartuse", "009", pushed);
            break;
    }
    // Leaves before the transaction, so issync and msg stay untouched.
    if (result.skipped) {
        EQ_INFO(labelled("already pushed (issync 1), not sent again; bill id"), result.id);
        return std::nullopt;
    }

    std::optional<db::Transaction> tx;
    try {
        tx.emplace(db::dbs().begin());
    } catch (const std::exception& e) {
        EQ_ERROR(labelled("tx.Begin 事务启动失败__error:"), e.what());
        return std::string(e.what());
    }
    std::optional<std::string> written;
    if (result.error) {
        EQ_INFO(labelled("EASBillSync err"), *result.error);
        console::stdoutLine(labelled("EASBillSync err "), *result.error);
        // Without a bill id there is no row to keep the error on.
        if (!result.id.empty()) written = storeMessage(*tx, table, result.id, *result.error);
    } else if (!result.id.empty()) {
        // Only issync is set; text left in msg by an earlier failure stays.
        written = markSynced(*tx, table, result.id);
    } else {
        tx->rollback();
        return std::nullopt;
    }
    if (written) {
        EQ_ERROR(labelled("EASBillSync"), table, *written);
        tx->rollback();
    } else {
        tx->commit();
    }
    // The error of the push itself comes first; a failed update, already logged above, is returned
    // only when the push went well.
    if (result.error) return result.error;
    return written;
}

}  // namespace

// These texts are also part of the key that EASBillSync serialises on, so changing or merging them
// changes which pushes wait for each other: types 3 and 10 have different texts and hence
// different keys.
const char* kindOf(int type) {
    switch (type) {
        case 1:
            return "stock-in";
        case 2:
            return "issue";
        case 3:
            return "return to stock";
        case 10:
            return "return to stock (bill id)";
        case 4:
            return "return to supplier";
        case 5:
            return "part";
        case 6:
            return "transfer, receiving side";
        case 7:
            return "transfer, issuing side";
        default:
            return "bill";
    }
}

std::string pushLabel(int type, const Json& billCode) {
    return billLabel("EAS", kindOf(type), billCode) + " (typeIn " + std::to_string(type) + ")";
}

std::optional<std::string> EASBillSync(int typeIn, const Json& billCode, const std::string& statue,
                                       IfPushed ifPushed) {
    // Declared first and so destroyed last: the label covers the wait and the whole push. The key
    // below uses the plain code, so "5" from EasSync and the number 5 from a booking meet in the
    // same key, while their labels differ.
    const PostingOf posting(pushLabel(typeIn, billCode));
    // Pushes of one bill, one at a time: the second finds the first one's issync.
    const BillInFlight inFlight(std::string("EAS ") + kindOf(typeIn) + " " + billKeyText(billCode),
                                [&] { EQ_INFO(pushLabel(typeIn, billCode), kWaitsLine); });
    try {
        return push(typeIn, billCode, statue, ifPushed);
    } catch (const std::exception& e) {
        EQ_ERROR(labelled("EASBillSync recover err :"), e.what());
        return std::string("EASBillSync recover err :") + e.what();
    } catch (...) {
        // Catches what does not derive from std::exception, so that PartBatch can go on with its
        // next part whatever push throws.
        EQ_ERROR(labelled("EASBillSync recover err :"), "unknown fault");
        return std::string("EASBillSync recover err :unknown fault");
    }
}

}  // namespace eq::erp::eas
