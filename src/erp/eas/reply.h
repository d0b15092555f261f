#pragma once
// Reading and judging the replies of the EAS web services. A reply is decoded by local element
// names (any namespace prefix, any root name): Body/multiRef/sessionId (login),
// Body/synMaterialResponse/synMaterialReturn (part master), Body/importBillResponse/
// importBillReturn (bill import).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace eq::erp::eas {

struct Reply final {
    bool decoded = false;
    std::string decodeError;              // when !decoded
    std::vector<std::string> sessionIds;  // sessionId of each multiRef, in order
    bool hasSynMaterialResponse = false;
    std::string synMaterialReturn;
    bool hasImportBillResponse = false;
    std::string importBillReturn;
};

Reply decodeReply(std::string_view body);

struct LoginOutcome final {
    std::string sessionId;
    std::optional<std::string> error;
};

// The sessionId of the first multiRef; without one the empty id, with the decoding error as
// error when the reply did not decode.
LoginOutcome judgeLogin(const Reply& reply);
// synMaterialReturn as an object of texts: "success" exactly "0" fails with "message", any
// other text succeeds; no "success", or a member that is no text ("success": 0), fails with the
// whole reply body. nullopt = success.
std::optional<std::string> judgeSynMaterial(const Reply& reply, const std::string& body);
// importBillReturn: empty succeeds only when the reply decoded and held importBillResponse
// (anything else, a SOAP Fault or an HTML error page, fails with the whole body); "status" the
// text "0" succeeds; another "status" fails with the first billErrors[0].errorMsgs text or the
// whole return text; no "status" fails with the whole reply body. nullopt = success.
std::optional<std::string> judgeImportBill(const Reply& reply, const std::string& body);

}  // namespace eq::erp::eas
