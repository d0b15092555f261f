#include "http/unmarshal.h"

#include <algorithm>
#include <cctype>

namespace eq::http {

const json::Json* findKey(const json::Json& obj, std::string_view key) {
    if (!obj.is_object()) return nullptr;
    if (auto it = obj.find(std::string(key)); it != obj.end()) return &*it;
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        const std::string& k = it.key();
        if (k.size() == key.size() &&
            std::equal(k.begin(), k.end(), key.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) ==
                       std::tolower(static_cast<unsigned char>(b));
            })) {
            return &*it;
        }
    }
    return nullptr;
}

}  // namespace eq::http
