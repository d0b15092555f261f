/*
 * Takes one booking request from the parsed body to the answer. A body that fails to parse or is
 * no object is logged and answered as an error before any booking starts. Otherwise the booking
 * runs, its result is answered, and only then are the after-hooks started. Both outcomes go out
 * with status 200, so a client must read the envelope's code.
 */
#include "booking/handler.h"

#include <optional>
#include <string>

#include "booking/executor.h"
#include "data/binding.h"
#include "data/errmsg.h"
#include "data/request.h"
#include "http/envelope.h"
#include "http/middleware.h"
#include "log/log.h"

namespace eq::booking {

namespace {

constexpr const char* kNotAnObject = "请求体不是JSON对象";

// Returns a reference into `body` or to one shared static null, so the log lines copy nothing.
const json::Json& memberOrNull(const json::Json& body, const char* key) {
    static const json::Json null;
    const auto it = body.find(key);
    return it == body.end() ? null : *it;
}

}  // namespace

void ExecDataByConfig(http::Context& c) {
    const http::Answer a{c};
    std::string parseError;
    std::optional<json::Json> body = http::JsonBody(c, &parseError);
    if (body && !body->is_object()) {
        // Resetting sends this case down the same path as a parse failure.
        body.reset();
        parseError = kNotAnObject;
    }
    if (!body) {
        EQ_INFO("ExecDataByConfig ", http::keyMapText(c), data::clientAddress(c), "", "");
        console::stdoutLine("error:", parseError);
        a.Response(200, http::code::ERROR, data::geterrmsg(parseError));
        return;
    }
    EQ_INFO("ExecDataByConfig ", http::keyMapText(c), data::clientAddress(c),
            data::maskedText(memberOrNull(*body, "common")),
            data::maskedText(memberOrNull(*body, "data")));

    const BookingResult result = runBooking(*body, c.jwtUsername());
    a.Response(200, result.ok ? http::code::SUCCESS : http::code::ERROR, result.data);
    startAfterHooks(result, *body);
}

void registerRoutes(http::Group& group) {
    group.post("/ExecDataByConfig", ExecDataByConfig);
}

}  // namespace eq::booking
