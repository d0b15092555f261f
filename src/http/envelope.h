#pragma once
// The answer envelopes of the service and the message table.
//   Answer{c}.Response(httpStatus, code, data)      -> {"code","msg","data"}
//   Answer{c}.ResponseEq(httpStatus, code, errNo, d) ->
//   {"code","message","results","errorNo","success"} eJSON(c, record, error) ->
//   {"success","code","message","data","msg"}
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "http/context.h"
#include "json/json.h"

namespace eq::http {

// Message codes.
namespace code {
inline constexpr int SUCCESS = 200;
inline constexpr int ERROR = 500;
inline constexpr int INVALID_PARAMS = 400;
inline constexpr int ERROR_EXIST = 10001;
inline constexpr int ERROR_EXIST_FAIL = 10002;
inline constexpr int ERROR_NOT_EXIST = 10003;
inline constexpr int ERROR_GET_S_FAIL = 10004;
inline constexpr int ERROR_COUNT_FAIL = 10005;
inline constexpr int ERROR_ADD_FAIL = 10006;
inline constexpr int ERROR_EDIT_FAIL = 10007;
inline constexpr int ERROR_DELETE_FAIL = 10008;
inline constexpr int ERROR_EXPORT_FAIL = 10009;
inline constexpr int ERROR_IMPORT_FAIL = 10010;
inline constexpr int ERROR_AUTH_CHECK_TOKEN_FAIL = 20001;
inline constexpr int ERROR_AUTH_CHECK_TOKEN_TIMEOUT = 20002;
inline constexpr int ERROR_AUTH_TOKEN = 20003;
inline constexpr int ERROR_AUTH = 20004;
}  // namespace code

// The text of the Response envelope up to its data member's value.
std::string responseHead(int httpStatus, int code);

// The message table: code -> text (17 entries).
const std::map<int, std::string>& MsgFlags();
// Text of a code; the text of 500 ("fail") for an unknown code.
const std::string& GetMsg(int code);

// The answer wrapper of one request.
struct Answer final {
    Context& C;
    // {"code": httpStatus, "msg": GetMsg(code), "data": data} with that HTTP status.
    // data is taken by value: a temporary (e.g. a page's JSON) moves in without a copy.
    void Response(int httpStatus, int code, json::Json data = nullptr) const;
    // The same envelope with a data member that writeData(out) appends to the answer text as
    // JSON: a large value (a page of rows) goes straight from its source into the answer, with
    // no JSON value tree built and dumped in between.
    template <class WriteData>
    void ResponseWith(int httpStatus, int code, WriteData&& writeData) const {
        std::string body = responseHead(httpStatus, code);
        writeData(body);
        body.push_back('}');
        C.jsonText(httpStatus, std::move(body));
    }
    // The same envelope with a message of the caller's own in "msg", for an answer whose
    // table text would mislead (a refused login is no token fault).
    void ResponseMsg(int httpStatus, std::string msg, json::Json data = nullptr) const;
    // {"code": httpStatus, "message": GetMsg(code), "results": data, "errorNo": errorNo,
    //  "success": 1} with that HTTP status.
    void ResponseEq(int httpStatus, int code, int errorNo, json::Json data = nullptr) const;
    // ResponseEq with a "results" member that writeData(out) appends as JSON, as ResponseWith.
    template <class WriteData>
    void ResponseEqWith(int httpStatus, int code, int errorNo, WriteData&& writeData) const {
        std::string body = "{\"code\":";
        json::writeInteger(body, httpStatus);
        body += ",\"message\":";
        json::writeString(body, GetMsg(code));
        body += ",\"results\":";
        writeData(body);
        body += ",\"errorNo\":";
        json::writeInteger(body, errorNo);
        body += ",\"success\":1}";
        C.jsonText(httpStatus, std::move(body));
    }
};

// A validation failure of a bound body field.
struct ValidationError final {
    std::string Key;      // field key, e.g. "username"
    std::string Message;  // e.g. "最长为100字符"
    json::Json Value;     // the submitted value (never a password)
    json::Json LimitValue;
    json::Json toJson() const;  // {"Message","Key","Name","Field","Tmpl","Value","LimitValue"}
};
// One INFO line of the file log per error: key, then message.
void MarkErrors(const std::vector<ValidationError>& errors);

namespace model {

// The service record answered by eJSON.
struct Response final {
    bool Success = false;
    std::int64_t Code = 0;
    std::string Message;
    json::Json Data = nullptr;
    std::string Msg;
    // keys "success","code","message","data","msg" in this order; the && form moves the data
    json::Json toJson() const&;
    json::Json toJson() &&;
};

}  // namespace model

// Answers the service record: with an error, Success=false, Message=error, Code 400 when 0;
// without, Success=true and Code=200. The HTTP status is Code.
void eJSON(Context& c, std::optional<model::Response> record, std::optional<std::string> error);

// The request body as JSON through the bounded reader (json::parse); nullopt, with the reason in
// *error, when it is no JSON or nested too deep.
std::optional<json::Json> JsonBody(const Context& c, std::string* error = nullptr);

// Bind: decodes the body into `json` by content type (JSON; url-encoded or multipart form
// fields as text values; otherwise the URL query). On failure answers eJSON with code 500 and
// the error text and returns false.
bool BindJson(Context& c, json::Json& out);

// Bind into a record: T needs from_json(const eq::json::Json&, T&) (see http/unmarshal.h) and a
// `bool Validate() const` (not called here). On failure answers as BindJson does.
template <class T>
bool Bind(Context& c, T& record);

}  // namespace eq::http

#include "http/unmarshal.h"

namespace eq::http {
template <class T>
bool Bind(Context& c, T& record) {
    json::Json j;
    if (!BindJson(c, j)) return false;
    if (auto err = Unmarshal(j, record)) {
        model::Response r;
        r.Code = 500;
        r.Message = *err;
        eJSON(c, r, *err);
        return false;
    }
    return true;
}
}  // namespace eq::http
