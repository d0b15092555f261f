// Video-recorder replies as the client reads them: a file-list reply through the file list,
// the choice of the last file and its start time, and a control reply through its decoding.
// The record route's own body goes through its record as well.
#include <cstdlib>
#include <string>

#include "devices/recorder/client.h"
#include "devices/recorder/records.h"
#include "fuzz_input.h"
#include "http/unmarshal.h"

namespace recorder = eq::devices::recorder;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Start times are local times: one fixed zone keeps a finding reproducible.
    ::setenv("TZ", "Asia/Shanghai", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body = eq::fuzz::text(data, size);
    if (const auto files = recorder::filesOf(body)) {
        if (const auto last = recorder::LastMCsFile(*files)) {
            if (const auto start = recorder::localSeconds(last->startTime)) {
                (void)recorder::localText(*start);
                (void)recorder::localDate(*start, 1);
            }
        }
    }
    (void)recorder::localSeconds(body);
    const recorder::PostResult post = recorder::decodePostReply(body);
    if (post.response.has_value() == post.error.has_value()) std::abort();

    recorder::McsPostDataReq req;
    if (!eq::http::Unmarshal(body, req)) (void)eq::json::dump(req.toJson());
    return 0;
}
