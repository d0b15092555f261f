// The streaming multipart parser alone: the boundary from a content type, the body fed in
// pieces whose sizes come from the input, plain fields kept and file parts in temporary files
// (in a private folder of this program, removed at exit).
//
// Input: content type (or bare boundary) 0xFF piece sizes (one byte each, 0 = 1 byte) 0xFF body.
#include "http/multipart.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_input.h"

namespace http = eq::http;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    eq::fuzz::quietLogs();
    eq::fuzz::scratchFolder("multipart");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto f = eq::fuzz::fields(eq::fuzz::text(data, size), 3);
    auto boundary = http::multipartBoundary(f[0]);
    if (!boundary)
        boundary = http::multipartBoundary("multipart/form-data; boundary=" + std::string(f[0]));
    if (!boundary) return 0;

    const std::string_view sizes = f[1];
    std::string_view body = f[2];
    http::MultipartParser parser(*boundary);
    for (std::size_t i = 0; !body.empty(); ++i) {
        const std::size_t n =
            sizes.empty()
                ? body.size()
                : std::max<std::size_t>(1, static_cast<unsigned char>(sizes[i % sizes.size()]));
        const std::size_t take = std::min(n, body.size());
        parser.feed(body.substr(0, take));
        body.remove_prefix(take);
    }
    parser.finish();
    for (const http::FormPart& part : parser.takeParts()) {
        if (part.file) (void)part.file->size();
    }
    return 0;
}
