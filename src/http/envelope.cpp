/*
 * Builds the JSON answers in their different shapes and sends them through the request's Context.
 * Message codes become text in GetMsg, which reads one static table. BindJson picks a decoder by
 * content type and method; when it fails it has already answered through eJSON, so a caller that
 * gets false has nothing left to send.
 */
#include "http/envelope.h"

#include "log/log.h"

namespace eq::http {

const std::map<int, std::string>& MsgFlags() {
    static const std::map<int, std::string> flags = {
        {code::SUCCESS, "ok"},
        {code::ERROR, "fail"},
        {code::INVALID_PARAMS, "请求参数错误"},
        {code::ERROR_EXIST, "已存在该对象名称"},
        {code::ERROR_EXIST_FAIL, "获取已存在对象失败"},
        {code::ERROR_NOT_EXIST, "该对象不存在"},
        {code::ERROR_GET_S_FAIL, "获取所有对象失败"},
        {code::ERROR_COUNT_FAIL, "统计对象失败"},
        {code::ERROR_ADD_FAIL, "新增对象失败"},
        {code::ERROR_EDIT_FAIL, "修改对象失败"},
        {code::ERROR_DELETE_FAIL, "删除对象失败"},
        {code::ERROR_EXPORT_FAIL, "导出对象失败"},
        {code::ERROR_IMPORT_FAIL, "导入对象失败"},
        {code::ERROR_AUTH_CHECK_TOKEN_FAIL, "Token鉴权失败"},
        {code::ERROR_AUTH_CHECK_TOKEN_TIMEOUT, "Token已超时"},
        {code::ERROR_AUTH_TOKEN, "Token生成失败"},
        {code::ERROR_AUTH, "Token错误"},
    };
    return flags;
}

const std::string& GetMsg(int c) {
    const auto& flags = MsgFlags();
    auto it = flags.find(c);
    // The fallback needs the ERROR row: without it, at() would throw for an unknown code.
    // GetMsg(12345) gives "fail".
    return it == flags.end() ? flags.at(code::ERROR) : it->second;
}

// Leaves the object open: the caller must append a JSON value and then the closing brace, as
// ResponseWith does.
std::string responseHead(int httpStatus, int c) {
    std::string head = "{\"code\":";
    json::writeInteger(head, httpStatus);
    head += ",\"msg\":";
    json::writeString(head, GetMsg(c));
    head += ",\"data\":";
    return head;
}

void Answer::Response(int httpStatus, int c, json::Json data) const {
    json::Json body = json::objectWithRoom(3);
    // The body's "code" is the HTTP status; c only selects the text. Response(200, 10003) sends
    // "code":200 with the text of 10003.
    body["code"] = httpStatus;
    body["msg"] = GetMsg(c);
    body["data"] = std::move(data);
    C.json(httpStatus, body);
}

void Answer::ResponseMsg(int httpStatus, std::string msg, json::Json data) const {
    json::Json body = json::objectWithRoom(3);
    body["code"] = httpStatus;
    body["msg"] = std::move(msg);
    body["data"] = std::move(data);
    C.json(httpStatus, body);
}

void Answer::ResponseEq(int httpStatus, int c, int errorNo, json::Json data) const {
    json::Json body = json::objectWithRoom(5);
    body["code"] = httpStatus;
    body["message"] = GetMsg(c);
    body["results"] = std::move(data);
    body["errorNo"] = errorNo;
    body["success"] = 1;
    C.json(httpStatus, body);
}

json::Json ValidationError::toJson() const {
    json::Json j = json::Json::object();
    j["Message"] = Message;
    j["Key"] = Key;
    j["Name"] = Key;
    j["Field"] = "";
    j["Tmpl"] = "";
    j["Value"] = Value;
    j["LimitValue"] = LimitValue;
    return j;
}

void MarkErrors(const std::vector<ValidationError>& errors) {
    for (const auto& e : errors) EQ_INFO(e.Key, e.Message);
}

namespace model {
json::Json Response::toJson() const& {
    // Works on a copy, so the caller's record stays whole and the key order is written down in one
    // place, the && form.
    return Response(*this).toJson();
}

json::Json Response::toJson() && {
    json::Json j = json::objectWithRoom(5);
    j["success"] = Success;
    j["code"] = Code;
    j["message"] = std::move(Message);
    j["data"] = std::move(Data);
    j["msg"] = std::move(Msg);
    return j;
}
}  // namespace model

void eJSON(Context& c, std::optional<model::Response> record, std::optional<std::string> error) {
    model::Response r = record.value_or(model::Response{});
    if (error) {
        r.Message = *error;
        r.Success = false;
        // A code the caller set is kept; only 0 becomes 400. Without an error, the branch below
        // overwrites whatever Code held.
        if (r.Code == 0) r.Code = 400;
    } else {
        r.Success = true;
        r.Code = 200;
    }
    // Table codes are no HTTP statuses: an error with Code 10003 goes out with status 500, while
    // the body still says 10003.
    int status = (r.Code >= 100 && r.Code <= 999) ? static_cast<int>(r.Code) : 500;
    c.json(status, std::move(r).toJson());
}

std::optional<json::Json> JsonBody(const Context& c, std::string* error) {
    return c.jsonBody(error);
}

bool BindJson(Context& c, json::Json& out) {
    const std::string ct = c.contentType();
    std::string error;
    if (ct == "application/x-www-form-urlencoded" || ct == "multipart/form-data") {
        out = json::Json::object();
        for (const auto& [k, v] : c.formValues()) out[k] = v;
        return true;
    }
    // A body sent without a content type is tried as JSON, except on GET, which falls to the query
    // branch below.
    if (ct == "application/json" || (ct.empty() && !c.body().empty() && c.method() != "GET")) {
        if (auto j = JsonBody(c, &error)) {
            out = std::move(*j);
            return true;
        }
    } else if (c.method() == "GET" || ct.empty()) {
        out = json::Json::object();
        for (const auto& [k, v] : c.queryValues()) out[k] = v;
        return true;
    } else {
        error = "unsupported content type " + ct;
    }
    // Reached when the JSON did not parse or the content type is unsupported. The nonzero Code
    // keeps eJSON from putting 400 in its place.
    model::Response r;
    r.Code = 500;
    r.Message = error;
    eJSON(c, r, error);
    return false;
}

}  // namespace eq::http
