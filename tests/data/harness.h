#pragma once
// The data endpoints behind a router with the groups of the route table, on a private test
// database, with a token made by the auth code and a recorder of the ERP hooks.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "erp/hooks.h"
#include "http/router.h"
#include "json/json.h"
#include "support/test_db.h"

namespace eq::data::test {

struct Reply final {
    int status = 0;
    std::string body;
    std::string contentType;
    http::Headers headers;
    json::Json json() const { return json::Json::parse(body); }
    std::string header(const std::string& name) const;
};

struct EasCall final {
    int type;
    json::Json billCode;
    std::string statue;
    bool operator==(const EasCall&) const = default;
};

class HookRecorder final : public erp::Hooks {
public:
    void EASBillSync(int type, const json::Json& billCode, const std::string& statue) override;
    std::vector<EasCall> calls();

private:
    std::mutex mu_;
    std::vector<EasCall> calls_;
};

// Shared by all tests of the program (set up once).
struct Harness final {
    static Harness& get();

    eq::test::TestDatabase& db() { return *db_; }
    const http::Router& router() const { return *router_; }
    std::string token() const { return token_; }

    // POST with a JSON body (or any body and content type); token "" sends none.
    Reply post(const std::string& path, const std::string& body, const std::string& token,
               const std::string& contentType = "application/json");
    Reply postJson(const std::string& path, const json::Json& body, bool withToken = true) {
        return post(path, body.dump(), withToken ? token_ : "");
    }
    Reply postForm(const std::string& path, const std::string& form, bool withToken = true,
                   const std::string& query = {});

    std::shared_ptr<HookRecorder> hooks;

private:
    Harness();
    std::unique_ptr<eq::test::TestDatabase> db_;
    std::shared_ptr<http::Router> router_;
    std::string token_;
};

inline Harness& H() {
    return Harness::get();
}

// The answer wrapper's success and failure envelopes.
inline json::Json ok(const json::Json& data) {
    return json::Json{{"code", 200}, {"msg", "ok"}, {"data", data}};
}
inline json::Json fail(const json::Json& data) {
    return json::Json{{"code", 200}, {"msg", "fail"}, {"data", data}};
}

}  // namespace eq::data::test
