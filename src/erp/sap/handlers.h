#pragma once
// The proof routes of the token group: POST /sap/proof/detail, /sap/proof/off/list and
// /sap/proof/off. The answer is the service record as it is ("success" false in every answer).
#include "http/context.h"

namespace eq::erp::sap {

void ProofList(http::Context& c);
void ProofOffList(http::Context& c);
void ProofOff(http::Context& c);

}  // namespace eq::erp::sap
