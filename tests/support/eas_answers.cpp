#include "support/eas_answers.h"

namespace eq::test {

void answerEasLogin(StandInServer& server, const std::string& sessionId) {
    // The handler keeps its own copy of the id, because it runs after this function has returned.
    // The id goes into the XML unescaped, so it must not contain markup characters such as '<' or
    // '&'.
    server.on("POST", "/ormrpc/services/EASLogin",
              [sessionId](const httplib::Request&, httplib::Response& res) {
                  res.set_content("<Envelope><Body><multiRef><sessionId>" + sessionId +
                                      "</sessionId></multiRef></Body></Envelope>",
                                  "text/xml");
              });
}

void answerEasBillImport(StandInServer& server) {
    server.on("POST", "/ormrpc/services/WSSCMWebServiceFacade",
              [](const httplib::Request&, httplib::Response& res) {
                  res.set_content(
                      "<Envelope><Body><importBillResponse><importBillReturn/>"
                      "</importBillResponse></Body></Envelope>",
                      "text/xml");
              });
}

void answerEasMaterialSync(StandInServer& server) {
    server.on("POST", "/ormrpc/services/WSSynMasterDataFacade",
              [](const httplib::Request&, httplib::Response& res) {
                  res.set_content(
                      "<Envelope><Body><synMaterialResponse><synMaterialReturn>"
                      "{\"success\":\"1\"}</synMaterialReturn></synMaterialResponse></Body>"
                      "</Envelope>",
                      "text/xml");
              });
}

}  // namespace eq::test
