#include "app/erp_suite.h"

#include "app/erp_service.h"
#include "booking/executor.h"
#include "config/settings.h"
#include "erp/hooks.h"
#include "json/json.h"

namespace eq::app {

SapSuite::SapSuite(test::StandInServer::Handler answer) {
    gateway_.on("POST", "/sap/Common/.*", std::move(answer));
    gateway_.start();
    config::Settings s;
    s.conf.http.SapUrl = gateway_.baseUrl();
    s.conf.http.TimeOut = 5;
    s.server.CaFile = gateway_.caFile();
    config::setSettings(s);
    setupErpService();
}

SapSuite::~SapSuite() {
    // Draining comes first so that queued postings still find the gateway, which is destroyed
    // after this body.
    erp::waitForHooks();
    erp::setHooks(nullptr);
}

bool bookAndWait(const std::string& body) {
    const json::Json parsed = json::Json::parse(body);
    const auto result = booking::runBooking(parsed, "zhang");
    booking::startAfterHooks(result, parsed);
    erp::waitForHooks();
    return result.ok;
}

}  // namespace eq::app
