#pragma once
// The two EAS routes of the token group.
#include <optional>
#include <string>

#include "http/context.h"

namespace eq::erp::eas {

// POST /authdata/EasSync {"typeIn": n, "billCode": "..."}: one push on request. A body that is
// not a JSON object, or a missing or non-integer "typeIn", counts as type 0 (unknown).
void EasSync(http::Context& c);

struct BatchResult final {
    long count = 0;
    std::optional<std::string> error;  // the query of the waiting parts failed
};
// Pushes every approved part not yet sent (parts.issync = 0, statue = 1), one after another.
BatchResult PartBatch();

// POST /authdata/part/eas/batch: 200 and the count as a bare number when above 0; 500 and the
// error as a JSON string when the query failed; 500 with an empty body otherwise.
void EasBatch(http::Context& c);

}  // namespace eq::erp::eas
