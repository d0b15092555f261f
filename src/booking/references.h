#pragma once
// Values of a booking entry's parameters: plain values, references to the common values
// ("@common.pastureId", "common.pastureId", any letter case of "common") and references to the
// results of entries that ran before ("@laid.LastInsertId": column LastInsertId of the result
// named laid). Every argument is bound as a text.
#include <stdexcept>
#include <string>
#include <string_view>

#include "json/json.h"

namespace eq::booking {

// A failure of one entry; the booking stops and rolls back, and what() becomes the answer.
class BookingError final : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The parts of a reference text: the name part (between the first "@" and the first ".", or,
// without "@", before the first ".") and the column part (after the first ".").
struct ReferenceParts final {
    std::string name;
    std::string column;
};

// A JSON number written exactly, as the data endpoints write it: integers in decimal, other
// numbers in their shortest form that reads back as the same double ("12.9", "0.1").
// Empty for anything else.
std::string exactNumberText(const json::Json& value);

// A result value as text: a text unchanged, an integer in decimal, a floating-point number in
// exponent form with the shortest digits that identify the double ("1.25E+01", "3E+00",
// "1E-01"); anything else (null, missing, boolean, object, list) the empty text.
std::string interfacetostring(const json::Json& value);

// True for a common reference: a text with a "." after its first "@" (or a "." and no "@")
// whose name part reads "common" in any letter case.
bool isCommonReference(std::string_view text);

// True for a text that names a value instead of being one: a common reference, or a text
// holding both "@" and "." (a reference to an earlier result or to the parent row).
bool isReference(std::string_view text);

// Splits a reference text into its parts (the text must hold a ".").
ReferenceParts referenceParts(std::string_view text);

// Resolves `value` against a list of result holders (top-level entries or the child-result
// records of earlier siblings), each with "resultname" and "resultmaps". Numbers are written
// exactly; texts without "@" or without "." are plain values; a reference to a holder whose
// "resultmaps" is a list reads its first row, an object its member. Unresolved: "".
// Throws BookingError for a text whose first "." precedes its first "@", and for a reference to
// a result whose list of rows is empty or null.
std::string getParamValue(const json::Json& value, const json::Json& holders);

// Resolves `value` (a text holding "@" and ".") against the parent row: the row's member named
// by the text after the first "."; a text unchanged, a number exactly. Otherwise "".
std::string getParamValue_(const json::Json& value, const json::Json& parentRow);

// Resolves one parameter value of an entry, in this order:
//  1. a common reference reads the common value of its column part: a text as it is; an absent
//     or null member the empty text; any other value fails the entry (BookingError);
//  2. child entries only: the parent row (getParamValue_);
//  3. child entries only: the earlier siblings' results under the same parent row;
//  4. the top-level entries;
//  5. the empty text.
// The first step that yields a non-empty text wins. `parentRow` and `siblings` are null for a
// top-level entry.
std::string resolveParam(const json::Json& value, const json::Json& common,
                         const json::Json& topEntries, const json::Json* parentRow,
                         const json::Json* siblings);

// What a reference in a top-level entry's "parammaps" stands for, for the ERP after-hooks, in
// its own JSON type: a common value as its text; a result column as the result holds it
// (LastInsertId and RowsAffected numbers, query cells as read); the empty text when it resolves
// to nothing (what resolveParam binds then). Throws BookingError where resolveParam does.
json::Json resolveParamValue(const json::Json& value, const json::Json& common,
                             const json::Json& topEntries);

}  // namespace eq::booking
