// WeChat Work replies as the client and the jobs read them: the body as a gettoken reply, as
// the reply of a call (member list, message) with the token-renewal check, and as a member
// list turned into the member table's rows. The first input byte picks the HTTP status.
#include <string>

#include "fuzz_input.h"
#include "jobs/wxwork_members.h"
#include "wechat/work/client.h"

namespace work = eq::wechat::work;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return -1;
    static constexpr long kStatuses[] = {200, 200, 200, 301, 404, 500, 502, 0};
    const long status = kStatuses[data[0] % (sizeof kStatuses / sizeof kStatuses[0])];
    const std::string body(eq::fuzz::text(data + 1, size - 1));

    const work::TokenReply token = work::decodeTokenReply(status, body);
    if (token.token.empty() == token.error.empty()) __builtin_trap();
    const work::Reply call = work::judgeCallReply(status, body);
    if (call.ok != call.error.empty()) __builtin_trap();
    (void)work::asksForNewToken(call.body);
    if (call.ok) (void)eq::jobs::decodeMemberList(call.body);
    return 0;
}
