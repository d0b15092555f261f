#pragma once
// The ERP service object: the one erp::Hooks implementation, installed at start-up. Bookings and
// data endpoints reach the SAP gateway and Kingdee EAS only through it (see erp/hooks.h).
#include <string>

#include "erp/hooks.h"

namespace eq::app {

class ErpService final : public erp::Hooks {
public:
    // SAP after-hook of a committed config booking.
    void NextService(const json::Json& entries) override;
    // Kingdee EAS push of one bill or part.
    void EASBillSync(int type, const json::Json& billCode, const std::string& statue) override;
    // Kingdee EAS after-hook of a config booking.
    void BillType(const json::Json& body) override;
};

// Creates the service object and installs it as the process-wide hooks.
void setupErpService();

}  // namespace eq::app
