#pragma once
// Turning a return type into a query form: "list" the list form, "listlist" the list-list form,
// anything else the map form. The client's page number counts from 1 (0 and 1 both give the
// first page). Failures throw eq::db::Error.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/query_forms.h"
#include "json/json.h"

namespace eq::data {

// The 0-based page index of a client page number: positive numbers less one, others 0. A
// negative page size counts as 0 as well: neither reaches the database.
std::int64_t pageIndex(std::int64_t pageNumber);

// On the pool Dbs.
db::PagedResult getDataBySql(std::string_view sql, std::int64_t pageNumber, std::int64_t pageSize,
                             std::string_view returnType, const db::Args& args,
                             db::PageRows rows = db::PageRows::Json);
// With the request's transaction.
db::PagedResult getDataBySqlT(std::string_view sql, std::int64_t pageNumber, std::int64_t pageSize,
                              std::string_view returnType, const db::Args& args,
                              db::Transaction& tx, db::PageRows rows = db::PageRows::Json);
// Only the list form runs inside the transaction; the other forms of getDataBySqlT read beside
// it, so a request that needs no transaction for anything else can run them without one.
bool readsInTransaction(std::string_view returnType);
db::PagedResult getDataBySqlBeside(std::string_view sql, std::int64_t pageNumber,
                                   std::int64_t pageSize, std::string_view returnType,
                                   const db::Args& args, db::Pool& db,
                                   db::PageRows rows = db::PageRows::Json);

// Every argument a text (the arguments of the parameter binding).
db::Args textArgs(const std::vector<std::string>& texts);

// A JSON value as an argument keeping its type: integers, floats, texts, booleans; null as SQL
// NULL; objects and arrays as their JSON text.
db::Value jsonArg(const json::Json& v);
// As jsonArg, but every number bound as a floating-point number.
db::Value jsonArgNumbersAsDouble(const json::Json& v);

}  // namespace eq::data
