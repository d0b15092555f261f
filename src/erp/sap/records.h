#pragma once
// The stock, purchase and master-data rows that the SAP functions read and write, reached
// through the record-mapper handle D (db::dao()). Only the listed columns are read, and only by
// name: deployed tables hold many more. Every read is a prepared statement, so FLOAT, DOUBLE
// and DECIMAL columns arrive as stored (a FLOAT is not rounded to six digits on its way).
//
// Lookups are by example: the non-zero fields of the example are the conditions. An example
// whose fields are all zero finds no row and is never widened to the whole table.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/result.h"
#include "db/value.h"

namespace eq::erp::sap {

// One table: its name as stored (lower case; the server compares table names by case) and the
// columns read from it.
struct Table final {
    const char* name;
    std::vector<const char*> columns;
};

namespace tables {
extern const Table bigpartpurchase, bigbuydetail, buydetail, contract, bigcontract, provider,
    pasture, department, warehouse, equipment, brand, part_repertory, bigpartlaid, partlaid,
    bigpartuse, partuse, bigpartquit, partquit, bigpartrefund, partrefund, bigparttransfer,
    parttransfer;
}

// One row by column name; NULL and absent columns read as zero values.
struct Record final {
    std::map<std::string, db::Value, std::less<>> values;

    std::int64_t i(std::string_view column) const;
    std::string s(std::string_view column) const;
    db::DateTime t(std::string_view column) const;  // zero time when NULL
    float f(std::string_view column) const;         // single precision, as the records hold it
    const db::Value& raw(std::string_view column) const;
};

// Conditions as (column, value) pairs; zero values (0, "") are left out.
using Example = std::vector<std::pair<std::string, db::Value>>;

struct Lookup final {
    std::string extra;         // an extra condition, e.g. "amount>0" (service text only)
    std::string order = "id";  // explicit order, e.g. "id desc"
};

// The first row by `order` (lowest id by default); nullopt when none matches or the example is
// all zero. Throws db::Error on a database failure.
std::optional<Record> findOne(const Table& table, const Example& example, const Lookup& how = {});
// Every matching row (ascending id by default); empty for an all-zero example.
std::vector<Record> findAll(const Table& table, const Example& example, const Lookup& how = {});
// UPDATE of named columns of the rows the example selects, one statement outside any
// transaction; nothing for an all-zero example. Returns the rows affected; throws db::Error.
std::int64_t update(const Table& table, const Example& set, const Example& where);

// YYYYMMDD of a time's civil date ("00010101" for the zero time).
std::string yyyymmdd(const db::DateTime& t);
// YYYY-MM-DD.
std::string isoDate(const db::DateTime& t);
// The civil date `days` later, as YYYYMMDD.
std::string yyyymmddPlusDays(const db::DateTime& t, int days);
// A stored quantity with six decimals at its column's own precision: a FLOAT widened exactly
// (1234567.89 stored as FLOAT gives 1234567.875000), a DOUBLE as it is, a DECIMAL text padded
// or rounded by its digits without going through binary floating point.
std::string sixDecimals(const db::Value& v);

}  // namespace eq::erp::sap
