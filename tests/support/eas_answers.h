#pragma once
// Plain successful answers of a Kingdee EAS server, registered on a StandInServer (before its
// start) for tests that need the EAS side to say yes and nothing more.
#include <string>

#include "support/stand_in_server.h"

namespace eq::test {

// EASLogin opens the session `sessionId`.
void answerEasLogin(StandInServer& server, const std::string& sessionId);
// WSSCMWebServiceFacade takes every bill (an empty importBillReturn).
void answerEasBillImport(StandInServer& server);
// WSSynMasterDataFacade takes every material ({"success":"1"}).
void answerEasMaterialSync(StandInServer& server);

}  // namespace eq::test
