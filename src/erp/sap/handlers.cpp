#include "erp/sap/handlers.h"

#include "erp/sap/proof.h"
#include "http/envelope.h"

namespace eq::erp::sap {

namespace {

// The list answer; with statusFromCode the record's "code" is the HTTP status.
void list(http::Context& c, bool statusFromCode) {
    ProofReq req;
    if (!http::Bind(c, req)) return;
    const auto record = sap::ProofList(req);
    if (!record) {
        c.json(200, nullptr);  // a kind outside 1 to 4
        return;
    }
    c.json(statusFromCode ? static_cast<int>(record->Code) : 200, record->toJson());
}

}  // namespace

void ProofList(http::Context& c) {
    list(c, false);
}

void ProofOffList(http::Context& c) {
    list(c, true);
}

void ProofOff(http::Context& c) {
    ProofReq req;
    if (!http::Bind(c, req)) return;
    c.json(200, sap::ProofOff(Service::fromSettings(), req).toJson());
}

}  // namespace eq::erp::sap
