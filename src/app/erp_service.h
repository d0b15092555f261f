#pragma once
// The ERP service object: the one erp::Hooks implementation, installed at start-up. Bookings and
// data endpoints reach the SAP gateway and Kingdee EAS only through it (see erp/hooks.h).
#include <string>

#include "config/settings.h"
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

    void EASBillSyncNotSent(int type, const json::Json& billCode,
                            const std::string& reason) override;
    void NextServiceNotSent(const json::Json& entries, const std::string& reason) override;
    void BillTypeNotSent(const json::Json& body, const std::string& reason) override;
    // By the SAP trigger table and the EAS hook's entry names.
    bool mayPostNextService(const json::Json& entries) const override;
    bool mayPostBillType(const json::Json& body) const override;
};

// Creates the service object and installs it as the process-wide hooks.
void setupErpService();

// At a stop, once no request can book any more: lets the queued postings drain for
// ErpStopTimeout seconds (default 20) and names in the file log each one still unsent.
void stopErpService(const config::Server& settings);

}  // namespace eq::app
