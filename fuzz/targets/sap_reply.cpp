// SAP gateway replies as the postings read them: the reply body through the gateway's decoding
// step into each reply kind (purchase order, goods movement and cancellation, transfer), and,
// since the same loose decoding reads the postings' own parameters, the body through
// http::Unmarshal into those records (field, wholeField).
#include <string>

#include "erp/sap/gateway.h"
#include "erp/sap/inputs.h"
#include "erp/sap/proof.h"
#include "erp/sap/replies.h"
#include "fuzz_input.h"
#include "http/unmarshal.h"
#include "json/json.h"

namespace sap = eq::erp::sap;
using eq::json::Json;

namespace {

template <class T>
void decodeAs(std::string_view body, void (*decode)(const Json&, T&)) {
    T reply;
    (void)sap::decodeReplyBody(body, [&](const Json& j) { decode(j, reply); });
    (void)sap::accepted(reply.dest.Status);
}

template <class T>
void unmarshalAs(const Json& j) {
    T record;
    (void)eq::http::Unmarshal(j, record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body = eq::fuzz::text(data, size);
    decodeAs<sap::OrderReply>(body, sap::decodeOrderReply);
    decodeAs<sap::ProofReply>(body, sap::decodeProofReply);
    decodeAs<sap::TransferReply>(body, sap::decodeTransferReply);

    // Parameters arrive through the service's one reader of outside JSON.
    const Json params = eq::json::parseOrDiscarded(body);
    if (params.is_discarded()) return 0;
    unmarshalAs<sap::IdParam>(params);
    unmarshalAs<sap::ProofPartReq>(params);
    unmarshalAs<sap::BigBuyDetailReq>(params);
    unmarshalAs<sap::ProofReq>(params);
    return 0;
}
