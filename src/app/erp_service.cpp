#include "app/erp_service.h"

#include <memory>

#include "erp/sap/after_hook.h"

namespace eq::app {

void ErpService::NextService(const json::Json& entries) {
    // The gateway settings are read at each booking: the service object holds no SAP state.
    erp::sap::NextService(entries, erp::sap::Service::fromSettings());
}

void ErpService::EASBillSync(int type, const json::Json& billCode, const std::string& statue) {
    erp::Hooks::EASBillSync(type, billCode, statue);  // EAS push: wired when the EAS area lands
}

void ErpService::BillType(const json::Json& body) {
    erp::Hooks::BillType(body);  // EAS after-hook: wired when the EAS area lands
}

void setupErpService() {
    erp::setHooks(std::make_shared<ErpService>());
}

}  // namespace eq::app
