#pragma once
// The report and standard-grid endpoints behind a router with the groups of the route table
// (/authdata behind the token guard, /data without it), on a private database loaded with
// db/fixtures/views_charts.sql, with a token made by the auth code. The named-SQL cache keeps
// nothing, so a test may rewrite a report row and call it at once.
#include <memory>
#include <string>

#include "db/pool.h"
#include "http/router.h"
#include "json/json.h"
#include "support/test_db.h"
#include "views/clock.h"

namespace eq::views::test {

struct Reply final {
    int status = 0;
    std::string body;
    std::string contentType;
    json::Json json() const { return json::Json::parse(body); }
};

class ChartsEnv final {
public:
    static ChartsEnv& get();

    eq::test::TestDatabase& db() { return *db_; }
    const std::string& token() const { return token_; }

    // POST of a raw body; `token` "" sends none.
    Reply post(const std::string& path, const std::string& body, const std::string& token);
    // POST of a JSON body with the test token.
    Reply post(const std::string& path, const json::Json& body) {
        return post(path, body.dump(), token_);
    }
    // Puts the standard tables back to the rows the grid and edit tests start from.
    void resetStandards();
    // Stores (replaces) the named SQL `name`.
    void setReportSql(const std::string& name, const std::string& sql);

private:
    ChartsEnv();
    // Installs this environment's settings and handles: other tests of the program install
    // their own, so every call puts these back first.
    void activate();

    std::unique_ptr<eq::test::TestDatabase> db_;
    std::shared_ptr<db::Pool> pool_;
    std::shared_ptr<http::Router> router_;
    std::string token_;
};

inline ChartsEnv& E() {
    return ChartsEnv::get();
}

// Fixes the charts' date for the life of the object.
class FixedDate final {
public:
    explicit FixedDate(CivilDate d) {
        setDateSource([d] { return d; });
    }
    ~FixedDate() { setDateSource(nullptr); }
    FixedDate(const FixedDate&) = delete;
    FixedDate& operator=(const FixedDate&) = delete;
};

// {"code":200,"msg":<msg>,"data":data} as the service writes it.
std::string envelope(const json::Json& data, const char* msg = "ok");

}  // namespace eq::views::test
