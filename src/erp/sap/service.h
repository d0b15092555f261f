#pragma once
// The SAP functions: purchase orders (MM007), goods-movement documents (MM001), transfers
// (MM012) and the cancellation (MM015). They read and write the rows of records.h through D,
// send through the gateway and log their outcome; the postings answer nobody.
#include <ctime>
#include <functional>

#include "erp/sap/gateway.h"
#include "erp/sap/records.h"
#include "json/json.h"

namespace eq::erp::sap {

class Service final {
public:
    explicit Service(Gateway gateway) : gateway_(std::move(gateway)) {}
    static Service fromSettings() { return Service(Gateway::fromSettings()); }

    // Purchase orders of one application ("id") or order code ("matchCode").
    void PurchaseOrder(const json::Json& parammaps) const;
    void SapOrder(const Record& head) const;

    // Goods movements of one booked bill.
    void LaidProof(const json::Json& parammaps) const;
    void UseProof(const json::Json& parammaps) const;
    void QuitProof(const json::Json& parammaps) const;
    void RefundProof(const json::Json& parammaps) const;

    // Transfer between pastures ("id" of the transfer head); only logged.
    void SapTransfer(const json::Json& parammaps) const;

    const Gateway& gateway() const { return gateway_; }

private:
    Gateway gateway_;
};

// Where the document date ("BLDAT", today) comes from (empty: the system clock); tests fix it.
void setDocumentClock(std::function<std::time_t()> now);

}  // namespace eq::erp::sap
