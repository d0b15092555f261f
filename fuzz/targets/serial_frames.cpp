// Bytes from the beacon receiver's serial port as the worker reads them: the stream arrives in
// reads of input-chosen sizes, each byte goes through the frame state machine, and every
// completed frame is turned into its hex text, its tag and its decoded (beacon, rssi) pairs,
// as the worker and the store do.
//
// Input: a list of read sizes (one byte each, 0 read as 1), the byte 0xFF, then the stream.
#include <cstdlib>
#include <string>

#include "devices/serial/frame.h"
#include "fuzz_input.h"

namespace serial = eq::devices::serial;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto parts = eq::fuzz::fields(eq::fuzz::text(data, size), 2);
    const std::string_view sizes = parts[0];
    const std::string_view stream = parts[1];

    serial::FrameAssembler assembler;
    std::size_t at = 0;
    std::size_t read = 0;
    while (at < stream.size()) {
        std::size_t n =
            sizes.empty() ? stream.size() : static_cast<std::uint8_t>(sizes[read++ % sizes.size()]);
        if (n == 0) n = 1;
        const std::size_t end = std::min(stream.size(), at + n);
        for (; at < end; ++at) {
            if (!assembler.feed(static_cast<std::uint8_t>(stream[at]))) continue;
            const auto& f = assembler.frame();
            // A frame is the head 55 AA, its length byte L and L + 1 bytes more.
            if (f.size() < 4 || f[0] != 0x55 || f[1] != 0xAA ||
                f.size() != static_cast<std::size_t>(f[2]) + 4) {
                std::abort();
            }
            const std::string hex = serial::toHex(f.data(), f.size());
            const auto reply = serial::decodeReply(hex);
            if (!reply || reply->length != f[2]) std::abort();
            const std::uint32_t tag =
                f.size() >= 8 ? static_cast<std::uint32_t>(f[5] | (f[6] << 8) | (f[7] << 16)) : 0;
            if (reply->tagId != tag) std::abort();
        }
    }
    // The store reads texts that came back from the browser too: any text, hex or not.
    (void)serial::decodeReply(stream);
    return 0;
}
