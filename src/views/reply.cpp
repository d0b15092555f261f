/*
 * Builds the two shapes of reply: a bare message with a chosen status, and the envelope of code,
 * msg and data.
 */
#include "views/reply.h"

#include "http/envelope.h"

namespace eq::views {

DocsReply refusal(int status, std::string text) {
    json::Json body = json::Json::object();
    body["message"] = std::move(text);
    return {status, std::move(body)};
}

DocsReply envelope(int code, json::Json data) {
    json::Json body = json::objectWithRoom(3);
    // The argument code only picks msg; this field and the reply's status are 200 for failures
    // too.
    body["code"] = 200;
    body["msg"] = http::GetMsg(code);
    body["data"] = std::move(data);
    return {200, std::move(body)};
}

}  // namespace eq::views
