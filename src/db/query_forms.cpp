/*
 * Turns a caller's SQL text into one page of rows with a total, or runs it as a single statement.
 * A paged read refuses text holding ";", counts the rows through a wrapping SELECT when the page
 * size calls for it, then runs the text again with a limit clause and gathers rows, total and page
 * facts in a PagedResult. Count and page take the same arguments, because the limit numbers are
 * formatted into the SQL and not bound. mapForm and listForm hold the two main flows; the public
 * functions mostly pick executor, clause and row shape for them.
 */
#include "db/query_forms.h"

#include <optional>

#include "db/connection.h"
#include "db/error.h"
#include "db/page_writer.h"
#include "db/paging.h"
#include "db/rows.h"
#include "log/log.h"

namespace eq::db {
namespace {

// The statements of one read (its count and its page) on one pool connection: one checkout
// instead of two. A connection found dead before a statement reached the server is replaced
// once, as the pool does for single statements.
class OneCheckout final : public Executor {
    // Defined first: the statements below deduce their result types from it.
    template <class F>
    auto run(F&& f) {
        // Two attempts at most: the loop comes round only through the `continue` below, which
        // needs attempt == 0, so a second failure leaves by the rethrow.
        for (int attempt = 0;; ++attempt) {
            // The connection is taken at the first statement and not in the constructor, so a form
            // that refuses its SQL text never checks one out.
            if (!lease_) lease_.emplace(pool_.acquire());
            try {
                auto r = f(lease_->conn());
                used_ = true;
                return r;
            } catch (const Error&) {
                Connection& c = lease_->conn();
                // A retry needs a connection with a past: the pool handed out a used one, or this
                // object already ran a statement on it, as when the count succeeded and the
                // connection died before the page. A new connection failing on its first statement
                // is reported at once. retrySafe() must hold as well, since a repeated statement
                // could apply a change twice or hand a sink the same rows again.
                if (attempt == 0 && (lease_->reused() || used_) && c.broken() && c.retrySafe()) {
                    lease_.reset();
                    continue;
                }
                throw;
            }
        }
    }

public:
    explicit OneCheckout(Pool& pool) : pool_(pool) {}
    ResultSet query(std::string_view sql, const Args& args, std::size_t maxRows) override {
        return run([&](Connection& c) { return c.query(sql, args, maxRows); });
    }
    ResultSet queryTexts(std::string_view sql, const Args& args) override {
        return run(
            [&](Connection& c) { return c.query(sql, args, kAllRows, Connection::Keep::Texts); });
    }
    void each(std::string_view sql, const Args& args, RowSink& sink, Keep keep) override {
        // run() stores the callback's result in a variable, which cannot be void, so the lambda
        // returns a dummy true that is then dropped.
        run([&](Connection& c) {
            c.each(sql, args, sink, keep);
            return true;
        });
    }
    ExecResult exec(std::string_view sql, const Args& args) override {
        return run([&](Connection& c) { return c.exec(sql, args); });
    }

private:
    Pool& pool_;
    // Empty until the first statement, then kept between statements so that count and page share
    // one connection; a retry empties it again.
    std::optional<Pool::Lease> lease_;
    bool used_ = false;
};

// Call it once r.total is final, as the page count is derived from it. The callers come here only
// with a size above 0: mapForm tests for that, and the list forms have by then turned 0 into 1000.
void setPages(PagedResult& r, std::int64_t page, std::int64_t size) {
    r.pages = ceilDiv(r.total, size);
    r.pageNum = pageNumber(page, size);
}

// The heads end in an open parenthesis that is closed here, and MySQL demands a name for a derived
// table, hence the "a". "SELECT id FROM t" becomes "SELECT COUNT(*) as count FROM (SELECT id FROM
// t) a".
std::string wrapCount(std::string_view countHead, std::string_view sql) {
    std::string s(countHead);
    s += sql;
    s += ") a";
    return s;
}

// fmt must hold exactly two %lld marks, filled in the order a, b, so the caller swaps the numbers
// to suit its clause. Two 64-bit numbers take at most 40 characters and the longest clause text
// here 17, so 96 bytes suffice; a longer clause must be checked against that.
std::string withClause(std::string_view sql, const char* fmt, std::int64_t a, std::int64_t b) {
    char buf[96];
    std::snprintf(buf, sizeof buf, fmt, static_cast<long long>(a), static_cast<long long>(b));
    std::string s(sql);
    s += buf;
    return s;
}

constexpr std::string_view kCountStar = "SELECT COUNT(*) as count FROM (";
constexpr std::string_view kCountOne = "SELECT COUNT(1) as count FROM (";

// The page a writer made, as text or as JSON values.
void takePage(PagedResult& r, const PageWriter& w, PageRows rows) {
    if (rows == PageRows::Text)
        r.listText = w.text();
    else
        r.list = json::parse(w.text());
}

}  // namespace

// A plain search that knows no SQL quoting: a ";" inside a string literal or at the very end, as
// in "SELECT 1;", is refused too. Such a value has to come in through args.
void sqlCheckParam(std::string_view sql) {
    if (sql.find(';') != std::string_view::npos) throw Error("can not have ;");
}

json::Json ExecResult::toJson() const {
    json::Json j = json::Json::object();
    j["result"] = json::Json::object();
    j["LastInsertId"] = lastInsertId;
    j["RowsAffected"] = rowsAffected;
    return j;
}

// Works on a copy that the rvalue overload may use up, so this object keeps its rows.
json::Json PagedResult::toJson() const& {
    return PagedResult(*this).toJson();
}

json::Json PagedResult::toJson() && {
    // Eight is the full set of members: the list, columnsname, total, code, message, pages,
    // pageNum and pageSize.
    json::Json j = json::objectWithRoom(8);
    if (listText) {
        j[std::move(listKey)] = json::parse(*listText);
    } else {
        // A list never filled is null and goes out as an empty array, so readers find an array
        // there; writeTo does the same with "[]".
        j[std::move(listKey)] = list.is_null() ? json::Json::array() : std::move(list);
    }
    if (columnsName) j["columnsname"] = std::move(*columnsName);
    j["total"] = total;
    j["code"] = 0;
    j["message"] = "ok";
    if (pages) j["pages"] = *pages;
    if (pageNum) j["pageNum"] = *pageNum;
    j["pageSize"] = pageSize;
    return j;
}

// Builds the same members in the same order as toJson(), so a change to one has to be made in the
// other. listText goes in unchecked and must therefore already be valid JSON.
void PagedResult::writeTo(std::string& out) const {
    out.push_back('{');
    json::writeString(out, listKey);
    out.push_back(':');
    if (listText) {
        out += *listText;
    } else if (list.is_null()) {
        out += "[]";
    } else {
        json::dumpTo(out, list);
    }
    if (columnsName) {
        out += ",\"columnsname\":[";
        for (std::size_t i = 0; i < columnsName->size(); ++i) {
            if (i > 0) out.push_back(',');
            json::writeString(out, (*columnsName)[i]);
        }
        out.push_back(']');
    }
    // Each key text brings its own leading comma; that works because the list member is written
    // first in every case.
    const auto member = [&](const char* key, std::int64_t n) {
        out += key;
        json::writeInteger(out, n);
    };
    member(",\"total\":", total);
    out += ",\"code\":0,\"message\":\"ok\"";
    if (pages) member(",\"pages\":", *pages);
    if (pageNum) member(",\"pageNum\":", *pageNum);
    member(",\"pageSize\":", pageSize);
    out.push_back('}');
}

namespace {

// The map forms: the total (counted when a page holds more than one row, else the page's own
// rows), the page read by `readPage` with the form's limit clause, and the page facts.
template <class ReadPage>
PagedResult mapForm(Pool& db, std::string_view sql, std::int64_t page, std::int64_t size,
                    const Args& args, bool offsetFirst, ReadPage readPage) {
    sqlCheckParam(sql);
    PagedResult r;
    OneCheckout one(db);
    const std::int64_t offset = rowOffset(page, size);
    // A page of one row, or size 0 for no limit at all, skips the count query; the total then
    // comes from the rows read.
    if (size > 1) r.total = BasicCount(one, wrapCount(kCountStar, sql), args);
    std::string pageSql = std::string(sql);
    // Both clauses pick the same rows: with offset 20 and size 10 the first gives " limit 20 ,
    // 10", the second "  limit 10  offset 20".
    if (size != 0) {
        pageSql = offsetFirst ? withClause(sql, " limit %lld , %lld", offset, size)
                              : withClause(sql, "  limit %lld  offset %lld", size, offset);
    }
    const std::size_t rows = readPage(one, pageSql, r);
    // Zero stands for "not counted" as well as "counted none". With size 1 the total is thus 0 or
    // 1, whatever number of rows the statement matches.
    if (r.total == 0) r.total = static_cast<std::int64_t>(rows);
    // With size 0 there are no pages, so pages and pageNum stay unset and are left out of the
    // answer.
    if (size > 0) setPages(r, page, size);
    r.pageSize = size;
    return r;
}

}  // namespace

PagedResult QueryByMap(Pool& db, std::string_view sql, std::int64_t page, std::int64_t size,
                       const Args& args, PageRows rows) {
    // readPage fills either list or listText and returns the row count, which mapForm needs for
    // its total. The Text branch lets the writer take rows as they are fetched, so no ResultSet is
    // built.
    return mapForm(db, sql, page, size, args, true,
                   [&](Executor& on, const std::string& pageSql, PagedResult& r) {
                       if (rows == PageRows::Json) {
                           r.list = typedRowsJson(on.query(pageSql, args));
                           return r.list.size();
                       }
                       PageWriter w(PageShape::Objects, CellForm::Typed);
                       on.each(pageSql, args, w);
                       r.listText = w.text();
                       return w.rows();
                   });
}

PagedResult QueryByMapT(std::string_view sql, std::int64_t page, std::int64_t size,
                        const Args& args, Transaction& tx) {
    // Only the transaction's pool is used, so the read runs outside the transaction and does not
    // normally see its uncommitted changes.
    return QueryByMapT(sql, page, size, args, tx.pool());
}

PagedResult QueryByMapT(std::string_view sql, std::int64_t page, std::int64_t size,
                        const Args& args, Pool& db, PageRows rows) {
    return mapForm(db, sql, page, size, args, false,
                   [&](Executor& on, const std::string& pageSql, PagedResult& r) {
                       if (rows == PageRows::Json) {
                           r.list = MapStrListJson(on, pageSql, args);
                           return r.list.size();
                       }
                       PageWriter w(PageShape::Objects, CellForm::Text);
                       MapStrListEach(on, pageSql, args, w);
                       r.listText = w.text();
                       return w.rows();
                   });
}

namespace {

PagedResult listForm(Executor& countOn, Executor& pageOn, std::string_view countHead,
                     const char* clause, bool sizeFirst, bool clauseOnlyWhenPositive,
                     std::string_view sql, std::int64_t page, std::int64_t size, const Args& args,
                     PageShape shape, bool inTx, PageRows rows) {
    sqlCheckParam(sql);
    PagedResult r;
    bool counted = false;
    std::int64_t count = 0;
    // The count is skipped for size 1 and for negative sizes. Size 0 is counted, as it stands for
    // the default page size set below.
    if (size != 1 && size >= 0) {
        count = BasicCount(countOn, wrapCount(countHead, sql), args);
        counted = true;
    }
    if (size == 0) size = 1000;
    std::int64_t offset = rowOffset(page, size);
    std::string pageSql(sql);
    // With clauseOnlyWhenPositive a negative size reads the whole result without a limit; the
    // total is then the number of rows read, and pages and pageNum stay unset.
    if (!clauseOnlyWhenPositive || size > 0) {
        pageSql = sizeFirst ? withClause(sql, clause, size, offset)
                            : withClause(sql, clause, offset, size);
    }
    PageWriter w(shape, CellForm::Typed);
    try {
        pageOn.each(pageSql, args, w);
    } catch (const Error& e) {
        // Inside a transaction the message is printed before the same exception goes on to the
        // caller; the pool forms just let it pass.
        if (inTx) console::line(std::string("QueryByListT:") + e.what());
        throw;
    }
    // Rows, column names and row count all come from the writer, so they can be taken only after
    // each() has finished.
    takePage(r, w, rows);
    if (shape == PageShape::Arrays) r.columnsName = w.names();
    // The count's result whenever it ran; the page's own rows otherwise.
    r.total = counted ? count : static_cast<std::int64_t>(w.rows());
    if (size >= 0) setPages(r, page, size);
    r.pageSize = size;
    return r;
}

}  // namespace

PagedResult QueryByList(Pool& db, std::string_view sql, std::int64_t page, std::int64_t size,
                        const Args& args, PageRows rows) {
    // Passed as both executors, so the count and the page run on the same connection.
    OneCheckout one(db);
    return listForm(one, one, kCountOne, " limit %lld , %lld", false, false, sql, page, size, args,
                    PageShape::Lists, false, rows);
}

PagedResult QueryByListList(Pool& db, std::string_view sql, std::int64_t page, std::int64_t size,
                            const Args& args, PageRows rows) {
    OneCheckout one(db);
    return listForm(one, one, kCountOne, " limit %lld , %lld", false, false, sql, page, size, args,
                    PageShape::Arrays, false, rows);
}

PagedResult QueryByListT(std::string_view sql, std::int64_t page, std::int64_t size,
                         const Args& args, Transaction& tx, PageRows rows) {
    // Both statements run inside the transaction, so count and page include its own uncommitted
    // changes, unlike the map and list-list T forms.
    PagedResult r = listForm(tx, tx, kCountStar, " limit %lld offset %lld", true, true, sql, page,
                             size, args, PageShape::Lists, true, rows);
    r.listKey = "lists";
    return r;
}

PagedResult QueryByListListT(std::string_view sql, std::int64_t page, std::int64_t size,
                             const Args& args, Transaction& tx) {
    return QueryByListListT(sql, page, size, args, tx.pool());
}

PagedResult QueryByListListT(std::string_view sql, std::int64_t page, std::int64_t size,
                             const Args& args, Pool& db, PageRows rows) {
    sqlCheckParam(sql);
    PagedResult r;
    bool counted = false;
    std::int64_t count = 0;
    if (size != 1 && size >= 0) {
        // The pool itself is the executor here, so count and page are separate checkouts, not one
        // shared connection as in QueryByListList. Cells are written in text form.
        count = BasicCount(db, wrapCount(kCountStar, sql), args);
        counted = true;
    }
    if (size == 0) size = 1000;
    std::int64_t offset = rowOffset(page, size);
    PageWriter w(PageShape::Arrays, CellForm::Text);
    MapStrListEach(db, withClause(sql, " limit %lld offset %lld", size, offset), args, w);
    takePage(r, w, rows);
    r.columnsName = w.names();
    r.total = counted ? count : static_cast<std::int64_t>(w.rows());
    if (size >= 0) setPages(r, page, size);
    r.pageSize = size;
    return r;
}

std::vector<TypedRow> QueryByMapMenu(Pool& db, std::string_view sql, std::int64_t offset,
                                     std::int64_t count, const Args& args) {
    sqlCheckParam(sql);
    std::string s(sql);
    // A count of 0 or less reads the whole level and ignores the offset. Offset -3 with count 20
    // gives " limit 0,20".
    if (count > 0) {
        s += " limit " + std::to_string(offset < 0 ? 0 : offset) + "," + std::to_string(count);
    }
    ResultSet rs = db.query(s, args);
    std::vector<TypedRow> out;
    out.reserve(rs.rows.size());
    for (const auto& values : rs.rows) {
        TypedRow row;
        // NULL cells pass through getValue unchanged and keep their key, which rows2mapObjects
        // would drop. Of columns sharing a name the last one wins.
        for (std::size_t i = 0; i < values.size(); ++i)
            row.insert_or_assign(rs.columns[i].name, getValue(values[i], rs.columns[i].typeName));
        out.push_back(std::move(row));
    }
    return out;
}

ExecResult ExecQuery(Pool& db, std::string_view sql, const Args& args) {
    sqlCheckParam(sql);
    return db.exec(sql, args);
}

ExecResult ExecQueryT(std::string_view sql, const Args& args, Transaction& tx) {
    sqlCheckParam(sql);
    try {
        return tx.exec(sql, args);
    } catch (const Error& e) {
        // Prints and rethrows only; rolling back is left to whoever owns the transaction.
        console::stdoutLine("exe ", e.what());
        throw;
    }
}

}  // namespace eq::db
