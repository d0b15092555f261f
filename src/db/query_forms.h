#pragma once
// The query forms of the named-SQL engine: pages with totals (map, list, list-list; plain on
// the pool and "T" variants given the request's transaction), the workbook, one tree level,
// statements. Every form first refuses an SQL text holding ";" ("can not have ;") before any
// database access. Failures throw eq::db::Error.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/pool.h"
#include "db/result.h"
#include "db/row.h"
#include "db/transaction.h"
#include "json/json.h"

namespace eq::db {

// Throws Error("can not have ;") when sql contains ';' anywhere.
void sqlCheckParam(std::string_view sql);

// How a form hands its page over: as JSON values in `list`, or as their JSON text in
// `listText`, written as the rows were fetched, for an answer written straight into text
// (writeTo), which then needs no value per row and per cell.
enum class PageRows { Json, Text };

// The paged answer. JSON keys in this order: listKey, "columnsname" (list-list forms),
// "total", "code" 0, "message" "ok", "pages", "pageNum" (when set), "pageSize".
struct PagedResult final {
    std::string listKey = "list";  // "lists" for QueryByListT
    json::Json list;               // array of rows, or object of column lists
    // PageRows::Text: the JSON text of `list` (which stays unused).
    std::optional<std::string> listText;
    std::optional<std::vector<std::string>> columnsName;
    std::int64_t total = 0;
    std::optional<std::int64_t> pages;
    std::optional<std::int64_t> pageNum;
    std::int64_t pageSize = 0;
    json::Json toJson() const&;
    json::Json toJson() &&;  // moves the rows into the answer instead of copying them
    // Appends the text of json::dump(toJson()) to out.
    void writeTo(std::string& out) const;
};

// page is the 0-based page index, size the page size.
PagedResult QueryByMap(Pool& db, std::string_view sql, std::int64_t page, std::int64_t size,
                       const Args& args, PageRows rows = PageRows::Json);
PagedResult QueryByMapT(std::string_view sql, std::int64_t page, std::int64_t size,
                        const Args& args, Transaction& tx);
PagedResult QueryByList(Pool& db, std::string_view sql, std::int64_t page, std::int64_t size,
                        const Args& args, PageRows rows = PageRows::Json);
PagedResult QueryByListT(std::string_view sql, std::int64_t page, std::int64_t size,
                         const Args& args, Transaction& tx, PageRows rows = PageRows::Json);
PagedResult QueryByListList(Pool& db, std::string_view sql, std::int64_t page, std::int64_t size,
                            const Args& args, PageRows rows = PageRows::Json);
PagedResult QueryByListListT(std::string_view sql, std::int64_t page, std::int64_t size,
                             const Args& args, Transaction& tx);
// The map and list-list forms of a transaction read beside it, on its pool; these run the same
// reads when no transaction was begun.
PagedResult QueryByMapT(std::string_view sql, std::int64_t page, std::int64_t size,
                        const Args& args, Pool& db, PageRows rows = PageRows::Json);
PagedResult QueryByListListT(std::string_view sql, std::int64_t page, std::int64_t size,
                             const Args& args, Pool& db, PageRows rows = PageRows::Json);

// An .xlsx file in a temporary folder, deleted when the object ends.
class Workbook final {
public:
    explicit Workbook(std::string path) : path_(std::move(path)) {}
    Workbook(Workbook&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
    Workbook& operator=(Workbook&&) = delete;
    ~Workbook();
    const std::string& path() const { return path_; }
    std::string bytes() const;  // the whole file

private:
    std::string path_;
};

// Sheet "Sheet1": header row of column names, then every row as cell texts of the
// column-typed values (getValue, Value::cellText()).
Workbook QueryByXlsx(Executor& on, std::string_view sql, const Args& args);

// One tree level: rows of column-typed values in result order; NULL columns present as Null.
// count > 0 appends " limit <offset>,<count>" (negative offset counts as 0).
std::vector<TypedRow> QueryByMapMenu(Pool& db, std::string_view sql, std::int64_t offset,
                                     std::int64_t count, const Args& args);

ExecResult ExecQuery(Pool& db, std::string_view sql, const Args& args);
// On failure prints "exe <error>" on standard output and throws.
ExecResult ExecQueryT(std::string_view sql, const Args& args, Transaction& tx);

}  // namespace eq::db
