#pragma once
// UserMsg: the JSON body of one WeChat Work application text message, keys in the order the
// receiving side documents (touser, msgtype, agentid, text), agentid as a JSON string:
//   {"touser":"zhangsan","msgtype":"text","agentid":"1000002","text":{"content":"..."}}
#include <string>
#include <string_view>

namespace eq::wechat::work {

std::string UserMsg(std::string_view touser, std::string_view agentid, std::string_view content);

}  // namespace eq::wechat::work
