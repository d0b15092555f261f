#pragma once
// The serial routes (no token, registered only with a serial port):
//   GET/POST /comm/:id/:x/:y/  ProcessHttp     reference fingerprint of the point (x, y)
//   GET/POST /cps/:id/:limit   ProcessHttpCPS  position of the tag from its k nearest points
#include <cstdint>
#include <optional>
#include <string_view>

#include "http/context.h"

namespace eq::devices::serial {

void ProcessHttp(http::Context& c);
void ProcessHttpCPS(http::Context& c);

// A path parameter as a decimal integer in 64-bit range (an optional sign only when `signedOk`;
// otherwise not negative); nullopt for anything else.
std::optional<std::int64_t> decimalParam(std::string_view text, bool signedOk);

}  // namespace eq::devices::serial
