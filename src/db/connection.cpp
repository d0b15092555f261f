/*
 * Runs SQL on one MySQL connection and passes the rows on as typed cells. A statement without
 * arguments goes over the text protocol; one with arguments is prepared, kept in a
 * least-recently-used cache and executed with bound buffers. Both paths feed a row sink, and
 * query() is that same path with a sink that copies the rows into a ResultSet. Each result must be
 * read to its end before the next command, so unwanted rows and result sets are drained. Two flags
 * carry the outcome of a failure: broken_ retires the connection, and retrySafe_ tells that the
 * statement had not started.
 */
#include "db/connection.h"

#include <poll.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <vector>

#include "db/error.h"

namespace eq::db {
namespace {

bool isBinary(const MYSQL_FIELD& f) {
    // 63 is MySQL's number for the binary character set; it is what separates BLOB from TEXT and
    // BINARY from CHAR, which share a type code.
    return f.charsetnr == 63;
}

std::string typeName(const MYSQL_FIELD& f) {
    switch (f.type) {
        case MYSQL_TYPE_BIT:
            return "BIT";
        case MYSQL_TYPE_BLOB:
            return isBinary(f) ? "BLOB" : "TEXT";
        case MYSQL_TYPE_TINY_BLOB:
            return isBinary(f) ? "TINYBLOB" : "TINYTEXT";
        case MYSQL_TYPE_MEDIUM_BLOB:
            return isBinary(f) ? "MEDIUMBLOB" : "MEDIUMTEXT";
        case MYSQL_TYPE_LONG_BLOB:
            return isBinary(f) ? "LONGBLOB" : "LONGTEXT";
        case MYSQL_TYPE_DATE:
        case MYSQL_TYPE_NEWDATE:
            return "DATE";
        case MYSQL_TYPE_DATETIME:
            return "DATETIME";
        case MYSQL_TYPE_TIMESTAMP:
            return "TIMESTAMP";
        case MYSQL_TYPE_TIME:
            return "TIME";
        case MYSQL_TYPE_YEAR:
            return "YEAR";
        case MYSQL_TYPE_DECIMAL:
        case MYSQL_TYPE_NEWDECIMAL:
            return "DECIMAL";
        case MYSQL_TYPE_DOUBLE:
            return "DOUBLE";
        case MYSQL_TYPE_FLOAT:
            return "FLOAT";
        case MYSQL_TYPE_ENUM:
            return "ENUM";
        case MYSQL_TYPE_SET:
            return "SET";
        case MYSQL_TYPE_GEOMETRY:
            return "GEOMETRY";
        case MYSQL_TYPE_JSON:
            return "JSON";
        case MYSQL_TYPE_TINY:
            return "TINYINT";
        case MYSQL_TYPE_SHORT:
            return "SMALLINT";
        case MYSQL_TYPE_INT24:
            return "MEDIUMINT";
        case MYSQL_TYPE_LONG:
            return "INT";
        case MYSQL_TYPE_LONGLONG:
            return "BIGINT";
        case MYSQL_TYPE_NULL:
            return "NULL";
        case MYSQL_TYPE_STRING:
            return isBinary(f) ? "BINARY" : "CHAR";
        case MYSQL_TYPE_VAR_STRING:
        case MYSQL_TYPE_VARCHAR:
            return isBinary(f) ? "VARBINARY" : "VARCHAR";
        default:
            return "";
    }
}

// TIME is left out because it is a span that may be negative or exceed a day, so it stays text
// even when dates are parsed.
bool isDateType(int t) {
    return t == MYSQL_TYPE_DATE || t == MYSQL_TYPE_NEWDATE || t == MYSQL_TYPE_DATETIME ||
           t == MYSQL_TYPE_TIMESTAMP;
}

std::vector<Column> columnsOf(const MYSQL_FIELD* fields, unsigned n) {
    std::vector<Column> cols;
    cols.reserve(n);
    for (unsigned i = 0; i < n; ++i) {
        const MYSQL_FIELD& f = fields[i];
        cols.push_back(Column{std::string(f.name, f.name_length), typeName(f),
                              static_cast<int>(f.type), f.flags, f.decimals});
    }
    return cols;
}

DateTime makeTime(int y, int mo, int d, int h, int mi, int s, int nanos, bool local) {
    // MySQL's zero date is no point in time, so it becomes the empty DateTime. Midnight on a real
    // date does not match, because its year, month and day are set.
    if (y == 0 && mo == 0 && d == 0 && h == 0 && mi == 0 && s == 0 && nanos == 0) return {};
    return local ? DateTime::local(y, mo, d, h, mi, s, nanos)
                 : DateTime::utc(y, mo, d, h, mi, s, nanos);
}

// "YYYY-MM-DD[ hh:mm:ss[.ffffff]]" as a point in time; nullopt when the text is not one.
std::optional<DateTime> parseDateText(const char* p, unsigned long len, bool local) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, nanos = 0;
    std::string t(p, len);
    int consumed = 0;
    // %n stores how many characters were read, which tells where the time part starts. For
    // "2024-05-06 07:08:09.25" the date takes 10 and the time with its space 9, so the point is
    // looked for at position 19.
    if (std::sscanf(t.c_str(), "%4d-%2d-%2d%n", &y, &mo, &d, &consumed) != 3) return std::nullopt;
    if (static_cast<std::size_t>(consumed) < t.size()) {
        int c2 = 0;
        if (std::sscanf(t.c_str() + consumed, " %2d:%2d:%2d%n", &h, &mi, &s, &c2) != 3)
            return std::nullopt;
        std::size_t pos = consumed + c2;
        if (pos < t.size() && t[pos] == '.') {
            int digits = 0;
            for (++pos; pos < t.size() && digits < 9; ++pos, ++digits)
                nanos = nanos * 10 + (t[pos] - '0');
            // Pads the fraction to nine digits: ".25" gives 25 after two digits, and seven
            // multiplications by ten make it 250000000 nanoseconds.
            for (; digits < 9; ++digits) nanos *= 10;
        }
    }
    return makeTime(y, mo, d, h, mi, s, nanos, local);
}

// The column's fractional digits of the microseconds, when it declares 1 to 6.
void appendSecondFraction(std::string& out, unsigned long micros, unsigned decimals) {
    // A count outside 1 to 6 prints no fraction. With 5000 microseconds and 3 decimals, three
    // divisions leave 5, and the zero-padded width turns it into ".005".
    if (decimals == 0 || decimals > 6) return;
    for (unsigned k = decimals; k < 6; ++k) micros /= 10;
    char buf[16];
    std::snprintf(buf, sizeof buf, ".%0*lu", static_cast<int>(decimals), micros);
    out += buf;
}

std::string timeText(const MYSQL_TIME& t, unsigned decimals) {
    char buf[64];
    // Whole days are folded into the hours, since a TIME value may exceed 24 hours: 1 day and 10
    // hours print as 34.
    unsigned long hours = t.day * 24UL + t.hour;
    std::snprintf(buf, sizeof buf, "%s%02lu:%02u:%02u", t.neg ? "-" : "", hours, t.minute,
                  t.second);
    std::string out(buf);
    appendSecondFraction(out, t.second_part, decimals);
    return out;
}

std::string dateTimeText(const MYSQL_TIME& t, int type, unsigned decimals) {
    char buf[64];
    if (type == MYSQL_TYPE_DATE || type == MYSQL_TYPE_NEWDATE) {
        std::snprintf(buf, sizeof buf, "%04u-%02u-%02u", t.year, t.month, t.day);
        return buf;
    }
    std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", t.year, t.month, t.day, t.hour,
                  t.minute, t.second);
    std::string out(buf);
    appendSecondFraction(out, t.second_part, decimals);
    return out;
}

