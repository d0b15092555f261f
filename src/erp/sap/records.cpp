/*
 * Reads and updates database rows without a class per table: a Table names the columns, an Example
 * holds equality conditions and a Record keeps the values found under their column names. findOne
 * and findAll both run through select, which shares whereClause with update. Conditions with a
 * zero or empty value are dropped, and when none is left no statement is run at all. The Record
 * accessors turn whatever kind the database layer delivered into a number, text or date, and the
 * functions at the end format dates and decimals as text.
 */
#include "erp/sap/records.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "db/handles.h"
#include "db/pool.h"

namespace eq::erp::sap {

namespace tables {
// The columns listed in these tables are exactly the ones select asks for. A column must be added
// here before a Record can return it; until then it reads as null, without an error.
const Table bigpartpurchase{"bigpartpurchase", {"id", "orderNumber"}};
const Table bigbuydetail{"bigbuydetail",
                         {"id", "matchCode", "zeroCou", "buyeCode", "buyerDate", "pastureId",
                          "providerId", "sapNumber", "sapStatus"}};
const Table buydetail{"buydetail", {"id", "bigId", "contractId", "amount", "rowNumber"}};
const Table contract{"contract", {"id", "bigId", "partCode", "unit", "price"}};
const Table bigcontract{"bigcontract", {"id", "isZeroStock", "providerId", "providerName"}};
const Table provider{"provider", {"id", "providerNumber", "providerName"}};
const Table pasture{"pasture", {"id", "company_code", "factory_code", "name"}};
const Table department{"department", {"id", "costCenter_code", "name"}};
// The spelling "warehoseCode" is also the one the proof lists pass when they read this column, so
// the two have to change together.
const Table warehouse{"warehouse", {"id", "warehoseCode"}};
const Table equipment{"equipment", {"id", "financeCode"}};
const Table brand{"brand", {"id", "brandName"}};
const Table part_repertory{"part_repertory", {"id", "contractId", "providerId", "location"}};
const Table bigpartlaid{
    "bigpartlaid",
    {"id", "laidCode", "purchaseId", "pastureId", "storageTime", "creatDate", "proofCode"}};
const Table partlaid{
    "partlaid",
    {"id", "bigId", "contractId", "locationId", "providerId", "brandId", "partId", "storageAmount",
     "partCode", "partName", "specification", "price", "sumPrice", "dflag", "rowNumber"}};
const Table bigpartuse{"bigpartuse",
                       {"id", "useForm", "pastureId", "departmentId", "receiveTime", "proofCode"}};
const Table partuse{
    "partuse",
    {"id", "bigId", "contractId", "locationId", "eqId", "brandId", "checkoutNumber", "partCode",
     "unit", "partName", "specification", "price", "sumPrice", "dflag", "rowNumber"}};
const Table bigpartquit{"bigpartquit",
                        {"id", "useForm", "pastureId", "deptId", "quitDate", "proofCode"}};
const Table partquit{"partquit",
                     {"id", "bigId", "contractId", "location", "quitNumber", "brand", "partCode",
                      "partName", "specification", "price", "sumPrice", "dflag", "rowNumber"}};
const Table bigpartrefund{"bigpartrefund",
                          {"id", "useForm", "pastureId", "providerId", "createTime", "proofCode"}};
const Table partrefund{
    "partrefund",
    {"id", "bigId", "contractId", "location", "refundNumber", "brand", "partCode", "partName",
     "specification", "price", "sumPrice", "dflag", "rowNumber"}};
const Table bigparttransfer{
    "bigparttransfer",
    {"id", "applyCode", "creatDate", "applyDate", "laidCode", "pastureId", "inPastureId"}};
const Table parttransfer{"parttransfer",
                         {"id", "bigId", "partId", "partRepId", "partCode", "amount", "unit"}};
}  // namespace tables

namespace {

// A static, so that Record::raw can return a reference even for a column that is not there.
const db::Value& nullValue() {
    static const db::Value v;
    return v;
}

// Decides which conditions whereClause ignores. For text only the empty string counts, so the text
// "0" is still a condition while the number 0 is not.
bool isZero(const db::Value& v) {
    switch (v.kind()) {
        case db::Value::Kind::Null:
            return true;
        case db::Value::Kind::Int:
            return v.asInt() == 0;
        case db::Value::Kind::UInt:
            return v.asUInt() == 0;
        case db::Value::Kind::Float:
            return v.asFloat() == 0;
        case db::Value::Kind::Double:
            return v.asDouble() == 0;
        case db::Value::Kind::Bool:
            return !v.asBool();
        case db::Value::Kind::Text:
            return v.text().empty();
        case db::Value::Kind::Time:
            return v.time().isZero();
    }
    return true;
}

// Does not escape a backtick inside the name, so table and column names must not contain one.
std::string ident(std::string_view name) {
    return "`" + std::string(name) + "`";
}

// " WHERE a=? AND b=? [AND extra]" with the arguments; false when no field is set.
bool whereClause(const Example& example, const std::string& extra, std::string& sql,
                 db::Args& args) {
    std::string cond;
    for (const auto& [column, value] : example) {
        // A zero cannot be searched for: {bigId 5, dflag 0} becomes just `bigId`=?, and {id 0}
        // alone leaves no condition.
        if (isZero(value)) continue;
        cond += (cond.empty() ? "" : " AND ") + ident(column) + "=?";
        args.push_back(value);
    }
    // Tested before extra is added, so extra text alone can never form a condition, and sql stays
    // unchanged when false is returned.
    if (cond.empty()) return false;
    // Joined in as plain SQL without arguments or parentheses; an OR inside it would have to bring
    // its own.
    if (!extra.empty()) cond += " AND " + extra;
    sql += " WHERE " + cond;
    return true;
}

// Only a limit of 1 has an effect; findAll passes 0 for no limit.
std::vector<Record> select(const Table& table, const Example& example, const Lookup& how,
                           std::size_t limit) {
    std::string sql = "SELECT ";
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
        sql += (i ? "," : "") + ident(table.columns[i]);
    }
    sql += " FROM " + ident(table.name);
    db::Args args;
    // Without a condition the answer is an empty list and the database is not asked, which
    // protects callers from reading a whole table by mistake.
    if (!whereClause(example, how.extra, sql, args)) return {};
    if (!how.order.empty()) sql += " ORDER BY " + how.order;
    if (limit == 1) sql += " LIMIT 1";
    db::ResultSet rs = db::dao().query(sql, args);
    std::vector<Record> out;
    out.reserve(rs.rows.size());
    for (auto& row : rs.rows) {
        Record r;
        // Stops at the shorter of the two counts; a column without a cell is simply not stored and
        // reads as null.
        for (std::size_t c = 0; c < rs.columns.size() && c < row.size(); ++c) {
            r.values.insert_or_assign(rs.columns[c].name, std::move(row[c]));
        }
        out.push_back(std::move(r));
    }
    return out;
}

// Days since 1970-01-01, so 1970-01-02 gives 1. The month must be 1 to 12 for the result to be
// defined.
int daysFromCivil(int y, unsigned m, unsigned d) {
    return static_cast<int>(
        std::chrono::sys_days(std::chrono::year(y) / std::chrono::month(m) / std::chrono::day(d))
            .time_since_epoch()
            .count());
}

// The sign goes in front of the zeros, so -5 at width 2 gives "-05". Longer numbers are not cut.
std::string pad(int v, int width) {
    std::string s = std::to_string(v < 0 ? -v : v);
    while (static_cast<int>(s.size()) < width) s.insert(s.begin(), '0');
    return v < 0 ? "-" + s : s;
}

}  // namespace

