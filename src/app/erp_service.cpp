#include "app/erp_service.h"

#include <chrono>
#include <memory>

#include "erp/eas/after_hook.h"
#include "erp/eas/push.h"
#include "erp/sap/after_hook.h"

namespace eq::app {

void ErpService::NextService(const json::Json& entries) {
    // The gateway settings are read at each booking: the service object holds no SAP state.
    erp::sap::NextService(entries, erp::sap::Service::fromSettings(), erp::hooksExpired);
}

// The outcome of a push is kept on its bill's row (issync or msg) and in the logs.
void ErpService::EASBillSync(int type, const json::Json& billCode, const std::string& statue) {
    erp::eas::EASBillSync(type, billCode, statue);
}

void ErpService::BillType(const json::Json& body) {
    erp::eas::BillType(body);
}

void ErpService::EASBillSyncNotSent(int type, const json::Json& billCode,
                                    const std::string& reason) {
    erp::eas::NotSent(type, billCode, reason);
}

void ErpService::NextServiceNotSent(const json::Json& entries, const std::string& reason) {
    erp::sap::NotSent(entries, reason);
}

void ErpService::BillTypeNotSent(const json::Json& body, const std::string& reason) {
    erp::eas::BillTypeNotSent(body, reason);
}

bool ErpService::mayPostNextService(const json::Json& entries) const {
    return erp::sap::mayPost(entries);
}

bool ErpService::mayPostBillType(const json::Json& body) const {
    return erp::eas::mayPush(body);
}

void setupErpService() {
    erp::setHooks(std::make_shared<ErpService>());
}

void stopErpService(const config::Server& settings) {
    const std::int64_t seconds = settings.ErpStopTimeout > 0 ? settings.ErpStopTimeout : 20;
    erp::stopHooks(std::chrono::seconds(seconds));
}

}  // namespace eq::app
