#include "app/erp_service.h"

#include <memory>

namespace eq::app {

void ErpService::NextService(const json::Json& entries) {
    erp::Hooks::NextService(entries);  // SAP postings: wired when the SAP area lands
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
