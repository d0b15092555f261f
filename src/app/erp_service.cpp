#include "app/erp_service.h"

#include <memory>

#include "erp/eas/after_hook.h"
#include "erp/eas/push.h"
#include "erp/sap/after_hook.h"

namespace eq::app {

void ErpService::NextService(const json::Json& entries) {
    // The gateway settings are read at each booking: the service object holds no SAP state.
    erp::sap::NextService(entries, erp::sap::Service::fromSettings());
}

// The outcome of a push is kept on its bill's row (issync or msg) and in the logs.
void ErpService::EASBillSync(int type, const json::Json& billCode, const std::string& statue) {
    erp::eas::EASBillSync(type, billCode, statue);
}

void ErpService::BillType(const json::Json& body) {
    erp::eas::BillType(body);
}

void setupErpService() {
    erp::setHooks(std::make_shared<ErpService>());
}

}  // namespace eq::app
