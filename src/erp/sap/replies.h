#pragma once
// The replies of the gateway's interfaces, decoded from the reply object by the rules of
// decodeTexts() (keys without regard to case, a value of the wrong JSON type throws
// nlohmann::json::exception).
#include <string>

#include "erp/sap/gateway.h"
#include "json/json.h"

namespace eq::erp::sap {

// Purchase order (MM007): DATA holds the outcome.
struct OrderReply final {
    Dest dest;
    std::string MSGTY, MSGTX, EXT01, EXT02;
};
void decodeOrderReply(const json::Json& j, OrderReply& r);

// Goods movement (MM001) and cancellation (MM015): DATA holds the outcome.
struct ProofReply final {
    Dest dest;
    std::string MSGTY, MSGTX, EXT01, EXT02, EXT03;
};
void decodeProofReply(const json::Json& j, ProofReply& r);

// Transfer (MM012): the documents sit in DATA.EKKO.
struct TransferReply final {
    Dest dest;
    std::string EBELN, VBELN, MBLNR, MJAHR, ZEBELN;
};
void decodeTransferReply(const json::Json& j, TransferReply& r);

}  // namespace eq::erp::sap