// Days from 1970-01-01 of a civil date (proleptic Gregorian).
long long daysFromCivil(long long y, unsigned m, unsigned d) {
    // The year is counted from March, so that a leap day comes last. For 1970-01-01, y becomes
    // 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 is 719468, and subtracting
    // the constant gives day 0.
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

MYSQL_TIME toMysqlTime(const DateTime& dt, bool local) {
    MYSQL_TIME t{};
    t.time_type = MYSQL_TIMESTAMP_DATETIME;
    // The zero date has to leave before the epoch arithmetic, which needs a real month and day.
    // All fields stay 0.
    if (dt.isZero()) return t;
    // Goes through the epoch second to move the value from its own offset into the connection's
    // zone: 08:00 with an offset of 28800 seconds is sent as 00:00 when the connection uses UTC.
    std::time_t epoch = static_cast<std::time_t>(
        daysFromCivil(dt.year, dt.month, dt.day) * 86400LL + dt.hour * 3600LL + dt.minute * 60LL +
        dt.second - dt.offsetSeconds);
    std::tm tm{};
    if (local)
        localtime_r(&epoch, &tm);
    else
        gmtime_r(&epoch, &tm);
    t.year = tm.tm_year + 1900;
    t.month = tm.tm_mon + 1;
    t.day = tm.tm_mday;
    t.hour = tm.tm_hour;
    t.minute = tm.tm_min;
    t.second = tm.tm_sec;
    // The wire format carries microseconds, so the last three digits of the nanoseconds are cut
    // off, not rounded.
    t.second_part = dt.nanos / 1000;
    return t;
}

// Builds the ResultSet of query(): every kept cell becomes a Value.
class Collect final : public RowSink {
public:
    Collect(ResultSet& rs, std::size_t maxRows) : rs_(rs), maxRows_(maxRows) {}
    void columns(const std::vector<Column>& columns) override { rs_.columns = columns; }
    void row(const std::vector<Cell>& cells) override {
        // Rows past the limit are dropped but still read by the caller, because a sink cannot stop
        // the fetch. A small maxRows saves memory, not transfer; a costly query needs a LIMIT of
        // its own.
        if (rs_.rows.size() >= maxRows_) return;
        std::vector<Value> values;
        values.reserve(cells.size());
        for (const Cell& c : cells) {
            switch (c.kind) {
                case Cell::Kind::Null:
                    values.emplace_back();
                    break;
                case Cell::Kind::Int:
                    values.emplace_back(c.i);
                    break;
                case Cell::Kind::Text:
                    // The text must be copied: the cell's view points into a buffer that the next
                    // fetch overwrites.
                    values.emplace_back(std::string(c.text));
                    break;
                case Cell::Kind::Other:
                    values.push_back(*c.other);
                    break;
            }
        }
        rs_.rows.push_back(std::move(values));
    }

private:
    ResultSet& rs_;
    std::size_t maxRows_;
};

bool losesConnection(unsigned code) {
    // An Error is built just to ask its own classification, so the list of codes that mean a lost
    // connection stays in one place.
    Error probe("", code);
    return probe.connectionLost() || code == 2014 /* out of sync */ || code == 2027;
}

}  // namespace

