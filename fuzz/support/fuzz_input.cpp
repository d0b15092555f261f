#include "fuzz_input.h"

#include <fcntl.h>
#include <unistd.h>

namespace eq::fuzz {

std::vector<std::string_view> fields(std::string_view input, std::size_t parts) {
    std::vector<std::string_view> out;
    out.reserve(parts);
    while (out.size() + 1 < parts) {
        const std::size_t at = input.find('\xff');
        if (at == std::string_view::npos) break;
        out.push_back(input.substr(0, at));
        input.remove_prefix(at + 1);
    }
    out.push_back(input);
    while (out.size() < parts) out.emplace_back();
    return out;
}

void quietLogs() {
    // The service writes its console lines to standard error and its access lines to standard
    // output; the fuzzer reports on standard error, so only the service's lines are hidden by
    // pointing standard output at /dev/null. Standard error stays for the sanitizers' reports.
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) {
        ::dup2(null, STDOUT_FILENO);
        ::close(null);
    }
}

}  // namespace eq::fuzz
