#pragma once
// Reading values of a named-SQL request body and binding them to the parameters of a named SQL.
//
// The request body: "name", "offset", "pagecount", "returntype", "getTotal", and either
// "parammaps" (values by parameter name) or "params" (values by position).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"

namespace eq::data {

// A value read as text: a JSON string's own text; any other value as compact JSON (numbers in
// their shortest form, true/false, null as "null", objects with their keys sorted); a missing
// value (nullptr) reads as "".
std::string valueAsText(const json::Json* value);
std::string valueAsText(const json::Json& value);

// The member `key` of `object` read as text ("" when missing or when `object` is no object).
std::string memberText(const json::Json& object, std::string_view key);

// The member `key` read as an integer: a JSON integer, or a string holding a decimal integer
// (optional sign); missing, fractions and any other text read as 0.
std::int64_t memberInt(const json::Json& object, std::string_view key);

// Parses a request body; a body that is not a JSON object reads as an empty object.
json::Json parseObject(std::string_view body);

// Splits a comma-separated parameter list into its items, blanks cut from both ends.
// An empty list gives no items.
std::vector<std::string> splitParams(std::string_view paramList, bool trim = true);

// True when `name` (already trimmed), lower-cased, is "jwt_username".
bool isTokenUserParam(std::string_view name);

// Arguments of a named SQL from a request body:
//  - with "parammaps": one text per item of `paramList` (trimmed), the value of "parammaps" under
//    the item read as text, or `tokenUser` for an item named jwt_username in any letter case;
//    an empty list gives no arguments;
//  - else with "params": each element read as text, in order;
//  - else no arguments.
std::vector<std::string> bindArgs(const json::Json& body, std::string_view paramList,
                                  std::string_view tokenUser);

// The text of "parammaps" (or of any object) for the INFO log, with the values of keys that hold
// secrets (password, pwd, pass, secret, token in any case) replaced by "******".
std::string maskedText(const json::Json& value);

// True when `s` is a plain identifier: ASCII letters, digits and underscores only, at least one,
// at most 64 (the database's limit). A digit may come first ("2fa_log"), so callers always
// write the name between backticks: unquoted, "1" would be a number.
bool isPlainIdentifier(std::string_view s);

}  // namespace eq::data
