#pragma once
// The one JSON writer of the service. Every answer and every row goes through dump():
// invalid UTF-8 is replaced (U+FFFD) instead of throwing, keys keep their insertion order.
#include <nlohmann/json.hpp>
#include <string>

namespace eq::json {

using Json = nlohmann::ordered_json;

std::string dump(const Json& value);

}  // namespace eq::json
