#include "harness.h"

#include "auth/guard.h"
#include "auth/token.h"
#include "config/settings.h"
#include "data/handlers.h"
#include "db/handles.h"

namespace eq::data::test {

std::string Reply::header(const std::string& name) const {
    return http::headerValue(headers, name);
}

void HookRecorder::EASBillSync(int type, const json::Json& billCode, const std::string& statue) {
    std::lock_guard lock(mu_);
    calls_.push_back({type, billCode, statue});
}

std::vector<EasCall> HookRecorder::calls() {
    erp::waitForHooks();
    std::lock_guard lock(mu_);
    auto out = calls_;
    calls_.clear();
    return out;
}

Harness& Harness::get() {
    static Harness h;
    return h;
}

Harness::Harness() {
    db_ = std::make_unique<eq::test::TestDatabase>(
        "t_data_endpoints", std::vector<std::string>{"db/fixtures/data_endpoints.sql"});
    config::Settings s;
    s.app.JwtSecret = "data-test-secret";
    s.server.JwtIssuer = "eqserver";
    s.server.TreeMaxDepth = 32;
    config::setSettings(s);
    db::setHandles(db::Pool::open(db_->dsn() + "&parseTime=True&loc=Local"));
    token_ = auth::GenerateToken("alice").token;
    hooks = std::make_shared<HookRecorder>();
    erp::setHooks(hooks);

    router_ = std::make_shared<http::Router>();
    auto authdata = router_->group("/authdata", {auth::JWT()});
    authdata.post("/rolemenus", GetRecuDataByName);
    authdata.post("/GetRecuDataByName", GetRecuDataByName);
    authdata.post("/GetDataByName", GetDataByName);
    authdata.post("/GetDataByNames", GetDataByNames);
    authdata.post("/PostDataByName", PostDataByName);
    authdata.post("/PostThirdPartyData", PostThirdPartyData);
    authdata.post("/PostDataByNames", PostDataByNames);
    authdata.post("/UpdateDataRelation", UpdateDataRelation);
    authdata.post("/GetDataByNameForm", GetDataByNameForm);
    authdata.post("/PostDataByNameForm", PostDataByNameForm);
    authdata.post("/GetAccount", GetAccount);
    authdata.post("/testdata", TestData);
    authdata.post("/Testpartitions", Testpartitions);
    auto data = router_->group("/data");
    data.post("/getdata", GetData);
    data.post("/GetDataByName", GetDataByName);
    data.post("/GetDataByNames", GetDataByNames);
    data.post("/PostDataByName", PostDataByName);
    data.post("/PostDataByNames", PostDataByNames);
    data.post("/GetDataByNameForm", GetDataByNameForm);
    data.post("/PostDataByNameForm", PostDataByNameForm);
    data.post("/testdata", TestData);
    auto thi = router_->group("/thi");
    thi.post("/GetDataByName", GetDataByName);
    thi.post("/PostDataByName", PostDataByName);
    auto open = router_->group("/openapi");
    open.post("/GetDataByName", GetDataByNameOPEN);
    open.post("/PostDataByName", PostDataByNameOPEN);
}

Reply Harness::post(const std::string& path, const std::string& body, const std::string& token,
                    const std::string& contentType) {
    http::Request req;
    req.method = "POST";
    req.path = path;
    req.target = path;
    req.body = body;
    req.remoteAddr = "127.0.0.1";
    req.remotePort = 50000;
    req.setHeader("Content-Type", contentType);
    if (!token.empty()) req.setHeader("token", token);
    http::Response res;
    router_->dispatch(req, res);
    Reply r;
    r.status = res.status;
    r.body = res.body;
    r.headers = res.headers;
    r.contentType = res.header("Content-Type");
    return r;
}

Reply Harness::postForm(const std::string& path, const std::string& form, bool withToken,
                        const std::string& query) {
    http::Request req;
    req.method = "POST";
    req.path = path;
    req.target = query.empty() ? path : path + "?" + query;
    req.body = form;
    req.remoteAddr = "127.0.0.1";
    req.remotePort = 50000;
    req.setHeader("Content-Type", "application/x-www-form-urlencoded");
    if (withToken) req.setHeader("token", token_);
    http::Response res;
    router_->dispatch(req, res);
    Reply r;
    r.status = res.status;
    r.body = res.body;
    r.headers = res.headers;
    r.contentType = res.header("Content-Type");
    return r;
}

}  // namespace eq::data::test
