#pragma once
// The beacon receiver's frames: the 10-byte poll for one tag, and the reply
//   55 AA L x x id0 id1 id2 (beacon rssi)... x      (L + 4 bytes, tag id least significant first)
// assembled byte by byte from what the port gives.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace eq::devices::serial {

// The poll frame of a tag: only its three low-order bytes are sent.
std::array<std::uint8_t, 10> pollFrame(std::uint64_t tagId);

// Lower-case hexadecimal of the bytes, two digits each, nothing between.
std::string toHex(const std::uint8_t* bytes, std::size_t n);

// The receiver's state machine: state 0 waits for 0x55, state 1 for 0xAA (anything else goes
// back to state 0 and is not looked at again), state 2 takes the length byte L, state 3 collects
// until the frame holds L + 4 bytes.
class FrameAssembler final {
public:
    // Feeds one byte; true when it completed a frame (then frame() holds it until the next feed).
    bool feed(std::uint8_t byte);
    const std::vector<std::uint8_t>& frame() const { return frame_; }
    void reset();

private:
    int state_ = 0;
    std::size_t want_ = 0;
    std::vector<std::uint8_t> frame_;
};

// A reply frame read back from its hex text.
struct Reply final {
    int length = 0;           // L
    std::uint32_t tagId = 0;  // bytes 5..7 (0 when the frame is too short to hold them)
    std::vector<std::pair<int, int>> pairs;  // (beacon id, rssi): (L - 5) / 2 of them, none below 7
};
// nullopt when the text is not hex or shorter than a frame's head.
std::optional<Reply> decodeReply(std::string_view hex);

}  // namespace eq::devices::serial