// Options take effect only when set before mysql_real_connect. A statement cache size of 0 is
// raised to 1, because statement() returns a reference to the newest entry and must not evict it.
Connection::Connection(const Dsn& dsn, std::size_t statementCacheSize)
    : parseTime_(dsn.parseTime),
      localTime_(dsn.localTime),
      cacheSize_(statementCacheSize == 0 ? 1 : statementCacheSize),
      created_(std::chrono::steady_clock::now()) {
    mysql_ = mysql_init(nullptr);
    if (!mysql_) throw Error("mysql_init failed");
    // Always utf8mb4 (see Dsn::charset); a superset of utf8, so every stored text reads the same.
    mysql_optionsv(mysql_, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    unsigned connectTimeout = static_cast<unsigned>(dsn.connectTimeout.count());
    // A timeout of zero is not passed on, which leaves the client library's default in force.
    if (connectTimeout > 0) mysql_optionsv(mysql_, MYSQL_OPT_CONNECT_TIMEOUT, &connectTimeout);
    unsigned readTimeout = static_cast<unsigned>(dsn.readTimeout.count());
    if (readTimeout > 0) mysql_optionsv(mysql_, MYSQL_OPT_READ_TIMEOUT, &readTimeout);
    unsigned writeTimeout = static_cast<unsigned>(dsn.writeTimeout.count());
    if (writeTimeout > 0) mysql_optionsv(mysql_, MYSQL_OPT_WRITE_TIMEOUT, &writeTimeout);
    // Reconnecting silently would drop an open transaction and the prepared statements without the
    // caller noticing, so a lost connection has to show up as an error.
    my_bool reconnect = 0;
    mysql_optionsv(mysql_, MYSQL_OPT_RECONNECT, &reconnect);
    if (dsn.socket.empty()) {
        // Without this, the client library on Unix takes the host name "localhost" to mean the
        // local socket, not TCP.
        unsigned proto = MYSQL_PROTOCOL_TCP;
        mysql_optionsv(mysql_, MYSQL_OPT_PROTOCOL, &proto);
    }
    if (!mysql_real_connect(
            mysql_, dsn.socket.empty() ? dsn.host.c_str() : nullptr, dsn.user.c_str(),
            dsn.password.c_str(), dsn.database.empty() ? nullptr : dsn.database.c_str(), dsn.port,
            dsn.socket.empty() ? nullptr : dsn.socket.c_str(), CLIENT_MULTI_RESULTS)) {
        // The code and text belong to the handle and are copied before it is closed. It is closed
        // here because the destructor does not run for a constructor that throws.
        unsigned code = mysql_errno(mysql_);
        std::string message = mysql_error(mysql_);
        mysql_close(mysql_);
        mysql_ = nullptr;
        if (code < 2000 || code >= 3000)
            throw Error("Error " + std::to_string(code) + ": " + message, code, message);
        throw Error(message, code, message);
    }
}

Connection::~Connection() {
    // Statements are closed while the connection they were prepared on still exists.
    for (auto& [sql, prepared] : lru_) mysql_stmt_close(prepared.stmt);
    if (mysql_) mysql_close(mysql_);
}

// Meant for an idle connection between statements: rows still waiting to be read would look like
// the end of the connection. The zero timeout keeps poll from waiting, and an error from poll
// counts as not alive.
bool Connection::alive() const {
    if (broken_ || !mysql_) return false;
    int fd = static_cast<int>(mysql_get_socket(mysql_));
    if (fd < 0) return false;
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, 0);
    return r == 0;  // anything to read (EOF, an error packet) on an idle connection: it's gone
}

unsigned long Connection::threadId() const {
    return mysql_ ? mysql_thread_id(mysql_) : 0;
}

