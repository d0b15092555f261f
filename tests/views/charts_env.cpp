/*
 * Keeps one environment per process, built by the first `get()` and shared by every test that
 * calls it. The settings and the catalog options are fixed at that moment. `post` makes this
 * environment current and then sends the request, while `resetStandards` and `setReportSql` write
 * straight to its database. Rows changed by one test therefore stay for the next until something
 * puts them back.
 */
#include "charts_env.h"

#include <chrono>

#include "config/settings.h"

namespace eq::views::test {

ChartsEnv& ChartsEnv::get() {
    static ChartsEnv env;
    return env;
}

namespace {

eq::test::EndpointSetup chartsSetup() {
    config::Settings s;
    s.app.JwtSecret = "views-charts-test-secret";
    s.server.JwtIssuer = "eqserver";
    s.server.NoAuth = 1;
    db::Catalog::Options catalog;
    catalog.ttl = std::chrono::seconds(0);
    catalog.startSweeper = false;
    return {.database = "t_views_charts",
            .fixtures = {"db/fixtures/views_charts.sql"},
            .settings = s,
            .user = "alice",
            .catalog = catalog};
}

}  // namespace

ChartsEnv::ChartsEnv() : api_(chartsSetup()) {}

Reply ChartsEnv::post(const std::string& path, const std::string& body, const std::string& token) {
    // Other tests of the program install their own settings and handles: put these back first.
    api_.activate();
    return api_.post(path, body, token);
}

void ChartsEnv::resetStandards() {
    // DELETE leaves the id counter where it was, so it is reset as well. With rows 1 to 4 in
    // place, the next standard inserted gets id 5, whatever earlier tests added.
    api_.db().exec(
        "DELETE FROM equipment_standard; ALTER TABLE equipment_standard AUTO_INCREMENT = 1; "
        "INSERT INTO equipment_standard (id, deapartmentName, `use`, eqClassId, pastureId, "
        "equipmentNumber, eqCode) VALUES (1, '挤奶厅', '挤奶', 1, 3, 4, 'C1'), "
        "(2, '挤奶厅', '挤奶', 1, 1, 6, 'C1'), (3, '饲喂组', '饲喂', 2, 2, 2, 'C2'), "
        "(4, '挤奶厅', '挤奶', 2, 3, 1, 'C3'); "
        "DELETE FROM part_standard; ALTER TABLE part_standard AUTO_INCREMENT = 1; "
        "INSERT INTO part_standard (id, partClassId2, pastureId, standardMoney) VALUES "
        "(1, 7, 3, 100.50), (2, 7, 2, 200.00), (3, 8, 1, 50.00)");
}

void ChartsEnv::setReportSql(const std::string& name, const std::string& sql) {
    auto quoted = [](const std::string& s) {
        std::string out = "'";
        for (char ch : s) {
            // A quote or backslash is written twice, since MySQL reads both specially inside a
            // literal: `it's` becomes `'it''s'`.
            if (ch == '\'' || ch == '\\') out += ch;
            out += ch;
        }
        return out + "'";
    };
    api_.db().exec("REPLACE INTO apisql (sqlname, sqlstr, params, ENABLE) VALUES (" + quoted(name) +
                   ", " + quoted(sql) + ", '', 1)");
}

std::string envelope(const json::Json& data, const char* msg) {
    return json::dump(json::Json{{"code", 200}, {"msg", msg}, {"data", data}});
}

}  // namespace eq::views::test