const db::Value& Record::raw(std::string_view column) const {
    auto it = values.find(column);
    return it == values.end() ? nullValue() : it->second;
}

// Fractions are cut toward zero, so 2.9 gives 2. Null, a missing column and a value toInt64 cannot
// convert all give 0, the same as a stored 0.
std::int64_t Record::i(std::string_view column) const {
    const db::Value& v = raw(column);
    switch (v.kind()) {
        case db::Value::Kind::Float:
            return static_cast<std::int64_t>(v.asFloat());
        case db::Value::Kind::Double:
            return static_cast<std::int64_t>(v.asDouble());
        default:
            return v.toInt64().value_or(0);
    }
}

std::string Record::s(std::string_view column) const {
    const db::Value& v = raw(column);
    return v.kind() == db::Value::Kind::Text ? v.text() : v.toText();
}

db::DateTime Record::t(std::string_view column) const {
    const db::Value& v = raw(column);
    if (v.kind() == db::Value::Kind::Time) return v.time();
    db::DateTime out;
    if (v.kind() != db::Value::Kind::Text) return out;
    // Without parseTime in the connection text (the record mapper's usual dsn) the server's
    // "YYYY-MM-DD[ hh:mm:ss]" arrives as text; a zero date stays the zero time.
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
    const int n = std::sscanf(v.text().c_str(), "%4d-%2d-%2d %2d:%2d:%2d", &y, &mo, &d, &h, &mi,
                              &sec);
    // Needs at least the three date parts. "0000-00-00" fails on the year and returns the default
    // value.
    if (n < 3 || y < 1 || mo < 1 || mo > 12 || d < 1 || d > 31) return out;
    out.year = y;
    out.month = mo;
    out.day = d;
    // The time is taken only when all six parts were read; "2024-03-05 10:20" yields five, so its
    // hour and minute are dropped.
    if (n == 6) {
        out.hour = h;
        out.minute = mi;
        out.second = sec;
    }
    return out;
}