// Does not return. A code that means a lost connection marks this one as broken first. Codes 2000
// to 2999 come from the client library and keep their bare text; a server error such as 1064 is
// prefixed with "Error 1064: ".
void Connection::fail(unsigned code, const char* message) {
    if (losesConnection(code)) broken_ = true;
    std::string msg = message ? message : "";
    if (code < 2000 || code >= 3000)
        throw Error("Error " + std::to_string(code) + ": " + msg, code, msg);
    throw Error(msg, code, msg);
}

void Connection::failStmt(MYSQL_STMT* stmt) {
    // An error packet that arrives while rows are fetched (a subquery that returns more than
    // one row on a later row) is kept by the client library on the connection: the statement's
    // own error then reads 0.
    if (mysql_stmt_errno(stmt) == 0 && mysql_errno(mysql_) != 0)
        fail(mysql_errno(mysql_), mysql_error(mysql_));
    fail(mysql_stmt_errno(stmt), mysql_stmt_error(stmt));
}

ResultSet Connection::query(std::string_view sql, const Args& args, std::size_t maxRows,
                            Keep keep) {
    ResultSet rs;
    Collect collect(rs, maxRows);
    run(sql, args, &collect, nullptr, keep);
    return rs;
}

void Connection::each(std::string_view sql, const Args& args, RowSink& sink, Keep keep) {
    run(sql, args, &sink, nullptr, keep);
}

ExecResult Connection::exec(std::string_view sql, const Args& args) {
    ExecResult er;
    run(sql, args, nullptr, &er);
    return er;
}

// The one entry to both protocols. retrySafe_ starts false and is raised only at points where the
// server cannot have executed the statement, so that a repeat cannot apply a write twice.
void Connection::run(std::string_view sql, const Args& args, RowSink* sink, ExecResult* er,
                     Keep keep) {
    retrySafe_ = false;
    if (broken_) {
        retrySafe_ = true;
        throw Error("invalid connection", 2006);
    }
    // The choice also shapes the cells: over the text protocol an integer column arrives as text,
    // while the prepared path delivers it as an integer. keep has no effect on a statement without
    // arguments.
    if (args.empty())
        runText(sql, sink, er);
    else
        runPrepared(sql, args, sink, er, keep);
}

void Connection::runText(std::string_view sql, RowSink* sink, ExecResult* er) {
    if (mysql_send_query(mysql_, sql.data(), static_cast<unsigned long>(sql.size())) != 0) {
        // The statement did not go out completely, so it may be repeated. Once it is sent, a
        // failure to read the answer leaves the flag false, because the server may have carried it
        // out.
        retrySafe_ = true;
        fail(mysql_errno(mysql_), mysql_error(mysql_));
    }
    if (mysql_read_query_result(mysql_) != 0) fail(mysql_errno(mysql_), mysql_error(mysql_));
    bool first = true;
    for (;;) {
        if (mysql_field_count(mysql_) > 0) {
            // Streams the rows instead of storing them. The connection accepts no other command
            // until they have all been read, which is why the loop below fetches even rows nobody
            // wants.
            MYSQL_RES* res = mysql_use_result(mysql_);
            if (!res) {
                broken_ = true;
                fail(mysql_errno(mysql_), mysql_error(mysql_));
            }
            // Frees the result when the sink throws as well; for a streamed result that also reads
            // off the remaining rows.
            std::unique_ptr<MYSQL_RES, void (*)(MYSQL_RES*)> guard(res, mysql_free_result);
            unsigned n = mysql_num_fields(res);
            // Just the first result set goes to the sink. Later ones, as a stored procedure may
            // send, are drained.
            const bool keep = first && sink;
            std::vector<Column> columns;
            if (keep) {
                columns = columnsOf(mysql_fetch_fields(res), n);
                sink->columns(columns);
            }
            std::vector<Cell> cells(keep ? n : 0);
            // Owns the parsed dates that cells point to. Both vectors have their final size before
            // the loop, so the pointers hold while rows are read.
            std::vector<Value> times(keep ? n : 0);
            while (MYSQL_ROW row = mysql_fetch_row(res)) {
                if (!keep) continue;
                unsigned long* lens = mysql_fetch_lengths(res);
                for (unsigned i = 0; i < n; ++i) {
                    Cell& cell = cells[i];
                    cell.kind = Cell::Kind::Text;
                    if (!row[i]) {
                        cell.kind = Cell::Kind::Null;
                        continue;
                    }
                    // Refers to the library's row memory, valid until the next fetch; a sink that
                    // keeps the text must copy it.
                    cell.text = std::string_view(row[i], lens[i]);
                    if (parseTime_ && isDateType(columns[i].type)) {
                        // A text that does not parse as a date stays a text cell and does not fail
                        // the row.
                        if (auto t = parseDateText(row[i], lens[i], localTime_)) {
                            times[i] = std::move(*t);
                            cell.kind = Cell::Kind::Other;
                            cell.other = &times[i];
                        }
                    }
                }
                sink->row(cells);
            }
            // mysql_fetch_row returns null both at the end and on an error; the error number tells
            // them apart. After an error in mid-result the connection cannot be used further.
            if (mysql_errno(mysql_) != 0) {
                broken_ = true;
                fail(mysql_errno(mysql_), mysql_error(mysql_));
            }
            first = false;
        } else if (er) {
            // Overwritten by every result without columns, so for several results the counts of
            // the last one remain.
            er->rowsAffected = static_cast<std::int64_t>(mysql_affected_rows(mysql_));
            er->lastInsertId = static_cast<std::int64_t>(mysql_insert_id(mysql_));
        }
        // 0 means another result follows, -1 that there is none and a positive value an error.
        int st = mysql_next_result(mysql_);
        if (st > 0) fail(mysql_errno(mysql_), mysql_error(mysql_));
        if (st < 0) break;
    }
}

