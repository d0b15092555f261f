#pragma once
// The report and standard-grid endpoints through the service's route table (the /data group
// open), on a private database loaded with db/fixtures/views_charts.sql, with a token for
// "alice". The named-SQL cache keeps
// nothing, so a test may rewrite a report row and call it at once.
#include <memory>
#include <string>

#include "json/json.h"
#include "support/endpoints.h"
#include "views/clock.h"

namespace eq::views::test {

using eq::test::Reply;

class ChartsEnv final {
public:
    static ChartsEnv& get();

    eq::test::TestDatabase& db() { return api_.db(); }
    const std::string& token() const { return api_.token(); }

    // POST of a raw body; `token` "" sends none.
    Reply post(const std::string& path, const std::string& body, const std::string& token);
    // POST of a JSON body with the test token.
    Reply post(const std::string& path, const json::Json& body) {
        return post(path, body.dump(), api_.token());
    }
    // Puts the standard tables back to the rows the grid and edit tests start from.
    void resetStandards();
    // Stores (replaces) the named SQL `name`.
    void setReportSql(const std::string& name, const std::string& sql);

private:
    ChartsEnv();

    eq::test::Endpoints api_;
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
