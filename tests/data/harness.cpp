/*
 * Sets up the one harness the data tests share and records the ERP hook calls they cause.
 */
#include "harness.h"

namespace eq::data::test {

void HookRecorder::EASBillSync(int type, const json::Json& billCode, const std::string& statue) {
    std::lock_guard lock(mu_);
    calls_.push_back({type, billCode, statue});
}

std::vector<EasCall> HookRecorder::calls() {
    // Waits before locking, because a running hook needs mu_ to record its call. The list is then
    // emptied, so each call of calls() returns only what came since the last.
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

namespace {

config::Settings dataSettings() {
    config::Settings s;
    s.app.JwtSecret = "data-test-secret";
    s.server.JwtIssuer = "eqserver";
    s.server.TreeMaxDepth = 32;
    s.server.NoAuth = 1;  // the /data and /thi groups
    return s;
}

}  // namespace

Harness::Harness()
    : api_({.database = "t_data_endpoints",
            .fixtures = {"db/fixtures/data_endpoints.sql"},
            .settings = dataSettings(),
            .user = "alice"}) {
    hooks = std::make_shared<HookRecorder>();
    erp::setHooks(hooks);
}

}  // namespace eq::data::test
