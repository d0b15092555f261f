#pragma once
// Helpers shared by the fuzz programs: the input as text, and an input split into a few
// fields so that one program can drive a parser with several arguments.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace eq::fuzz {

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Splits the input at the first `parts - 1` occurrences of the byte 0xFF; missing fields are
// empty. Lets the fuzzer vary, say, a content type and a body independently.
std::vector<std::string_view> fields(std::string_view input, std::size_t parts);

// Silences the service's logs (standard error and the file log) for the program's lifetime,
// so the fuzzer's own output stays readable; call once from LLVMFuzzerInitialize.
void quietLogs();

// A private scratch folder for the program's lifetime ("/tmp/eq-fuzz-<name>-XXXXXX"), removed
// with its contents at exit; TMPDIR points at it, so temporary files made by the code under
// test land there too. Call once from LLVMFuzzerInitialize.
std::string scratchFolder(std::string_view name);

}  // namespace eq::fuzz
