#pragma once
// The member list of the WeChat Work application (user/list with fetch_child) as the member
// table keeps it.
#include <optional>
#include <string_view>
#include <vector>

#include "db/value.h"

namespace eq::jobs {

// One member: userid and name as texts (another JSON type as its JSON text), the first
// department id, the employee number from the extended attributes; NULL where absent.
struct WXworkMember final {
    db::Value userid, name, department, empcode;
};

// The members of "userlist" in order (entries that are not objects are skipped; no list, no
// members); nullopt when the body is not a JSON object or nests arrays and objects deeper than
// json::kMaxDepth.
std::optional<std::vector<WXworkMember>> decodeMemberList(std::string_view body);

}  // namespace eq::jobs