// Returns the prepared statement for this exact SQL text and moves it to the front of the list.
// The reference lasts until the entry is evicted or forgotten. Since the text is the key, SQL with
// values written into it would fill the cache with entries used once.
Connection::Prepared& Connection::statement(std::string_view sql) {
    auto it = index_.find(sql);
    if (it != index_.end()) {
        // splice relinks the node without moving it, so the iterators and text views held in
        // index_ stay valid.
        lru_.splice(lru_.begin(), lru_, it->second);
        return it->second->second;
    }
    MYSQL_STMT* stmt = mysql_stmt_init(mysql_);
    if (!stmt) {
        retrySafe_ = true;
        fail(mysql_errno(mysql_), mysql_error(mysql_));
    }
    if (mysql_stmt_prepare(stmt, sql.data(), static_cast<unsigned long>(sql.size())) != 0) {
        // Copied before the close, which frees the statement that holds them.
        unsigned code = mysql_stmt_errno(stmt);
        std::string msg = mysql_stmt_error(stmt);
        mysql_stmt_close(stmt);
        retrySafe_ = true;  // nothing was executed
        fail(code, msg.c_str());
    }
    lru_.emplace_front(std::string(sql), Prepared{stmt, {}});
    // The key is a view of the string inside the list node, not of the caller's sql, which may be
    // gone by the next call.
    index_.emplace(std::string_view(lru_.front().first), lru_.begin());
    while (lru_.size() > cacheSize_) {
        auto& last = lru_.back();
        // The index entry goes before the node, because its key points into the node's string. The
        // entry just added is at the front and the limit is at least 1, so it survives.
        index_.erase(std::string_view(last.first));
        mysql_stmt_close(last.second.stmt);
        lru_.pop_back();
    }
    return lru_.front().second;
}

// Drops one statement so that its next use prepares it anew; an unknown text is ignored.
// References got from statement() for this text are dead afterwards.
void Connection::forget(std::string_view sql) {
    auto it = index_.find(sql);
    if (it == index_.end()) return;
    MYSQL_STMT* stmt = it->second->second.stmt;
    auto node = it->second;
    index_.erase(it);
    lru_.erase(node);
    mysql_stmt_close(stmt);
}

namespace {

// Storage for one bound argument. The bind structure keeps the address of a member, so the vector
// of these gets its final size at once and must live until the statement has executed.
struct ParamStore final {
    long long i = 0;
    double d = 0;
    float f = 0;
    signed char b = 0;
    MYSQL_TIME t{};
};

// Receives one column on each fetch: the library writes value, length and null flag through the
// addresses bound in readRows. The vector holding these must not grow after binding.
struct OutColumn final {
    enum_field_types bindType = MYSQL_TYPE_STRING;
    char* buf = nullptr;  // one of the connection's column buffers
    unsigned long bufSize = 0;
    long long i = 0;
    double d = 0;
    float f = 0;
    MYSQL_TIME t{};
    unsigned long length = 0;
    my_bool isNull = 0;
    my_bool error = 0;
    bool isUnsigned = false;
};

}  // namespace

