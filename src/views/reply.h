#pragma once
// What a document or picture operation answers: a status and a JSON body, written by the
// handler.
#include <string>

#include "json/json.h"

namespace eq::views {

struct DocsReply final {
    int status = 200;
    json::Json body;
};

// {"message": text} with `status`: the refusals of the uploads.
DocsReply refusal(int status, std::string text);
// The answer envelope {"code": 200, "msg": <text of code>, "data": data} with status 200.
DocsReply envelope(int code, json::Json data);

}  // namespace eq::views
