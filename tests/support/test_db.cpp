/*
 * Creates a MariaDB database for a test, fills it from SQL files and drops it at the end. exec(),
 * execFile() and query() each work on a fresh connection from connect(), closed on return, so
 * session state such as variables, temporary tables or an open transaction does not carry over
 * between calls. The server's address is read from the environment once and shared by all of them.
 * installHandles() additionally points the service's own database handles here.
 */
#include "test_db.h"

#include <mysql.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "db/handles.h"
#include "db/pool.h"

namespace eq::test {
namespace {

std::string env(const char* name, const char* fallback = "") {
    // The fallback serves only an unset variable; one set to empty text stays empty.
    const char* v = std::getenv(name);
    return v ? v : fallback;
}

struct MysqlCloser {
    void operator()(MYSQL* m) const { mysql_close(m); }
};
using Conn = std::unique_ptr<MYSQL, MysqlCloser>;

Conn connect(const std::string& db) {
    const DbServer& s = dbServer();
    Conn c(mysql_init(nullptr));
    if (!c) throw std::runtime_error("mysql_init failed");
    mysql_options(c.get(), MYSQL_SET_CHARSET_NAME, "utf8mb4");
    // A null database name selects none, which the constructor needs because its database does not
    // exist yet. CLIENT_MULTI_STATEMENTS lets runAll() send several statements in one string.
    if (!mysql_real_connect(c.get(), s.host.c_str(), s.user.c_str(), s.password.c_str(),
                            db.empty() ? nullptr : db.c_str(), s.port, nullptr,
                            CLIENT_MULTI_STATEMENTS)) {
        throw std::runtime_error(std::string("test database connect: ") + mysql_error(c.get()));
    }
    return c;
}

void runAll(MYSQL* c, std::string_view sql) {
    // This reports a failure of the first statement only; later ones show up through
    // mysql_next_result() below.
    if (mysql_real_query(c, sql.data(), sql.size()) != 0) {
        throw std::runtime_error(std::string("test SQL failed: ") + mysql_error(c));
    }
    for (;;) {
        // Each result has to be taken and freed before the connection can move on to the next;
        // statements without rows give null here.
        if (MYSQL_RES* r = mysql_store_result(c)) mysql_free_result(r);
        // Above 0 is an error, 0 means another result follows, -1 means none is left. Statements
        // ahead of a failing one have already run.
        int st = mysql_next_result(c);
        if (st > 0) throw std::runtime_error(std::string("test SQL failed: ") + mysql_error(c));
        if (st < 0) break;
    }
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

const DbServer& dbServer() {
    static const DbServer server = [] {
        DbServer s;
        s.host = env("EQ_TEST_DB_HOST");
        s.port = static_cast<unsigned>(std::atoi(env("EQ_TEST_DB_PORT", "0").c_str()));
        s.user = env("EQ_TEST_DB_USER");
        s.password = env("EQ_TEST_DB_PASSWORD");
        s.socket = env("EQ_TEST_DB_SOCKET");
        return s;
    }();
    // Standing outside the initialiser, this check throws on each call, not just the first. A port
    // that is not a number also ends up here, as atoi gives 0.
    if (server.host.empty() || server.port == 0) {
        throw std::runtime_error(
            "EQ_TEST_DB_HOST/EQ_TEST_DB_PORT not set: run the tests with scripts/test");
    }
    return server;
}

std::string sourceDir() {
    return EQ_SOURCE_DIR;
}
std::string binaryDir() {
    return EQ_BINARY_DIR;
}
std::string tempDir() {
    const char* t = std::getenv("TMPDIR");
    return t != nullptr && *t != '\0' ? t : "/tmp";
}

TestDatabase::TestDatabase(std::string name, std::vector<std::string> extraSqlFiles,
                           bool loadSchema)
    // The process id in the name: copies of one test program run side by side on one server
    // each get a database of their own.
    : name_(std::move(name) + "_" + std::to_string(::getpid())) {
    Conn c = connect("");
    // Process ids get reused, so a database left by an earlier run may bear this name; it is
    // dropped first.
    runAll(c.get(), "DROP DATABASE IF EXISTS `" + name_ + "`; CREATE DATABASE `" + name_ +
                        "` DEFAULT CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci");
    if (loadSchema) execFile("db/schema.sql");
    // The files run in the order given, after the schema, so they can rely on its tables and on
    // each other.
    for (const auto& f : extraSqlFiles) execFile(f);
}

TestDatabase::~TestDatabase() {
    // Only the object that installed the handles clears them, and it does so before its database
    // goes.
    if (installed_) db::setHandles(nullptr);
    try {
        Conn c = connect("");
        runAll(c.get(), "DROP DATABASE IF EXISTS `" + name_ + "`");
    } catch (...) {
    }
}

void TestDatabase::installHandles() {
    // dsn() already ends in "?charset=utf8mb4", so further options are joined with "&".
    auto pool = db::Pool::open(dsn() + "&parseTime=True&loc=Local");
    db::setHandles(pool, pool);
    installed_ = true;
}

std::string TestDatabase::dsn() const {
    const DbServer& s = dbServer();
    return s.user + ":" + s.password + "@tcp(" + s.host + ":" + std::to_string(s.port) + ")/" +
           name_ + "?charset=utf8mb4";
}

void TestDatabase::exec(std::string_view sql) const {
    Conn c = connect(name_);
    runAll(c.get(), sql);
}

void TestDatabase::execFile(const std::string& pathInSourceTree) const {
    exec(readFile(sourceDir() + "/" + pathInSourceTree));
}

TextTable TestDatabase::query(std::string_view sql) const {
    Conn c = connect(name_);
    // Only the first result is read, so pass a single statement; one that yields no rows, such as
    // an UPDATE, gives an empty table.
    if (mysql_real_query(c.get(), sql.data(), sql.size()) != 0) {
        throw std::runtime_error(std::string("test query failed: ") + mysql_error(c.get()));
    }
    TextTable out;
    MYSQL_RES* r = mysql_store_result(c.get());
    if (!r) return out;
    unsigned n = mysql_num_fields(r);
    while (MYSQL_ROW row = mysql_fetch_row(r)) {
        // The lengths keep values with embedded zero bytes whole.
        unsigned long* lens = mysql_fetch_lengths(r);
        std::vector<TextCell> cells;
        for (unsigned i = 0; i < n; ++i) {
            if (row[i])
                cells.emplace_back(std::string(row[i], lens[i]));
            else
                cells.emplace_back(std::nullopt);
        }
        out.push_back(std::move(cells));
    }
    mysql_free_result(r);
    return out;
}

std::string TestDatabase::scalar(std::string_view sql) const {
    TextTable t = query(sql);
    // No row gives "", while SQL NULL gives "NULL", which looks the same as a column holding that
    // text.
    if (t.empty() || t[0].empty()) return "";
    return t[0][0] ? *t[0][0] : "NULL";
}

}  // namespace eq::test