// Binds the arguments, executes with one repeat after a table change, then hands the first result
// set to readRows and drains the others. Server-side errors surface as exceptions from fail or
// failStmt.
void Connection::runPrepared(std::string_view sql, const Args& args, RowSink* sink, ExecResult* er,
                             Keep keep) {
    // Values the caller drops unread: floating-point numbers and dates read as points in time.
    const bool textsOnly = keep == Keep::Texts;
    std::vector<MYSQL_BIND> binds(args.size());
    std::vector<ParamStore> store(args.size());
    for (std::size_t k = 0; k < args.size(); ++k) {
        MYSQL_BIND& b = binds[k];
        std::memset(&b, 0, sizeof b);
        ParamStore& s = store[k];
        const Value& v = args[k];
        switch (v.kind()) {
            case Value::Kind::Null:
                b.buffer_type = MYSQL_TYPE_NULL;
                break;
            case Value::Kind::Int:
                s.i = v.asInt();
                b.buffer_type = MYSQL_TYPE_LONGLONG;
                b.buffer = &s.i;
                break;
            case Value::Kind::UInt:
                // The bits travel in the signed field and is_unsigned tells the server how to read
                // them: the largest 64-bit value is stored as -1 and still arrives as
                // 18446744073709551615.
                s.i = static_cast<long long>(v.asUInt());
                b.buffer_type = MYSQL_TYPE_LONGLONG;
                b.buffer = &s.i;
                b.is_unsigned = 1;
                break;
            case Value::Kind::Float:
                s.f = v.asFloat();
                b.buffer_type = MYSQL_TYPE_FLOAT;
                b.buffer = &s.f;
                break;
            case Value::Kind::Double:
                s.d = v.asDouble();
                b.buffer_type = MYSQL_TYPE_DOUBLE;
                b.buffer = &s.d;
                break;
            case Value::Kind::Bool:
                s.b = v.asBool() ? 1 : 0;
                b.buffer_type = MYSQL_TYPE_TINY;
                b.buffer = &s.b;
                break;
            case Value::Kind::Text:
                b.buffer_type = MYSQL_TYPE_STRING;
                // The text is not copied, so args must stay unchanged until the execution is over.
                // The cast is there because the field is not const; the library only reads a
                // parameter buffer.
                b.buffer = const_cast<char*>(v.text().data());
                b.buffer_length = static_cast<unsigned long>(v.text().size());
                break;
            case Value::Kind::Time:
                s.t = toMysqlTime(v.time(), localTime_);
                b.buffer_type = MYSQL_TYPE_DATETIME;
                b.buffer = &s.t;
                break;
        }
    }
    Prepared* prepared = nullptr;
    MYSQL_STMT* stmt = nullptr;
    for (int attempt = 0;; ++attempt) {
        prepared = &statement(sql);
        stmt = prepared->stmt;
        const unsigned long want = mysql_stmt_param_count(stmt);
        // The library takes the number of binds from the statement and not from the array, so a
        // shorter array would be read past its end. The mismatch is the caller's mistake, which a
        // repeat would not cure.
        if (want != args.size()) {
            retrySafe_ = false;
            throw Error("sql: expected " + std::to_string(want) + " arguments, got " +
                        std::to_string(args.size()));
        }
        if (!binds.empty() && mysql_stmt_bind_param(stmt, binds.data()) != 0) failStmt(stmt);
        if (mysql_stmt_execute(stmt) == 0) break;
        // Read before forget, which closes the statement they come from.
        const unsigned code = mysql_stmt_errno(stmt);
        const std::string message = mysql_stmt_error(stmt);
        // 1615: the server wants the statement prepared afresh. 2057: a table the statement
        // reads changed its number of columns, and the client library refuses the result it
        // has not read (closing the statement discards it). Either way the kept statement is
        // of no further use; a changed result is read once more from a new one.
        if (code == 1615 || code == 2057) forget(sql);
        // At most one repeat: the forgotten statement is prepared anew by statement(), and a
        // second 2057 is reported.
        if (code == 2057 && attempt == 0) continue;
        fail(code, message.c_str());
    }
    // A table change that keeps the number of columns (a renamed column, a table dropped and
    // made again) reaches the client with this execution only: the server re-prepares the
    // statement and sends its columns this once. The client library takes their types into
    // the statement but keeps the names it had; the result is read by the columns just sent
    // and the statement is prepared afresh next time, so that it carries the new names.
    const MYSQL_FIELD* sent = namesSent(stmt);
    // A destructor, so that the stale statement is dropped on an exception as well. It must not
    // happen earlier, because readRows still uses the statement and its layout.
    struct ForgetWhenSent final {
        Connection& connection;
        std::string_view sql;
        bool sent;
        ~ForgetWhenSent() {
            if (sent) connection.forget(sql);
        }
    } forgetWhenSent{*this, sql, sent != nullptr};

    bool first = true;
    for (;;) {
        unsigned n = mysql_stmt_field_count(stmt);
        if (n > 0) {
            if (!(first && sink)) {
                // An unwanted result set is fetched whole and freed, to leave the connection ready
                // for the next result or command.
                if (mysql_stmt_store_result(stmt) != 0) {
                    broken_ = true;
                    failStmt(stmt);
                }
                mysql_stmt_free_result(stmt);
            } else {
                // Rows are read by the freshly sent columns when the names changed, otherwise by
                // those the statement holds.
                readRows(stmt, sent ? sent : stmt->fields, prepared->layout, *sink, textsOnly);
            }
            first = false;
        } else if (er) {
            er->rowsAffected = static_cast<std::int64_t>(mysql_stmt_affected_rows(stmt));
            er->lastInsertId = static_cast<std::int64_t>(mysql_stmt_insert_id(stmt));
        }
        if (!mysql_stmt_more_results(stmt)) break;
        int st = mysql_stmt_next_result(stmt);
        if (st > 0) failStmt(stmt);
        if (st < 0) break;
    }
}

