#pragma once
// Row shapes. Rows are maps keyed by column name (sorted, so JSON objects have sorted keys);
// two columns of one name keep the later one's value.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "db/result.h"
#include "db/value.h"
#include "json/json.h"

namespace eq::db {

// Typed row: integers/floats as numbers (when the statement had arguments, else text), text,
// times; SQL NULL columns left out. A Float is widened to Double.
using TypedRow = std::map<std::string, Value, std::less<>>;
// Text row: only text and integer columns (integers as decimal text); NULL, floating-point
// and date-time columns left out. A missing column reads as "".
using TextRow = std::map<std::string, std::string, std::less<>>;

// The value of a TextRow column, "" when absent.
const std::string& textOf(const TextRow& row, std::string_view column);

std::vector<TypedRow> rows2mapObjects(const ResultSet& rs);
std::vector<TypedRow> rows2mapObjects(ResultSet&& rs);  // takes the values over
std::vector<TextRow> rows2textRows(const ResultSet& rs);
std::vector<TextRow> rows2textRows(ResultSet&& rs);  // takes the texts over
// Full text rows: every column present, NULL as "" (Value::toText()).
std::vector<TextRow> Rows2Strings(const ResultSet& rs);

// Column-typed value: only Text is converted, by the column's database type name:
//  INT family: exact 64-bit integer (UInt beyond INT64_MAX), 0 for a non-integer text;
//  "BOOL": true for 1/t/T/TRUE/true/True; FLOAT/DOUBLE/DECIMAL: parsed at double precision and
//  rounded by toFixed to the text's decimals; anything else: the text itself.
Value getValue(const Value& raw, std::string_view typeName);
// Rounds half away from zero to `precision` decimals; a product beyond 64-bit range is
// returned unchanged.
double toFixed(double num, int precision);

// The JSON array of the rows as rows2mapObjects / rows2textRows and toJson give it, built
// straight from the result (no maps in between; the values are taken over).
json::Json typedRowsJson(ResultSet&& rs);
json::Json textRowsJson(ResultSet&& rs);
// The text of json::dump(textRowsJson(rs)), appended to out straight from the result: no row
// maps and no JSON values in between.
void writeTextRows(std::string& out, const ResultSet& rs);

json::Json toJson(const TypedRow& row);
json::Json toJson(const TextRow& row);
json::Json toJson(const std::vector<TypedRow>& rows);
json::Json toJson(const std::vector<TextRow>& rows);
// The same, taking the texts over instead of copying them.
json::Json toJson(TextRow&& row);
json::Json toJson(std::vector<TextRow>&& rows);

}  // namespace eq::db
