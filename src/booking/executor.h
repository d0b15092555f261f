#pragma once
// The config executor: books a document that spans several tables in one request. The body
// holds common values and an ordered list of entries, each naming a named SQL and its kind:
//   "s1" / "sm": a query (first row / all rows) on the pool beside the transaction; its children
//                run once per row;
//   "v":         a check query whose first row's `vmsg` must be the empty text;
//   "e":         a statement in the booking's transaction;
//   none:        no SQL; a client-given resultmaps {"list": [...]} drives the children.
// Statements run in one transaction that is committed before the answer; the first failure
// (also a failed commit) rolls everything back. ERP after-hooks are started only after a
// committed booking.
#include <cstdint>
#include <string>
#include <vector>

#include "db/catalog.h"
#include "db/transaction.h"
#include "json/json.h"

namespace eq::booking {

// The text answered on a successful booking without "returnmap".
inline constexpr const char* kBookedText = "成功执行！";

// Parts pushed to the ERP for entries named "batchPartsSH" (the parent row's id as text).
using PartPushes = std::vector<std::string>;

// What the entries ask of the database: the named SQL by name, queries beside the booking's
// transaction and statements inside it. A booking uses the catalogue, the pool and its
// transaction (TransactionStatements); the fuzz program a stand-in that runs nothing.
class Statements {
public:
    virtual ~Statements() = default;
    // The named SQL (the empty entry when there is none).
    virtual db::SqlEntry lookup(const std::string& name) = 0;
    // The rows of a query ("resultmaps" form: a list of row objects), at most `count` (0: all).
    virtual json::Json query(const db::SqlEntry& sql, std::int64_t count, const db::Args& args) = 0;
    // A statement in the booking's transaction.
    virtual db::ExecResult exec(const db::SqlEntry& sql, const db::Args& args) = 0;
};

// The statements of a booking: the catalogue, queries on the transaction's pool, statements in
// the transaction.
class TransactionStatements final : public Statements {
public:
    explicit TransactionStatements(db::Transaction& tx) : tx_(tx) {}
    db::SqlEntry lookup(const std::string& name) override;
    json::Json query(const db::SqlEntry& sql, std::int64_t count, const db::Args& args) override;
    db::ExecResult exec(const db::SqlEntry& sql, const db::Args& args) override;

private:
    db::Transaction& tx_;
};

// The arguments of an entry: one text per parameter of `paramList`, each the resolved value of
// the member of the entry's "parammaps" of that name (no arguments without a "parammaps"
// object).
db::Args bindEntryArguments(const json::Json& entry, std::string_view paramList,
                            const json::Json& common, const json::Json& topEntries,
                            const json::Json* parentRow, const json::Json* siblings);

// Runs one entry (ExecDataParam): `parentRow` and `siblings` (the child-result records built so
// far under the same parent row) are null for a top-level entry. Returns what later siblings
// see (null when nothing). Throws BookingError or eq::db::Error on failure.
json::Json ExecDataParam(json::Json& entry, const json::Json& common, const json::Json& topEntries,
                         const json::Json* parentRow, const json::Json* siblings,
                         Statements& statements, PartPushes& pushes);

// Runs the entry's children once per row of `rows` (an array of objects, or null for none) and
// stores each row's child-result records in the row under "children".
void ExitsChildrenParam(json::Json& entry, json::Json& rows, const json::Json& topEntries,
                        const json::Json& common, Statements& statements, PartPushes& pushes);

// The outcome of one booking request.
struct BookingResult final {
    bool ok = false;
    // The answer's "data": kBookedText, the entries as run (with "returnmap"), or the failure's
    // text passed through the error catalogue.
    json::Json data;
    json::Json common = json::Json::object();  // the common values as used (jwt_username set)
    json::Json entries = json::Json::array();  // top-level entries as run
    // The top-level entries as the after-hooks see them: like `entries`, with every reference
    // in "parammaps" replaced by what it resolves to in its own JSON type (resolveParamValue),
    // whether or not the entry's SQL binds that member, so that the hooks find the booked bill
    // by the values that were booked.
    // Built only when an installed hook could post anything for the booking (its entries'
    // names call for the SAP hook, its first entry's for the EAS hook): the flags say which.
    json::Json hookEntries = json::Json::array();
    bool sapHook = false;
    bool easHook = false;
    PartPushes pushes;  // "batchPartsSH" parts, in run order
};

// The common values of a booking body (its object "common", with jwt_username set to
// `tokenUser`) and its top-level entries (the objects of its list "data").
struct BookingInput final {
    json::Json common = json::Json::object();
    json::Json entries = json::Json::array();
};
BookingInput readBookingBody(const json::Json& body, const std::string& tokenUser);

// Runs the top-level entries in order (an entry without "resultname" gets its "name");
// `resolved`, unless null, receives per entry started its "parammaps" with every reference
// resolved as the entry's arguments are (null when it has no "parammaps" object).
void runEntries(json::Json& entries, const json::Json& common, Statements& statements,
                PartPushes& pushes, std::vector<json::Json>* resolved);

// Runs a booking body (already parsed; must be an object). `tokenUser` is the verified token's
// user name, or "" without a verified token; it replaces common.jwt_username either way.
// Statements run on db::dbs(); the named SQL comes from db::catalog().
BookingResult runBooking(const json::Json& body, const std::string& tokenUser);

// Starts the after-hooks of a committed booking on the background executor: the SAP after-hook
// with hookEntries, one part push per "batchPartsSH" run, then the EAS after-hook with `body`
// (whose object "common" carries the jwt_username the booking used, and whose entries carry the
// parammaps of hookEntries); a hook that could post nothing for the booking is not queued.
// Does nothing for a booking that failed.
void startAfterHooks(const BookingResult& result, const json::Json& body);

}  // namespace eq::booking
