/*
 * Answers the two recorder routes: a command goes through the active recorder client, whose result
 * or error becomes the reply, and the account comes straight from the settings.
 */
#include "devices/recorder/handlers.h"

#include "config/settings.h"
#include "devices/recorder/client.h"
#include "http/envelope.h"

namespace eq::devices::recorder {

void McsControl(http::Context& c) {
    McsPostDataReq req;
    if (!http::Bind(c, req)) return;
    const auto client = activeClient();
    if (!client) {
        http::eJSON(c, std::nullopt, std::string("video recorder client not running"));
        return;
    }
    PostResult r = client->McsPostHttp(req);
    // A refusal by the recorder ends here too, since decodePostReply() turns any code but 200 into
    // an error.
    if (r.error) {
        http::eJSON(c, std::nullopt, *r.error);
        return;
    }
    http::eJSON(c, std::move(r.response), std::nullopt);
}

void McsAccounts(http::Context& c) {
    const auto& s = config::settings().server;
    json::Json account = json::Json::object();
    account["deviceId"] = s.McsDeviceId;
    account["uId"] = s.McsUserId;
    account["pwd"] = s.McsPassword;
    http::model::Response r;
    r.Code = 200;
    // The account is wrapped in an array, so the reply is a list of one entry.
    r.Data = json::Json::array({std::move(account)});
    http::eJSON(c, std::move(r), std::nullopt);
}

}  // namespace eq::devices::recorder
