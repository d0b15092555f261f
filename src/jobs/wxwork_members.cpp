#include "jobs/wxwork_members.h"

#include "json/json.h"

namespace eq::jobs {
namespace {

using json::Json;

db::Value textOrNull(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    if (it->is_string()) return it->get<std::string>();
    return json::dump(*it);
}

// The first department id, or NULL when the list is empty or absent.
db::Value firstDepartment(const Json& member) {
    auto it = member.find("department");
    if (it == member.end() || !it->is_array() || it->empty()) return nullptr;
    const Json& d = it->front();
    if (d.is_number_integer()) return d.get<std::int64_t>();
    if (d.is_string()) return d.get<std::string>();
    return nullptr;
}

// The employee number from extattr.attrs: the one attribute's value, whatever its name; with
// more, the value of the first attribute named "工号"; otherwise none.
db::Value employeeNumber(const Json& member) {
    auto ext = member.find("extattr");
    if (ext == member.end() || !ext->is_object()) return nullptr;
    auto attrs = ext->find("attrs");
    if (attrs == ext->end() || !attrs->is_array() || attrs->empty()) return nullptr;
    if (attrs->size() == 1) {
        return attrs->front().is_object() ? textOrNull(attrs->front(), "value") : db::Value();
    }
    for (const Json& a : *attrs) {
        if (!a.is_object()) continue;
        auto name = a.find("name");
        if (name != a.end() && name->is_string() && name->get<std::string>() == "工号") {
            return textOrNull(a, "value");
        }
    }
    return nullptr;
}

}  // namespace

std::optional<std::vector<WXworkMember>> decodeMemberList(std::string_view body) {
    // A member's values are kept as their JSON text, written recursively: a list nested deeper
    // than the service's one reader allows is refused before it is built.
    const Json list = json::parseOrDiscarded(body);
    if (!list.is_object()) return std::nullopt;
    std::vector<WXworkMember> out;
    auto users = list.find("userlist");
    if (users == list.end() || !users->is_array()) return out;
    for (const Json& m : *users) {
        if (!m.is_object()) continue;
        out.push_back({textOrNull(m, "userid"), textOrNull(m, "name"), firstDepartment(m),
                       employeeNumber(m)});
    }
    return out;
}

}  // namespace eq::jobs
