// Testpartitions: creates a database on a server the request names and runs the stored creation
// script (table sql_new) in it.
#include <exception>
#include <iostream>
#include <optional>

#include "data/binding.h"
#include "data/handlers.h"
#include "db/handles.h"
#include "db/pool.h"
#include "db/rows.h"
#include "http/envelope.h"

namespace eq::data {
namespace {

// One or more ASCII letters, digits and underscores: safe inside backquotes.
bool isDatabaseName(std::string_view s) {
    if (s.empty()) return false;
    for (char ch : s) {
        const bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
                        (ch >= '0' && ch <= '9') || ch == '_';
        if (!ok) return false;
    }
    return true;
}

std::string trimmed(std::string_view s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    // A text of nothing but whitespace gives an empty string, which the script loop skips.
    if (b == std::string_view::npos) return {};
    const auto e = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(b, e - b + 1));
}

db::Dsn serverDsn(const json::Json& body, const std::string& database) {
    db::Dsn dsn;
    dsn.user = memberText(body, "user");
    dsn.password = memberText(body, "passWord");
    dsn.host = memberText(body, "host");
    const std::int64_t port = memberInt(body, "port");
    if (dsn.host.empty()) throw std::runtime_error("host 不能为空");
    // The range is checked before the cast to unsigned, where a negative port would wrap to a
    // large number.
    if (port <= 0 || port > 65535) throw std::runtime_error("port 不正确");
    dsn.port = static_cast<unsigned>(port);
    dsn.database = database;
    dsn.charset = "utf8";
    return dsn;
}

}  // namespace

// Works in a fixed order: check the name, read the script from the application's own pool, create
// the database, run the script in it. Every outcome is answered with status 200 and the SUCCESS
// code, so a caller can tell them apart only by whether the text begins with 失败 or 成功.
void Testpartitions(http::Context& c) {
    const http::Answer a{c};
    auto answer = [&](const std::string& text) { a.Response(200, http::code::SUCCESS, text); };
    const json::Json body = parseObject(c.body());
    const std::string name = memberText(body, "databaseName");
    // The name is joined into the CREATE DATABASE text below, because an identifier cannot be
    // bound as an argument; the check has to stay ahead of that.
    if (!isDatabaseName(name)) {
        answer("失败：数据库名只能由字母、数字和下划线组成");
        return;
    }

    std::string script;
    try {
        if (auto row = db::BasicList(db::dbs(), "SELECT `sql` FROM sql_new ")) {
            // Only the first column is used. Without a row the script stays empty, and the
            // database is created with no statement run in it.
            if (!row->empty()) script = (*row)[0].toText();
        }
    } catch (const std::exception& e) {
        answer(std::string("失败：") + e.what());
        return;
    }

    db::PoolOptions options;
    options.maxOpen = 10;
    options.maxIdle = 10;
    std::optional<db::Dsn> serverAt;
    try {
        // The first connection opens the server's own mysql schema, since the requested database
        // may not exist yet.
        serverAt = serverDsn(body, "mysql");
    } catch (const std::exception& e) {
        std::cerr << "err1 " << e.what() << std::endl;
        answer(std::string("失败") + e.what());
        return;
    }
    try {
        db::Pool server(*serverAt, options);
        server.exec("CREATE DATABASE IF NOT EXISTS `" + name + "`");
    } catch (const std::exception& e) {
        // A database that could not be created is a failure, not followed by "成功".
        std::cerr << "err2 " << e.what() << std::endl;
        answer(std::string("失败") + e.what());
        return;
    }

    std::optional<std::string> lastError;
    try {
        db::Pool target(serverDsn(body, name), options);
        std::size_t start = 0;
        // "a; b" gives "a" from 0 to 1 and, with no further semicolon, "b" up to the end at 4;
        // start then becomes 5 and the loop stops. The last statement thus needs no closing
        // semicolon.
        while (start <= script.size()) {
            std::size_t semi = script.find(';', start);
            if (semi == std::string::npos) semi = script.size();
            const std::string piece = trimmed(std::string_view(script).substr(start, semi - start));
            start = semi + 1;
            if (piece.empty()) continue;
            try {
                target.exec(piece);
            } catch (const std::exception& e) {
                std::cerr << "err4 " << e.what() << std::endl;
                // A failing statement does not stop the ones after it. The answer carries only the
                // latest error; earlier ones appear on stderr alone.
                lastError = e.what();
            }
        }
    } catch (const std::exception& e) {
        // Reached when the connection data or the pool itself fails; exceptions from single
        // statements are caught inside the loop.
        std::cerr << "err3 " << e.what() << std::endl;
        answer(std::string("失败") + e.what());
        return;
    }
    answer(lastError ? "失败" + *lastError : "成功" + name);
}

}  // namespace eq::data
