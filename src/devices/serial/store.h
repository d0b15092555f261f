#pragma once
// The fingerprint store: reference points (`cps_m`), their fingerprints (`cps_d`) and each
// tag's latest readings (`cps_point`), all written as upserts on their unique keys.
#include <cstdint>
#include <string>
#include <string_view>

#include "db/query_forms.h"
#include "json/json.h"

namespace eq::devices::serial {

// The outcome of a save: ok with the answer's data, or the error text.
struct SaveResult final {
    bool ok = false;
    json::Json data;
};

inline constexpr const char* kNoData = "没有收到数据";
inline constexpr const char* kSaved = "成功保存";

// Stores the reply frame (hex) as the fingerprint of the point (x, y).
SaveResult saveData(std::string_view receStr, std::int64_t x, std::int64_t y);
// Stores the tag's readings of the reply frame (hex) and answers the mean position of the
// `limit` reference points nearest to them (a paged result of one row `X`, `Y`).
SaveResult savePointData(std::string_view receStr, std::int64_t limit);

}  // namespace eq::devices::serial
