#pragma once
// The records of the video-recorder client.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "http/unmarshal.h"
#include "json/json.h"

namespace eq::devices::recorder {

struct McsData final {
    std::string devId;
    std::int64_t peopleNo = 0;
    std::int64_t workNo = 0;
    std::int64_t storType = 0;
};

// The body of the record route, forwarded unchanged (keys in this order).
struct McsPostDataReq final {
    std::string method;
    McsData data;
    std::string token;
    bool request = false;
    std::int64_t id = 0;
    bool Validate() const { return true; }
    json::Json toJson() const;
    friend void from_json(const json::Json& j, McsPostDataReq& r);
};

// One row of `video`; empty texts and zero numbers count as unset.
struct McsVideo final {
    std::int64_t empId = 0;
    std::string deviceId;
    std::int64_t upkeepId = 0;
    std::string createTime;     // "YYYY-MM-DD HH:MM:SS", local time
    std::string newCreateTime;  // likewise
    std::string location;
    std::int64_t endRecord = 0;  // 2 recording, 1 stopped
};

struct McsFile final {
    std::string path, peopleNo, workNo, startTime, devId;
};

// The file with the greatest "startTime" text (the first of equal ones); none for none.
std::optional<McsFile> LastMCsFile(const std::vector<McsFile>& files);
// The files of a file-list reply ("data"); nullopt when the reply is no JSON object.
std::optional<std::vector<McsFile>> filesOf(std::string_view body);

// The ten query keys in their order, each value escaped as a query component.
struct McsFilesRequest final {
    std::string sessionId, st, et, did, ft, lt, key, page, pagesize, wno;
    std::string Encode() const;
};

// "YYYY-MM-DD HH:MM:SS" (or with "T") in local time as seconds since 1970; nullopt otherwise.
std::optional<std::int64_t> localSeconds(std::string_view text);
// Local time as "YYYY-MM-DD HH:MM:SS" / "YYYY-MM-DD" (days added).
std::string localText(std::int64_t seconds);
std::string localDate(std::int64_t seconds, int days);

}  // namespace eq::devices::recorder
