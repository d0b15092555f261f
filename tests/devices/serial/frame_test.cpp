// The receiver's frames: poll frames, the byte-by-byte state machine, reply decoding.
#include "devices/serial/frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace eq::devices::serial {
namespace {

// Checks the frame code in three steps: building the poll for a tag, cutting a received byte
// stream into frames, and decoding a frame's hex text. Each step runs over a table of cases. A
// received frame is 55 aa, a length byte L and then L + 1 more bytes, so it is complete at L + 4
// bytes. Spaces in the tables' hex texts are removed before use.
std::vector<std::uint8_t> bytes(std::initializer_list<int> list) {
    std::vector<std::uint8_t> out;
    for (int b : list) out.push_back(static_cast<std::uint8_t>(b));
    return out;
}

// Every frame the assembler completes, as hex.
std::vector<std::string> frames(const std::vector<std::uint8_t>& stream) {
    // One assembler takes the whole stream, so the cases also cover its return to the start state
    // after a completed frame. The frame is copied out as soon as feed() returns true, before
    // another byte goes in.
    FrameAssembler a;
    std::vector<std::string> out;
    for (auto b : stream) {
        if (a.feed(b)) out.push_back(toHex(a.frame().data(), a.frame().size()));
    }
    return out;
}

// The tag goes out low byte first, cut to 24 bits, so 0x1FFFFFF is sent as ff ff ff. The last byte
// is 0x0a plus the three tag bytes, modulo 256: for 0x123456, 56 + 34 + 12 is 9c, and 0a more
// gives a6.
TEST(Frames, PollFrames) {
    const struct {
        std::uint64_t tag;
        const char* hex;
    } cases[] = {
        {0x123456, "55aa060103015634 12a6"},
        {5, "55aa060103010500000f"},
        {0x1FFFFFF, "55aa06010301ffffff07"},
        {0, "55aa0601030100000 00a"},
    };
    for (const auto& c : cases) {
        std::string want;
        for (const char* p = c.hex; *p; ++p) {
            if (*p != ' ') want += *p;
        }
        const auto f = pollFrame(c.tag);
        EXPECT_EQ(toHex(f.data(), f.size()), want) << c.tag;
    }
}

// After a 55, any byte but AA sends the machine back to waiting for a 55, even when that byte is
// itself a 55; this is why 55 55 AA loses its frame. Once the length is known, a 55 is plain data,
// as in 55aa0055.
TEST(Frames, StateMachine) {
    std::vector<std::uint8_t> l252 = bytes({0x55, 0xAA, 252});
    l252.resize(256, 0x11);
    const struct {
        const char* what;
        std::vector<std::uint8_t> stream;
        std::vector<std::string> frames;
    } cases[] = {
        {"plain L = 6", bytes({0x55, 0xAA, 6, 0, 0, 7, 0, 0, 1, 0x32}), {"55aa060000070000 0132"}},
        {"noise first",
         bytes({0x00, 0x13, 0xAA, 0x55, 0xAA, 5, 1, 2, 3, 4, 5, 6}),
         {"55aa05010203040506"}},
        {"55 55 AA misses the frame", bytes({0x00, 0x55, 0x55, 0xAA, 5, 1, 2, 3, 4, 5, 6}), {}},
        {"55 then other byte", bytes({0x55, 0x01, 0x55, 0xAA, 0, 9, 9, 9, 9}), {"55aa0009"}},
        {"L = 0 is four bytes", bytes({0x55, 0xAA, 0, 0x55}), {"55aa0055"}},
        {"L = 252 completes at 256 bytes", l252, {toHex(l252.data(), l252.size())}},
        {"two frames", bytes({0x55, 0xAA, 0, 1, 0x55, 0xAA, 1, 2, 3}), {"55aa0001", "55aa010203"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> want;
        for (std::string w : c.frames) {
            w.erase(std::remove(w.begin(), w.end(), ' '), w.end());
            want.push_back(w);
        }
        EXPECT_EQ(frames(c.stream), want) << c.what;
    }
}

// The tag is in bytes 5 to 7, low byte first, and pairs start at byte 8. A frame holds (L - 5) / 2
// pairs, rounded down: L = 6 gives none although two bytes follow the tag, and L = 10 gives two
// and leaves ff 00 unused.
TEST(Frames, Decoding) {
    using Pairs = std::vector<std::pair<int, int>>;
    const struct {
        const char* hex;
        int length;
        std::uint32_t tag;
        Pairs pairs;
    } cases[] = {
        {"55aa05000007000000", 5, 7, {}},
        {"55aa0600000700000132", 6, 7, {}},
        {"55aa070000563412013200", 7, 0x123456, {{1, 0x32}}},
        {"55aa09000007000001320 23c00", 9, 7, {{1, 0x32}, {2, 0x3c}}},
        {"55aa0a00000700000132023cff00", 10, 7, {{1, 0x32}, {2, 0x3c}}},
        {"55aa040000070000", 4, 7, {}},
    };
    for (const auto& c : cases) {
        std::string hex = c.hex;
        hex.erase(std::remove(hex.begin(), hex.end(), ' '), hex.end());
        const auto r = decodeReply(hex);
        ASSERT_TRUE(r) << hex;
        EXPECT_EQ(r->length, c.length) << hex;
        EXPECT_EQ(r->tagId, c.tag) << hex;
        EXPECT_EQ(r->pairs, c.pairs) << hex;
    }
    // L = 252: 123 pairs, bytes 8 to 253.
    std::string big = "55aafc0000070000";
    // Eight bytes and these 248 make the 256 that L = 252 calls for; (252 - 5) / 2 gives the 123
    // pairs.
    for (int i = 0; i < 248; ++i) big += "ff";
    const auto r = decodeReply(big);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->pairs.size(), 123u);
    EXPECT_EQ(r->pairs.back(), (std::pair<int, int>{255, 255}));
    // Text with a character that is not a hex digit, or with an odd number of digits, gives no
    // reply.
    EXPECT_FALSE(decodeReply("55aaz1"));
    EXPECT_FALSE(decodeReply("55a"));
}

}  // namespace
}  // namespace eq::devices::serial
