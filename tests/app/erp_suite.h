#pragma once
// The ERP service as start-up installs it, in-process, posting to a stand-in SAP gateway.
#include <string>

#include "support/stand_in_server.h"

namespace eq::app {

// A stand-in SAP gateway over HTTPS answering every interface through `answer`, the settings
// pointing at it and the ERP service installed as the hooks; at the end the queued postings are
// waited for before the hooks go.
class SapSuite final {
public:
    explicit SapSuite(test::StandInServer::Handler answer);
    ~SapSuite();
    SapSuite(const SapSuite&) = delete;
    SapSuite& operator=(const SapSuite&) = delete;

    test::StandInServer& gateway() { return gateway_; }

private:
    test::StandInServer gateway_{true};
};

// Books `body` as the executor's route does and waits for the after-hooks.
bool bookAndWait(const std::string& body);

}  // namespace eq::app
