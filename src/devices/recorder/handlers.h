#pragma once
// The recorder routes of the token group: POST /mcs/record (McsControl) and GET /mcs/accounts
// (McsAccounts).
#include "http/context.h"

namespace eq::devices::recorder {

void McsControl(http::Context& c);
void McsAccounts(http::Context& c);

}  // namespace eq::devices::recorder
