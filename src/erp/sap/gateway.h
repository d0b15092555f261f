#pragma once
// The SAP integration gateway: one JSON message per business document, posted over HTTPS with
// basic authentication to `sapurl` + the interface's path, through the one outgoing HTTP client.
// Every message is {"DEST": <header>, "DATA": <record>}; every reply has the same two blocks.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "http/client.h"
#include "json/json.h"

namespace eq::erp::sap {

struct Interface final {
    const char* code;
    const char* path;
};
inline constexpr Interface kPurchaseOrder{"MM007", "/sap/Common/MM007/PurchaseOrder"};
inline constexpr Interface kGoodsMovement{"MM001", "/sap/Common/MM001/ModifyMblnr"};
inline constexpr Interface kTransfer{"MM012", "/sap/Common/MM012/TransferStock"};
inline constexpr Interface kCancel{"MM015", "/sap/Common/MM015/CancelMblnr"};

// The DEST block of a reply (every key as text; missing or null keys stay empty).
struct Dest final {
    std::string DestId, BussTp, MessId, Status, MessText, StatusOs, Url;
};

// Decoding helpers for reply records: keys match without regard to case, unknown keys are
// ignored, a missing or null key leaves the field empty, and a value of another JSON type (a
// number for a text, a text for an object) throws nlohmann::json::exception.
void decodeTexts(const json::Json& object,
                 std::initializer_list<std::pair<const char*, std::string*>> fields);
// The member `key` of `object` as an object to decode further: nullptr when absent or null;
// throws when it is not an object.
const json::Json* decodeObject(const json::Json& object, const char* key);
void decodeDest(const json::Json& reply, Dest& dest);

// Only the one-character text "S" counts as accepted.
inline bool accepted(const std::string& status) {
    return status == "S";
}

// The decoding step of SycnSap: parses a reply body and hands an object to `decode` (null is
// accepted and decodes nothing). Returns the cause when the body is not JSON, is JSON of another
// kind than an object, or `decode` throws nlohmann::json::exception; nullopt when decoded.
std::optional<std::string> decodeReplyBody(std::string_view body,
                                           const std::function<void(const json::Json&)>& decode);

class Gateway final {
public:
    Gateway(http::Client client, std::string baseUrl, std::string user, std::string password,
            std::chrono::seconds timeout);
    // From the settings: sapurl, sapname, sappwd, the outgoing time-out and CaFile of [server].
    static Gateway fromSettings();

    // {"DEST": {...the header for `api`, "Url": baseUrl + path}, "DATA": data}
    json::Json envelope(const Interface& api, json::Json data) const;

    // SycnSap: posts `message` to its DEST "Url" and hands the parsed reply to `decode`.
    // Returns the error text ("SycnSap: http do : ...", "SycnSap: http decode : ...") or nullopt.
    // A reply whose body is not JSON, or empty, is an error whatever the HTTP status.
    std::optional<std::string> SycnSap(const json::Json& message,
                                       const std::function<void(const json::Json&)>& decode) const;

private:
    http::Client client_;
    std::string baseUrl_;
    std::string user_;
    std::string password_;
    std::chrono::seconds timeout_;
};

// The message as sent (compact; "<", ">", "&" escaped).
std::string messageText(const json::Json& message);
// Prints a message or record to standard output for operators.
void printRecord(const json::Json& record);

}  // namespace eq::erp::sap
