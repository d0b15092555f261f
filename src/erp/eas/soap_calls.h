#pragma once
// The three EAS web-service calls that are sent: login, part master upload (synMaterial) and
// bill import (importBill). Each POSTs its filled template to the base address plus the
// service path, with "Content-Type: text/xml" and "SOAPAction: application/soap+xml", through
// the one outgoing client (verified HTTPS, CaFile, the outgoing time-out); the reply is read
// whole whatever its status and judged by reply.h.
#include <optional>
#include <string>

#include "erp/eas/reply.h"

namespace eq::erp::eas {

inline constexpr const char* kLoginPath = "/ormrpc/services/EASLogin?wsdl";
inline constexpr const char* kMasterDataPath = "/ormrpc/services/WSSynMasterDataFacade?wsdl";
inline constexpr const char* kScmPath = "/ormrpc/services/WSSCMWebServiceFacade?wsdl";

// The part master record that synMaterial carries.
struct PartRecord final {
    std::string materialNumber;
    std::string materialName;
    std::string materialGroup;
    std::string model;
    std::string baseUnit;
    int status = 0;
    std::string kaClass;
};

// Its JSON text: keys in the record's order, HTML-safe escaping.
std::string partJson(const PartRecord& part);

// Login with the recorded login values; url "" = the default address. With an explicit url
// every "PORB" of the finished request text becomes "VREL".
LoginOutcome EASWebServiceLogin(const std::string& url);
// nullopt = success, otherwise the error text. url "" = the default address.
std::optional<std::string> EASWebServicInsertParts(const std::string& sessionId,
                                                   const std::string& url, const PartRecord& part);
std::optional<std::string> EASWebServicInsertPartsuselaid(const std::string& sessionId,
                                                          const std::string& strJson,
                                                          const std::string& billType);

}  // namespace eq::erp::eas
