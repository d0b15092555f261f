#pragma once
// The EAS after-hook of a config booking: by the name of the body's first entry in "data", the
// push it starts.
//
// | entry name          | condition                          | push                     |
// | "insertBigPartlaid" | laidType (interfacetostringv2) "2" | type 6, parammaps.laidCode |
// | "insertBigPartlaid" | otherwise                          | type 1, parammaps.laidCode |
// | "insertBigPartUse"  | useType "4"                        | type 7, parammaps.useForm  |
// | "insertBigPartUse"  | otherwise                          | type 2, parammaps.useForm  |
// | "insertBigPartquit" | always                             | type 3, parammaps.useForm  |
// | "PartRefundCharge1" | statue "5"                         | type 4, parammaps.id       |
// The bill code goes on as the JSON value it is (absent: null, which finds no row).
#include <optional>
#include <string>
#include <utility>

#include "json/json.h"

namespace eq::erp::eas {

struct HookPush final {
    int type = 0;
    json::Json billCode;
};

// The push the body calls for; nullopt when "data" is not a non-empty list, its first element
// is not an object with a text "name" and an object "parammaps", or the name is not listed.
std::optional<HookPush> billTypePush(const json::Json& body);

// Whether billTypePush could call for a push: the body's first element of "data" is an object
// with a listed text "name" and an object "parammaps" (its members are not looked at).
bool mayPush(const json::Json& body);

// Runs that push (statue ""), leaving a bill that is already pushed (issync 1) alone, and keeps
// nothing of its result; faults are caught and logged.
void BillType(const json::Json& body);

// One ERROR line in the file log for a push that was not made, naming the bill kind, its code or
// id and how to push it again:
// EAS stock-in "RK-0001" (typeIn 1) not sent: <reason>; push it again with /authdata/EasSync
void NotSent(int type, const json::Json& billCode, const std::string& reason);
// The same for the push a booking body calls for (nothing when it calls for none).
void BillTypeNotSent(const json::Json& body, const std::string& reason);

}  // namespace eq::erp::eas
