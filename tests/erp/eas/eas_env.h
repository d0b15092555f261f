#pragma once
// A stand-in EAS server (HTTPS, certificate trusted through CaFile) on a private test database
// with the EAS fixture, and the process-wide session task pointed at it.
//
// Scripted replies:
//  - login: SID-<n> for the n-th login; loginMode "nomultiref" answers a reply without
//    multiRef, "fault" a SOAP Fault;
//  - importBill: a bill holding "P-FAIL" fails with billErrors, "P-LONG" with a 300-character
//    message; otherwise status "0"; importOverride replaces the reply (status, body);
//  - synMaterial: "P-FAIL2" answers without "success", "P-FAIL" success "0" with a message,
//    "P-ZERO" success the number 0 with a message, otherwise success "1".
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "json/json.h"
#include "support/stand_in_server.h"
#include "support/test_db.h"

namespace eq::erp::eas::eastest {

// One request the stand-in received, decoded.
struct SoapCall final {
    std::string path;          // "/ormrpc/services/EASLogin" ...
    std::string operation;     // local name of the Body's first element
    std::string sessionId;     // SessionId header content
    std::string billType;      // importBill
    std::string billDataJSON;  // importBill
    std::string request;       // synMaterial
    std::string userName;      // login
    std::string contentType;
    std::string soapAction;
    std::string raw;
};

class EasEnv final {
public:
    static EasEnv& get();

    eq::test::TestDatabase& db() { return *db_; }
    eq::test::StandInServer& server() { return *server_; }

    // Reloads the fixture, forgets the recorded requests and the scripted overrides, and
    // restarts the session task (the next push logs in).
    void reset(const std::string& easUrlTem = {}, const std::string& userName = "eas-user");
    std::vector<SoapCall> calls() const;
    int logins() const;

    void setLoginMode(std::string mode);
    void setImportOverride(std::optional<std::pair<int, std::string>> reply);

    static std::string importReply(const std::string& importBillReturn);

private:
    EasEnv();
    std::unique_ptr<eq::test::TestDatabase> db_;
    std::unique_ptr<eq::test::StandInServer> server_;
    mutable std::mutex mu_;
    int logins_ = 0;
    std::string loginMode_;
    std::optional<std::pair<int, std::string>> importOverride_;
};

inline EasEnv& E() {
    return EasEnv::get();
}

}  // namespace eq::erp::eas::eastest
