#include "fuzz_input.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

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

namespace {
std::string scratch;
void removeScratch() {
    std::error_code ignored;
    if (!scratch.empty()) std::filesystem::remove_all(scratch, ignored);
}
}  // namespace

std::string scratchFolder(std::string_view name) {
    std::string tmpl = "/tmp/eq-fuzz-" + std::string(name) + "-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    scratch = tmpl;
    ::setenv("TMPDIR", scratch.c_str(), 1);
    std::atexit(removeScratch);
    return scratch;
}

}  // namespace eq::fuzz
