#pragma once
// Table `video` on the record-mapper handle D: one row per work order.
#include <optional>
#include <string>
#include <vector>

#include "devices/recorder/records.h"

namespace eq::devices::recorder {

// Updates the work order's row with the record's set fields, or inserts the row when there is
// none (`createTime`, when unset, the time of the insert). The saves of one work order run one
// at a time, so that two tasks never both insert. Returns the error text, if any.
std::optional<std::string> UpdateOrAddVideo(const McsVideo& v);
// The rows whose columns equal the record's set fields (times as local text).
std::vector<McsVideo> QueryVideo(const McsVideo& v);

}  // namespace eq::devices::recorder
