#include "charts_env.h"

#include <stdexcept>

#include "auth/guard.h"
#include "auth/token.h"
#include "config/settings.h"
#include "db/handles.h"
#include "views/report_dispatch.h"
#include "views/standards_edit.h"
#include "views/standards_grid.h"

namespace eq::views::test {

ChartsEnv& ChartsEnv::get() {
    static ChartsEnv env;
    return env;
}

ChartsEnv::ChartsEnv() {
    db_ = std::make_unique<eq::test::TestDatabase>(
        "t_views_charts", std::vector<std::string>{"db/fixtures/views_charts.sql"});
    pool_ = db::Pool::open(db_->dsn() + "&parseTime=True&loc=Local");
    activate();
    const auto signed_ = auth::GenerateToken("alice");
    if (signed_.error) throw std::runtime_error(*signed_.error);
    token_ = signed_.token;

    router_ = std::make_shared<http::Router>();
    auto authdata = router_->group("/authdata", {auth::JWT()});
    authdata.post("/GetReportform", GetReportform);
    auto data = router_->group("/data");
    data.post("/Equipment", Equipment);
    data.post("/PastureDepartment", PastureDepartment);
    data.post("/updateAndInster", UpdateAndInsert);
    data.post("/StandardPart", StandardPart);
}

void ChartsEnv::activate() {
    config::Settings s;
    s.app.JwtSecret = "views-charts-test-secret";
    s.server.JwtIssuer = "eqserver";
    s.server.NoAuth = 1;
    config::setSettings(s);
    db::Catalog::Options catalog;
    catalog.ttl = std::chrono::seconds(0);
    catalog.startSweeper = false;
    db::setHandles(pool_, nullptr, catalog);
}

Reply ChartsEnv::post(const std::string& path, const std::string& body, const std::string& token) {
    activate();
    http::Request req;
    req.method = "POST";
    req.path = path;
    req.target = path;
    req.body = body;
    req.remoteAddr = "127.0.0.1";
    req.remotePort = 50000;
    req.setHeader("Content-Type", "application/json");
    if (!token.empty()) req.setHeader("token", token);
    http::Response res;
    router_->dispatch(req, res);
    return {res.status, res.bodyText(), res.header("Content-Type")};
}

void ChartsEnv::resetStandards() {
    db_->exec(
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
            if (ch == '\'' || ch == '\\') out += ch;
            out += ch;
        }
        return out + "'";
    };
    db_->exec("REPLACE INTO apisql (sqlname, sqlstr, params, ENABLE) VALUES (" + quoted(name) +
              ", " + quoted(sql) + ", '', 1)");
}

std::string envelope(const json::Json& data, const char* msg) {
    return json::dump(json::Json{{"code", 200}, {"msg", msg}, {"data", data}});
}

}  // namespace eq::views::test
