// The named-SQL read endpoints.
#include <cctype>
#include <charconv>
#include <exception>
#include <optional>

#include "data/binding.h"
#include "data/dispatch.h"
#include "data/errmsg.h"
#include "data/handlers.h"
#include "data/request.h"
#include "db/error.h"
#include "db/handles.h"
#include "http/envelope.h"
#include "http/middleware.h"
#include "log/log.h"

namespace eq::data {
namespace {

using json::Json;

constexpr const char* kXlsxType =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

void sendWorkbook(http::Context& c, const db::Workbook& wb, const std::string& contentType,
                  const std::string& fileName) {
    c.setHeader("Content-Disposition", "attachment; filename=" + fileName);
    c.setHeader("Content-Transfer-Encoding", "binary");
    c.data(200, contentType, wb.bytes());
}

// What sets apart the endpoints sharing readByName. The callers fill it by position, so the order
// of the fields must stay as it is.
struct ReadVariant final {
    const char* suffix;  // appended to the name ("OPEN" for the open group)
    bool allowTotal;     // "getTotal": "total3"
    bool open;           // no token: jwt_username binds ""
};

// GetDataByName, GetDataByNameOPEN and GetAccount: one entry, with the request's transaction
// (when one is needed) committed at the end whatever the query gave (reads write nothing in it).
void readByName(http::Context& c, const ReadVariant& v) {
    const http::Answer a{c};
    const Json body = parseObject(c.body());
    // The suffix is added before any lookup, so the open endpoint reaches only entries whose names
    // end in it: a request for "stock" looks up "stockOPEN".
    const std::string name = memberText(body, "name") + v.suffix;
    const std::int64_t offset = memberInt(body, "offset");
    const std::int64_t pagecount = memberInt(body, "pagecount");
    std::string returntype = memberText(body, "returntype");
    if (returntype.empty()) returntype = "map";
    const std::string getTotal = memberText(body, "getTotal");

    // The transaction carries the catalogue lookup on a cache miss and the list form; when
    // neither is needed, none is begun (it would only cost two round trips and a connection).
    std::optional<db::SqlEntry> hit = db::catalog().cached(name);
    std::optional<db::Transaction> tx;
    // With a cached entry and any return type but "list", tx stays empty. The later uses of *tx
    // rely on exactly this condition.
    if (!hit || readsInTransaction(returntype)) {
        try {
            tx.emplace(db::dbs().begin());
        } catch (const std::exception& e) {
            EQ_ERROR("tx.Begin 事务启动失败__error:", e.what());
            a.Response(200, http::code::ERROR, geterrmsg(e.what()));
            return;
        }
    }
    // Declared after tx, so it is destroyed first, while the transaction still exists. It covers
    // every return below, including the answers for a missing entry and a failed query.
    const db::CommitOnExit commitAtEnd(tx, "tx.Commit error:");

    // A cache miss has begun a transaction above, so dereferencing tx is valid whenever this
    // branch needs it.
    const db::SqlEntry entry = hit ? std::move(*hit) : db::catalog().GetSqlByNameDBT(name, *tx);
    if (!entry.found()) {
        // An unknown name is not an error for the client: it gets the SUCCESS code with null as
        // data.
        a.Response(200, http::code::SUCCESS, nullptr);
        return;
    }

    const std::string user = v.open ? std::string() : c.jwtUsername();
    // The arguments are built from the entry's own parameter list, not from the order of the
    // members in the body.
    const db::Args args = textArgs(bindArgs(body, entry.params, user));
    if (auto pm = body.find("parammaps"); pm != body.end()) {
        // These two names are kept out of the log. When parammaps is present, params is not logged
        // either, even for them.
        if (name != "getNoMesList" && name != "getNoMesCount") {
            EQ_INFO("GetDataByName", http::keyMapText(c), clientAddress(c), name, maskedText(*pm));
        }
    } else if (auto p = body.find("params"); p != body.end()) {
        EQ_INFO("GetDataByName", http::keyMapText(c), clientAddress(c), name, maskedText(*p));
    }

    try {
        // The workbook is read on the pool, even when a transaction is open, and takes no page:
        // offset and pagecount have no effect here.
        if (returntype == "xlsx") {
            const db::Workbook wb = db::QueryByXlsx(db::dbs(), entry.sql, args);
            sendWorkbook(c, wb, kXlsxType, "Workbook.xlsx");
            return;
        }
        // The page is answered as text written straight from its result.
        const db::PagedResult r = tx ? getDataBySqlT(entry.sql, offset, pagecount, returntype, args,
                                                     *tx, db::PageRows::Text)
                                     : getDataBySqlBeside(entry.sql, offset, pagecount, returntype,
                                                          args, db::dbs(), db::PageRows::Text);
        // The query has already run by now, so asking for the total saves no database work; it
        // only replaces the rows in the answer by the count.
        if (v.allowTotal && getTotal == "total3") {
            a.Response(200, http::code::SUCCESS, Json{{"total3", r.total}});
            return;
        }
        a.ResponseWith(200, http::code::SUCCESS, [&](std::string& out) { r.writeTo(out); });
    } catch (const std::exception& e) {
        EQ_ERROR("GetDataByName  err: ", e.what());
        a.Response(200, http::code::ERROR, geterrmsg(e.what()));
    }
}

// An optional sign and decimal digits.
std::optional<std::int64_t> parseDecimal(std::string_view s) {
    // std::from_chars takes a minus sign but refuses a plus, so a leading plus is removed first.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::int64_t n = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), n);
    // The whole text must be used up: "12a" stops at the letter and is refused. A number beyond 64
    // bits is refused through the error code.
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
    return n;
}

}  // namespace

void GetDataByName(http::Context& c) {
    readByName(c, {"", true, false});
}
void GetDataByNameOPEN(http::Context& c) {
    readByName(c, {"OPEN", false, true});
}
void GetAccount(http::Context& c) {
    // Differs from GetDataByName only in ignoring getTotal.
    readByName(c, {"", false, false});
}

// Runs the elements one after another on the shared pool. A failing element gets its own entry
// with code 500 and the rest still run, so the outer answer carries SUCCESS whatever happened to
// the single names.
void GetDataByNames(http::Context& c) {
    Json body = json::parseOrDiscarded(c.body());
    // A body that is not a JSON array counts as an empty one and is answered with an empty object.
    if (body.is_discarded() || !body.is_array()) body = Json::array();
    // Each name's answer as JSON text, in the order of the names' first mention: a repeated
    // name takes the place of its first answer.
    std::vector<std::pair<std::string, std::string>> result;
    // Returns the emptied text for a name. The names a, b, a give the keys a and b, with a holding
    // the third element's answer. Emptying also matters when writing a page fails midway: the
    // catch block asks again and starts afresh. The reference holds only until the next new name,
    // which may move the vector's elements, so it is used at once.
    const auto answer = [&](const std::string& name) -> std::string& {
        for (auto& [n, text] : result) {
            if (n == name) {
                text.clear();
                return text;
            }
        }
        return result.emplace_back(name, std::string()).second;
    };
    for (const Json& el : body) {
        const std::string name = memberText(el, "name");
        EQ_INFO("GetDataByNames", http::keyMapText(c), name, clientAddress(c));
        try {
            const db::SqlEntry entry = db::catalog().GetSqlByNameDB(name);
            if (!entry.found()) {
                json::dumpTo(answer(name), Json{{"code", 500}, {"message", "sql没找到"}});
                continue;
            }
            const db::Args args = textArgs(bindArgs(el, entry.params, c.jwtUsername()));
            // An empty return type needs no default here, since the dispatch falls through to the
            // map form.
            const db::PagedResult r =
                getDataBySql(entry.sql, memberInt(el, "offset"), memberInt(el, "pagecount"),
                             memberText(el, "returntype"), args, db::PageRows::Text);
            r.writeTo(answer(name));
        } catch (const std::exception& e) {
            json::dumpTo(answer(name), Json{{"code", 500}, {"message", e.what()}});
            EQ_ERROR("GetDataByNames  err: ", e.what());
        }
    }
    http::Answer{c}.ResponseWith(200, http::code::SUCCESS, [&](std::string& out) {
        // The object is put together by hand because the values are already JSON text; only the
        // names still need quoting and escaping.
        out.push_back('{');
        for (std::size_t i = 0; i < result.size(); ++i) {
            if (i > 0) out.push_back(',');
            json::writeString(out, result[i].first);
            out.push_back(':');
            out += result[i].second;
        }
        out.push_back('}');
    });
}

void GetDataByNameForm(http::Context& c) {
    const http::Answer a{c};
    const std::string name = formField(c, "name");
    std::string page = formField(c, "page");
    // Only a field absent from both body and query becomes "0"; one sent empty stays empty.
    if (page.empty() && !c.hasFormValue("page") && !c.hasQuery("page")) page = "0";
    EQ_INFO("GetDataByNameForm ", http::keyMapText(c), name);

    std::int64_t pageNum = 0, pageSize = 0;
    // Page number and size are read, and required, only for page "1". For other values both stay
    // 0, which means the first page at the unpaged size. Bad numbers are refused before the
    // database is asked.
    if (page == "1") {
        auto n = parseDecimal(formField(c, "pageNum"));
        if (!n) {
            a.ResponseEq(200, http::code::ERROR, 0, "页码不是整数");
            return;
        }
        auto s = parseDecimal(formField(c, "pageSize"));
        if (!s) {
            a.ResponseEq(200, http::code::ERROR, 0, "每页行数不是整数");
            return;
        }
        pageNum = *n;
        pageSize = *s;
    }
    try {
        const db::SqlEntry entry = db::catalog().GetSqlByNameDB(name);
        if (!entry.found()) {
            a.ResponseEq(200, http::code::SUCCESS, 0, "后台没有数据接口");
            return;
        }
        std::vector<std::string> texts;
        // The texts follow the order of the entry's parameter list, because they are bound by
        // position.
        for (const std::string& p : splitParams(entry.params)) texts.push_back(formParam(c, p));
        const db::Args args = textArgs(texts);
        if (page == "xlsx") {
            const db::Workbook wb = db::QueryByXlsx(db::dbs(), entry.sql, args);
            sendWorkbook(c, wb, "application/octet-stream", name + ".xlsx");
            return;
        }
        // The page field doubles as the return type: "list" and "listlist" pick their forms, while
        // "0" and "1" match neither and give the map form.
        const db::PagedResult r =
            getDataBySql(entry.sql, pageNum, pageSize, page, args, db::PageRows::Text);
        a.ResponseEqWith(200, http::code::SUCCESS, 0, [&](std::string& out) { r.writeTo(out); });
    } catch (const std::exception& e) {
        // The error text goes out as it is, without the catalogue lookup readByName makes. The
        // third argument is 1 here and 0 in this handler's other answers.
        a.ResponseEq(200, http::code::ERROR, 1, e.what());
    }
}

void GetData(http::Context& c) {
    const Json body = parseObject(c.body());
    std::string returntype = memberText(body, "returntype");
    if (returntype.empty()) returntype = "map";
    try {
        const db::PagedResult r =
            getDataBySql(memberText(body, "sql"), memberInt(body, "offset"),
                         memberInt(body, "pagecount"), returntype, {}, db::PageRows::Text);
        http::Answer{c}.ResponseWith(200, http::code::SUCCESS,
                                     [&](std::string& out) { r.writeTo(out); });
    } catch (const std::exception& e) {
        http::Answer{c}.Response(200, http::code::ERROR, e.what());
    }
}

void TestData(http::Context& c) {
    const Json body = parseObject(c.body());
    // Touches no database: the sql member is only echoed as text beside the token user.
    http::Answer{c}.Response(
        200, http::code::SUCCESS,
        "你录入的名字是：" + memberText(body, "sql") + "；token:" + c.jwtUsername());
}

}  // namespace eq::data
