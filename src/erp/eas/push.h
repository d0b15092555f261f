#pragma once
// Pushing stock bills and approved parts to EAS, and the bookkeeping of the pushed rows.
//
// Push types: 1 stock-in (bigpartlaid), 2 issue (bigpartuse), 3 return to stock by bill number
// (bigpartquit; the lowest unsynchronised bill of that number, then as 10), 10 return to stock
// by bill id (bigpartquit), 4 return to supplier (bigpartrefund), 5 part master data (parts),
// 6 transfer, receiving side (bigparttransfer; then the issuing side, bigpartuse), 7 transfer,
// issuing side (bigpartuse). Any other type fails with "未知处理类型" and writes nothing.
//
// After the uploads (never across an ERP call) one transaction marks the bill's row: issync = 1
// after a good push, msg = the error text after a failed one.
#include <functional>
#include <optional>
#include <string>

#include "json/json.h"

namespace eq::erp::eas {

// What a builder gives back: the bill id (the `id` of the first result row, "" without a row)
// and the push error, if any.
struct PushResult final {
    std::string id;
    std::optional<std::string> error;
    bool skipped = false;  // the bill was pushed before (AlreadyPushed): nothing was sent
};

// Asked with the bill id once it is known, before anything is sent: true stops the push.
using AlreadyPushed = std::function<bool(const std::string& id)>;

// The builders: (bill code bound as the named SQL's one parameter, named SQL, EAS bill type,
// the check of an earlier push or none).
PushResult BigpartLaid(const json::Json& billCode, const std::string& sqlName,
                       const std::string& billType, const AlreadyPushed& pushed = {});
PushResult BigpartUse(const json::Json& billCode, const std::string& sqlName,
                      const std::string& billType, const AlreadyPushed& pushed = {});
PushResult BigpartUseTransfer(const json::Json& billCode, const std::string& sqlName,
                              const std::string& billType, const AlreadyPushed& pushed = {});
// The part builder: does nothing unless statue is "1". nullopt = success.
std::optional<std::string> CheckEASWebServiceParts(const std::string& statue,
                                                   const std::string& sqlName,
                                                   const std::string& partId);

// What a push does with a bill whose row already has issync = 1: push it again (a request for
// that bill, the parts), or leave it (the after-hook of a booking: a second booking of the same
// bill finds it pushed).
enum class IfPushed { PushAgain, Skip };

// One push with its bookkeeping; nullopt = success (or skipped), otherwise the error text.
// Never throws: a fault is returned as "EASBillSync recover err :" and its text, without
// bookkeeping. Pushes of the same bill (type and code) run one at a time in the process; each
// failure line is headed by pushLabel.
std::optional<std::string> EASBillSync(int typeIn, const json::Json& billCode,
                                       const std::string& statue,
                                       IfPushed ifPushed = IfPushed::PushAgain);

// The bill kind of a push type ("stock-in", ...; "bill" for an unknown type).
const char* kindOf(int type);
// The bill a push names in its log lines: EAS stock-in "RK-0001" (typeIn 1)
std::string pushLabel(int type, const json::Json& billCode);

// A number with a fraction cut to its integer part, an integer in decimal, a text unchanged,
// anything else "".
std::string interfacetostringv2(const json::Json& value);

}  // namespace eq::erp::eas
