/*
 * Builds the poll sent to the beacon receiver and turns its byte stream back into tag readings.
 * Bytes go through the assembler until a frame is complete, the frame is turned into hex text, and
 * that text is later decoded into the tag id and its (beacon, rssi) pairs. The assembler keeps its
 * state between calls, so a frame may arrive in pieces of any size.
 */
#include "devices/serial/frame.h"

namespace eq::devices::serial {

std::array<std::uint8_t, 10> pollFrame(std::uint64_t tagId) {
    std::array<std::uint8_t, 10> f{0x55, 0xAA, 0x06, 0x01, 0x03, 0x01, 0, 0, 0, 0};
    f[6] = static_cast<std::uint8_t>(tagId & 0xFF);
    f[7] = static_cast<std::uint8_t>((tagId >> 8) & 0xFF);
    f[8] = static_cast<std::uint8_t>((tagId >> 16) & 0xFF);
    // The last byte is a sum cut to eight bits: for tag 0x010203 the id bytes are 03 02 01, and 3
    // + 2 + 1 + 10 gives 0x10.
    f[9] = static_cast<std::uint8_t>((f[6] + f[7] + f[8] + 10) & 0xFF);
    return f;
}

std::string toHex(const std::uint8_t* bytes, std::size_t n) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 0x0F];
    }
    return out;
}

void FrameAssembler::reset() {
    state_ = 0;
    want_ = 0;
    frame_.clear();
}

bool FrameAssembler::feed(std::uint8_t byte) {
    switch (state_) {
        case 0:
            if (byte == 0x55) {
                frame_.assign(1, byte);
                state_ = 1;
            }
            return false;
        case 1:
            if (byte == 0xAA) {
                frame_.push_back(byte);
                state_ = 2;
            } else {
                state_ = 0;
            }
            return false;
        case 2:
            frame_.push_back(byte);
            // L = 7 makes the whole frame 11 bytes, counting the three already held. Even L = 0
            // needs one more byte, so state 3 takes at least one.
            want_ = static_cast<std::size_t>(byte) + 4;
            state_ = 3;
            return false;
        default:
            frame_.push_back(byte);
            if (frame_.size() < want_) return false;
            state_ = 0;
            return true;
    }
}

std::optional<Reply> decodeReply(std::string_view hex) {
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    if (hex.size() % 2 != 0) return std::nullopt;
    std::vector<int> b;
    b.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        b.push_back(hi * 16 + lo);
    }
    if (b.size() < 3) return std::nullopt;
    Reply r;
    r.length = b[2];
    if (b.size() >= 8) {
        r.tagId = static_cast<std::uint32_t>(b[5] | (b[6] << 8) | (b[7] << 16));
    }
    if (r.length >= 7) {
        // L = 9 gives (9 - 5) / 2 = 2 pairs, at bytes 8..9 and 10..11; an odd byte left over is
        // ignored.
        const std::size_t n = static_cast<std::size_t>(r.length - 5) / 2;
        // The second condition stops at the end of the text when L promises more pairs than it
        // holds.
        for (std::size_t i = 0; i < n && 8 + 2 * i + 1 < b.size(); ++i) {
            r.pairs.emplace_back(b[8 + 2 * i], b[8 + 2 * i + 1]);
        }
    }
    return r;
}

}  // namespace eq::devices::serial
