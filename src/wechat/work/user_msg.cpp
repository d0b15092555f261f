#include "wechat/work/user_msg.h"

#include <nlohmann/json.hpp>

namespace eq::wechat::work {

std::string UserMsg(std::string_view touser, std::string_view agentid, std::string_view content) {
    // An ordered object keeps the keys as inserted (the default object sorts them). Texts that
    // are not valid UTF-8 are replaced rather than failing the whole message.
    nlohmann::ordered_json msg;
    msg["touser"] = std::string(touser);
    msg["msgtype"] = "text";
    msg["agentid"] = std::string(agentid);
    msg["text"]["content"] = std::string(content);
    return msg.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace eq::wechat::work
