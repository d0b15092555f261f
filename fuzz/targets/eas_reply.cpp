// EAS web-service replies as the pushes read them: the SOAP envelope decoded by local names,
// then judged as a login, a part-master and a bill-import reply, as each call would.
#include <iostream>
#include <string>

#include "erp/eas/reply.h"
#include "erp/eas/session.h"
#include "fuzz_input.h"

namespace eas = eq::erp::eas;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The bill judge prints the return text and the body for operators, on standard output and
    // standard error; the sanitizers write to the error descriptor itself, not through cerr.
    eq::fuzz::quietLogs();
    std::cerr.setstate(std::ios::badbit);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string body(eq::fuzz::text(data, size));
    const eas::Reply reply = eas::decodeReply(body);
    const eas::LoginOutcome login = eas::judgeLogin(reply);
    (void)eas::usableSessionId(login.sessionId);
    (void)eas::judgeSynMaterial(reply, body);
    (void)eas::judgeImportBill(reply, body);
    return 0;
}
