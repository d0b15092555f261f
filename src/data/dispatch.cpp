/*
 * Normalises the client's page number and size, then picks a query form by comparing the return
 * type. getDataBySql runs each form on the shared pool. getDataBySqlT keeps the list form on the
 * caller's transaction and hands the rest to getDataBySqlBeside, which reads through that
 * transaction's pool. textArgs and the jsonArg functions build the arguments these calls bind.
 */
#include "data/dispatch.h"

#include "data/binding.h"
#include "db/error.h"
#include "db/handles.h"

namespace eq::data {

namespace {

// A negative page number or size from a client counts as 0 (the first page; the form's
// unpaged size): the query forms would put it into the limit clause, which the database
// refuses with a syntax error.
std::int64_t notNegative(std::int64_t n) {
    return n < 0 ? 0 : n;
}

}  // namespace

std::int64_t pageIndex(std::int64_t pageNumber) {
    // Page 3 gives index 2 and page 1 gives 0; 0 and -4 give 0 too.
    return pageNumber > 0 ? pageNumber - 1 : 0;
}

db::PagedResult getDataBySql(std::string_view sql, std::int64_t pageNumber, std::int64_t pageSize,
                             std::string_view returnType, const db::Args& args, db::PageRows rows) {
    const std::int64_t page = pageIndex(pageNumber);
    pageSize = notNegative(pageSize);
    db::Pool& pool = db::dbs();
    // The comparison is exact, so "List" or an empty return type ends in the map form below.
    if (returnType == "list") return db::QueryByList(pool, sql, page, pageSize, args, rows);
    if (returnType == "listlist") return db::QueryByListList(pool, sql, page, pageSize, args, rows);
    return db::QueryByMap(pool, sql, page, pageSize, args, rows);
}

db::PagedResult getDataBySqlT(std::string_view sql, std::int64_t pageNumber, std::int64_t pageSize,
                              std::string_view returnType, const db::Args& args,
                              db::Transaction& tx, db::PageRows rows) {
    if (readsInTransaction(returnType))
        return db::QueryByListT(sql, pageIndex(pageNumber), notNegative(pageSize), args, tx, rows);
    // The page number goes on unconverted because getDataBySqlBeside converts it itself; passing
    // an index would subtract one twice and turn page 3 into index 1.
    return getDataBySqlBeside(sql, pageNumber, pageSize, returnType, args, tx.pool(), rows);
}

bool readsInTransaction(std::string_view returnType) {
    return returnType == "list";
}

db::PagedResult getDataBySqlBeside(std::string_view sql, std::int64_t pageNumber,
                                   std::int64_t pageSize, std::string_view returnType,
                                   const db::Args& args, db::Pool& db, db::PageRows rows) {
    const std::int64_t page = pageIndex(pageNumber);
    pageSize = notNegative(pageSize);
    // A caller without a transaction has to ask readsInTransaction first, as readByName does;
    // getDataBySqlT has already taken the list form out before it calls here.
    if (returnType == "list") throw db::Error("the list form runs inside a transaction");
    if (returnType == "listlist") return db::QueryByListListT(sql, page, pageSize, args, db, rows);
    return db::QueryByMapT(sql, page, pageSize, args, db, rows);
}

db::Args textArgs(const std::vector<std::string>& texts) {
    db::Args args;
    args.reserve(texts.size());
    for (const auto& t : texts) args.emplace_back(t);
    return args;
}

db::Value jsonArg(const json::Json& v) {
    switch (v.type()) {
        case json::Json::value_t::null:
        case json::Json::value_t::discarded:
            return db::Value();
        case json::Json::value_t::boolean:
            return db::Value(v.get<bool>());
        case json::Json::value_t::number_integer:
            return db::Value(v.get<std::int64_t>());
        case json::Json::value_t::number_unsigned:
            // Unsigned numbers keep their own type, since values above the signed 64-bit maximum
            // would not fit the case above.
            return db::Value(v.get<std::uint64_t>());
        case json::Json::value_t::number_float:
            return db::Value(v.get<double>());
        case json::Json::value_t::string:
            return db::Value(v.get<std::string>());
        default:
            return db::Value(valueAsText(v));
    }
}

db::Value jsonArgNumbersAsDouble(const json::Json& v) {
    // A double holds integers exactly only up to 2^53; larger ones may be rounded. Values that are
    // not numbers bind as in jsonArg.
    if (v.is_number()) return db::Value(v.get<double>());
    return jsonArg(v);
}

}  // namespace eq::data
