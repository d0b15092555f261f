#pragma once
// The data endpoints through the service's route table (tests/support/endpoints.h) on a private
// test database, with the open groups on, a token for "alice" and a recorder of the ERP hooks.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "erp/hooks.h"
#include "json/json.h"
#include "support/endpoints.h"

namespace eq::data::test {

using eq::test::fail;
using eq::test::ok;
using eq::test::Reply;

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

    eq::test::TestDatabase& db() { return api_.db(); }
    const http::Router& router() const { return api_.router(); }
    std::string token() const { return api_.token(); }

    // POST with a JSON body (or any body and content type); token "" sends none.
    Reply post(const std::string& path, const std::string& body, const std::string& token,
               const std::string& contentType = "application/json") {
        return api_.post(path, body, token, contentType);
    }
    Reply postJson(const std::string& path, const json::Json& body, bool withToken = true) {
        return api_.postJson(path, body, withToken);
    }
    Reply postForm(const std::string& path, const std::string& form, bool withToken = true,
                   const std::string& query = {}) {
        return api_.post(query.empty() ? path : path + "?" + query, form,
                         withToken ? api_.token() : "", "application/x-www-form-urlencoded");
    }

    std::shared_ptr<HookRecorder> hooks;

private:
    Harness();
    eq::test::Endpoints api_;
};

inline Harness& H() {
    return Harness::get();
}

}  // namespace eq::data::test