// Compares the column names the statement holds with those the connection received last. Returns
// the latter when a name differs, and null when all agree or there is nothing comparable, such as
// no columns or a different count. The pointer is owned by the connection and is meant for reading
// this one result.
const MYSQL_FIELD* Connection::namesSent(MYSQL_STMT* stmt) const {
    const unsigned n = mysql_stmt_field_count(stmt);
    const MYSQL_FIELD* kept = stmt->fields;
    const MYSQL_FIELD* latest = mysql_->fields;
    if (n == 0 || !kept || !latest || latest == kept || mysql_->field_count != n) return nullptr;
    for (unsigned i = 0; i < n; ++i) {
        if (std::string_view(kept[i].name, kept[i].name_length) !=
            std::string_view(latest[i].name, latest[i].name_length))
            return latest;
    }
    return nullptr;
}

// Binds one buffer per column, then fetches row by row into cells reused for the whole result.
// Cells refer to buffers of this call or of the connection, so a sink has to copy what it keeps
// beyond row().
void Connection::readRows(MYSQL_STMT* stmt, const MYSQL_FIELD* fields, Layout& layout,
                          RowSink& sink, bool textsOnly) {
    const unsigned n = mysql_stmt_field_count(stmt);
    if (!fields) {
        broken_ = true;
        failStmt(stmt);
    }
    // The column descriptions are kept with the statement and rebuilt only if something differs.
    // Unequal counts end the comparison before an index could run past the stored fields.
    bool same = layout.fields.size() == n;
    for (unsigned i = 0; same && i < n; ++i) {
        const MYSQL_FIELD& f = fields[i];
        const Layout::Field& k = layout.fields[i];
        same = k.type == static_cast<int>(f.type) && k.flags == f.flags &&
               k.charset == f.charsetnr && k.length == f.length && k.decimals == f.decimals &&
               layout.columns[i].name == std::string_view(f.name, f.name_length);
    }
    if (!same) {
        layout.columns = columnsOf(fields, n);
        layout.fields.resize(n);
        for (unsigned i = 0; i < n; ++i) {
            const MYSQL_FIELD& f = fields[i];
            layout.fields[i] = {static_cast<int>(f.type), f.flags, f.charsetnr, f.length,
                                f.decimals};
        }
    }
    // Sent before the first fetch, so a sink learns the columns of an empty result too.
    sink.columns(layout.columns);

    std::vector<OutColumn> cols(n);
    // Kept by the connection from one statement to the next: a read does not allocate and
    // free them each time.
    if (columnBuffers_.size() < n) columnBuffers_.resize(n);
    std::vector<MYSQL_BIND> out(n);
    for (unsigned i = 0; i < n; ++i) {
        MYSQL_BIND& b = out[i];
        std::memset(&b, 0, sizeof b);
        OutColumn& c = cols[i];
        c.isUnsigned = (fields[i].flags & UNSIGNED_FLAG) != 0;
        switch (fields[i].type) {
            case MYSQL_TYPE_TINY:
            case MYSQL_TYPE_SHORT:
            case MYSQL_TYPE_INT24:
            case MYSQL_TYPE_LONG:
            case MYSQL_TYPE_LONGLONG:
            case MYSQL_TYPE_YEAR:
                // The library widens all integer types to 64 bits, so a single case below reads
                // them.
                c.bindType = MYSQL_TYPE_LONGLONG;
                b.buffer = &c.i;
                b.is_unsigned = c.isUnsigned;
                break;
            case MYSQL_TYPE_FLOAT:
                c.bindType = MYSQL_TYPE_FLOAT;
                b.buffer = &c.f;
                break;
            case MYSQL_TYPE_DOUBLE:
                c.bindType = MYSQL_TYPE_DOUBLE;
                b.buffer = &c.d;
                break;
            case MYSQL_TYPE_DATE:
            case MYSQL_TYPE_NEWDATE:
            case MYSQL_TYPE_DATETIME:
            case MYSQL_TYPE_TIMESTAMP:
            case MYSQL_TYPE_TIME:
                c.bindType =
                    fields[i].type == MYSQL_TYPE_NEWDATE ? MYSQL_TYPE_DATE : fields[i].type;
                b.buffer = &c.t;
                break;
            default: {
                c.bindType = MYSQL_TYPE_BLOB;
                // The buffer is sized by the declared length but kept between 1 and 4096 bytes, so
                // that a LONGTEXT column does not reserve gigabytes. A 10000-byte value does not
                // fit and is fetched a second time below; one of exactly 4096 bytes fits.
                unsigned long len = fields[i].length;
                if (len == 0) len = 1;
                if (len > 4096) len = 4096;
                auto& kept = columnBuffers_[i];
                // Buffers grow and do not shrink. Resizing one leaves the others in place, so
                // addresses already bound for earlier columns stay valid.
                if (kept.size() < len) kept.resize(len);
                c.buf = kept.data();
                c.bufSize = len;
                b.buffer = c.buf;
                b.buffer_length = len;
            }
        }
        b.buffer_type = c.bindType;
        b.length = &c.length;
        b.is_null = &c.isNull;
        b.error = &c.error;
    }
    if (mysql_stmt_bind_result(stmt, out.data()) != 0) {
        broken_ = true;
        failStmt(stmt);
    }
    std::vector<Cell> cells(n);
    // Per column, what a cell made while fetching refers to: texts that did not fit the fetch
    // buffer or were formatted here, and the values of the kinds no text row keeps.
    std::vector<std::string> made(n);
    std::vector<Value> others(n);
    for (;;) {
        // A truncated value gives a return code of its own, neither 1 nor MYSQL_NO_DATA. It falls
        // through on purpose: the length check below finds the column and reads it whole.
        int r = mysql_stmt_fetch(stmt);
        if (r == MYSQL_NO_DATA) break;
        if (r == 1) {
            broken_ = true;
            failStmt(stmt);
        }
        for (unsigned i = 0; i < n; ++i) {
            OutColumn& c = cols[i];
            Cell& cell = cells[i];
            if (c.isNull) {
                cell.kind = Cell::Kind::Null;
                continue;
            }
            const auto other = [&](Value v) {
                others[i] = std::move(v);
                cell.kind = Cell::Kind::Other;
                cell.other = &others[i];
            };
            const auto text = [&](std::string s) {
                made[i] = std::move(s);
                cell.kind = Cell::Kind::Text;
                cell.text = made[i];
            };
            switch (c.bindType) {
                case MYSQL_TYPE_LONGLONG:
                    // Integer cells are signed 64-bit. 9223372036854775807 still fits; an unsigned
                    // value one higher would turn negative, so it is passed on as decimal text.
                    if (c.isUnsigned && static_cast<unsigned long long>(c.i) > INT64_MAX) {
                        text(std::to_string(static_cast<unsigned long long>(c.i)));
                    } else {
                        cell.kind = Cell::Kind::Int;
                        cell.i = static_cast<std::int64_t>(c.i);
                    }
                    break;
                case MYSQL_TYPE_FLOAT:
                    if (textsOnly)
                        cell.kind = Cell::Kind::Null;
                    else
                        other(Value(c.f));
                    break;
                case MYSQL_TYPE_DOUBLE:
                    if (textsOnly)
                        cell.kind = Cell::Kind::Null;
                    else
                        other(Value(c.d));
                    break;
                case MYSQL_TYPE_TIME:
                    text(timeText(c.t, fields[i].decimals));
                    break;
                case MYSQL_TYPE_DATE:
                case MYSQL_TYPE_DATETIME:
                case MYSQL_TYPE_TIMESTAMP:
                    if (parseTime_ && textsOnly) {
                        cell.kind = Cell::Kind::Null;
                    } else if (parseTime_) {
                        // second_part counts microseconds and makeTime takes nanoseconds: 250000
                        // becomes 250000000.
                        other(Value(
                            makeTime(static_cast<int>(c.t.year), static_cast<int>(c.t.month),
                                     static_cast<int>(c.t.day), static_cast<int>(c.t.hour),
                                     static_cast<int>(c.t.minute), static_cast<int>(c.t.second),
                                     static_cast<int>(c.t.second_part * 1000), localTime_)));
                    } else {
                        text(dateTimeText(c.t, c.bindType, fields[i].decimals));
                    }
                    break;
                default:
                    // length is the full size of the value even when just part of it fitted the
                    // buffer, which makes it the test for a cut value.
                    if (c.length > c.bufSize) {
                        std::string s(c.length, '\0');
                        MYSQL_BIND b;
                        std::memset(&b, 0, sizeof b);
                        unsigned long got = 0;
                        b.buffer_type = MYSQL_TYPE_BLOB;
                        b.buffer = s.data();
                        b.buffer_length = c.length;
                        b.length = &got;
                        // Fetches this column of the current row again from offset 0 into a string
                        // of the full size. The temporary bind leaves the one used for the
                        // following rows untouched.
                        if (mysql_stmt_fetch_column(stmt, &b, i, 0) != 0) {
                            broken_ = true;
                            failStmt(stmt);
                        }
                        text(std::move(s));
                    } else {
                        cell.kind = Cell::Kind::Text;
                        // No copy in the common case: the view points into the column buffer and
                        // is overwritten by the next fetch.
                        cell.text = std::string_view(c.buf, c.length);
                    }
            }
        }
        sink.row(cells);
    }
    // Releases the result so that the cached statement can be executed again.
    mysql_stmt_free_result(stmt);
}

}  // namespace eq::db
