#pragma once
// POST /authdata/ExecDataByConfig (behind the token guard) and POST /data/ExecDataByConfig
// (open, registered only when NoAuth > 0): one booking of common values and entries.
#include "http/context.h"
#include "http/router.h"

namespace eq::booking {

// The handler. Behind the token guard common.jwt_username is the token's user name; without a
// verified token it is the empty text.
void ExecDataByConfig(http::Context& c);

// Registers POST <group prefix>/ExecDataByConfig.
void registerRoutes(http::Group& group);

}  // namespace eq::booking
