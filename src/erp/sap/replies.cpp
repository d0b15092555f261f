/*
 * Fills the reply structs from a parsed gateway reply: decodeDest() runs first, then the text
 * fields are taken from the DATA object when decodeObject() yields one. Without it they keep what
 * the caller's struct held.
 */
#include "erp/sap/replies.h"

namespace eq::erp::sap {

using json::Json;

void decodeOrderReply(const Json& j, OrderReply& r) {
    decodeDest(j, r.dest);
    if (const Json* data = decodeObject(j, "DATA")) {
        decodeTexts(
            *data,
            {{"MSGTY", &r.MSGTY}, {"MSGTX", &r.MSGTX}, {"EXT01", &r.EXT01}, {"EXT02", &r.EXT02}});
    }
}

void decodeProofReply(const Json& j, ProofReply& r) {
    decodeDest(j, r.dest);
    if (const Json* data = decodeObject(j, "DATA")) {
        decodeTexts(*data, {{"MSGTY", &r.MSGTY},
                            {"MSGTX", &r.MSGTX},
                            {"EXT01", &r.EXT01},
                            {"EXT02", &r.EXT02},
                            {"EXT03", &r.EXT03}});
    }
}

// The fields lie one level deeper, so both DATA and EKKO must be found before one is filled; dest
// is decoded either way.
void decodeTransferReply(const Json& j, TransferReply& r) {
    decodeDest(j, r.dest);
    if (const Json* data = decodeObject(j, "DATA")) {
        if (const Json* ekko = decodeObject(*data, "EKKO")) {
            decodeTexts(*ekko, {{"EBELN", &r.EBELN},
                                {"VBELN", &r.VBELN},
                                {"MBLNR", &r.MBLNR},
                                {"MJAHR", &r.MJAHR},
                                {"ZEBELN", &r.ZEBELN}});
        }
    }
}

}  // namespace eq::erp::sap