float Record::f(std::string_view column) const {
    const db::Value& v = raw(column);
    switch (v.kind()) {
        case db::Value::Kind::Float:
            return v.asFloat();
        case db::Value::Kind::Double:
            return static_cast<float>(v.asDouble());
        case db::Value::Kind::Text:
            // Text that does not start with a number gives 0 rather than an error.
            return std::strtof(v.text().c_str(), nullptr);
        default:
            return static_cast<float>(v.toInt64().value_or(0));
    }
}

// If several rows match, the sort order in how decides which one is returned.
std::optional<Record> findOne(const Table& table, const Example& example, const Lookup& how) {
    auto rows = select(table, example, how, 1);
    if (rows.empty()) return std::nullopt;
    return std::move(rows.front());
}

std::vector<Record> findAll(const Table& table, const Example& example, const Lookup& how) {
    return select(table, example, how, 0);
}

// Values in set are written even when zero, but a zero in where is dropped and widens the update:
// {bigId 5, rowNumber 0} would change every line of bill 5. Returns the affected row count, or 0
// when nothing was run.
std::int64_t update(const Table& table, const Example& set, const Example& where) {
    if (set.empty()) return 0;
    std::string sql = "UPDATE " + ident(table.name) + " SET ";
    db::Args args;
    for (std::size_t i = 0; i < set.size(); ++i) {
        sql += (i ? "," : "") + ident(set[i].first) + "=?";
        args.push_back(set[i].second);
    }
    // Runs after the SET part so that its arguments follow in the order of the question marks.
    if (!whereClause(where, {}, sql, args)) return 0;
    return db::dao().exec(sql, args).rowsAffected;
}

std::string yyyymmdd(const db::DateTime& t) {
    return pad(t.year, 4) + pad(t.month, 2) + pad(t.day, 2);
}

std::string isoDate(const db::DateTime& t) {
    return pad(t.year, 4) + "-" + pad(t.month, 2) + "-" + pad(t.day, 2);
}

// Adds on a plain day count, so months and years roll over by themselves: 2024-12-28 plus 7 gives
// 20250104.
std::string yyyymmddPlusDays(const db::DateTime& t, int days) {
    const std::chrono::sys_days d{std::chrono::days(
        daysFromCivil(t.year, static_cast<unsigned>(t.month), static_cast<unsigned>(t.day)) +
        days)};
    const std::chrono::year_month_day ymd{d};
    db::DateTime out;
    out.year = static_cast<int>(ymd.year());
    out.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
    out.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
    return yyyymmdd(out);
}

std::string sixDecimals(const db::Value& v) {
    char buf[64];
    switch (v.kind()) {
        case db::Value::Kind::Float:
            std::snprintf(buf, sizeof buf, "%.6f", static_cast<double>(v.asFloat()));
            return buf;
        case db::Value::Kind::Double:
            std::snprintf(buf, sizeof buf, "%.6f", v.asDouble());
            return buf;
        case db::Value::Kind::Int:
        case db::Value::Kind::UInt:
            return v.toText() + ".000000";
        case db::Value::Kind::Text: {
            // A DECIMAL as the server wrote it: pad its digits when it has six decimals or
            // fewer, so nothing passes through binary floating point.
            const std::string& s = v.text();
            const auto dot = s.find('.');
            const std::size_t decimals = dot == std::string::npos ? 0 : s.size() - dot - 1;
            // "12.5" has one decimal and gets five zeros, giving "12.500000"; "7" gets the dot as
            // well, giving "7.000000".
            if (!s.empty() && decimals <= 6 &&
                s.find_first_not_of("-0123456789.") == std::string::npos) {
                return s + (dot == std::string::npos ? "." : "") + std::string(6 - decimals, '0');
            }
            // Reached with seven or more decimals, other characters such as an exponent, or empty
            // text. The value is rounded to six decimals: "1.23456789" gives "1.234568".
            std::snprintf(buf, sizeof buf, "%.6Lf", std::strtold(s.c_str(), nullptr));
            return buf;
        }
        // Null, boolean and time values all end here.
        default:
            return "0.000000";
    }
}

}  // namespace eq::erp::sap
