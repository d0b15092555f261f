/*
 * Turns RGBA pixels into one-byte palette indices in two independent ways. One maps to the fixed
 * Plan 9 palette, which is built once on first use, and dithers by passing a pixel's error on to
 * neighbours not yet visited, so pixels must be handled left to right and top to bottom. The other
 * collects the picture's own colours in order of first appearance and gives up at the 257th.
 */
#include "views/gif_quantise.h"

#include <algorithm>
#include <unordered_map>

namespace eq::views {

namespace {

std::array<Rgb, 256> makePlan9() {
    std::array<Rgb, 256> out{};
    // Sixteen blocks of sixteen: red level r and grey value v pick the block; within it green
    // and blue rotate by v - r.
    for (int r = 0, i = 0; r != 4; ++r) {
        for (int v = 0; v != 4; ++v, i += 16) {
            for (int g = 0, j = v - r; g != 4; ++g) {
                for (int b = 0; b != 4; ++b, ++j) {
                    const int den = std::max({r, g, b});
                    Rgb c{};
                    // With r, g and b all 0 there is no largest level to divide by, so the grey
                    // value is used directly: v = 3 gives 51 in each channel.
                    if (den == 0) {
                        c = {static_cast<std::uint8_t>(0x11 * v),
                             static_cast<std::uint8_t>(0x11 * v),
                             static_cast<std::uint8_t>(0x11 * v)};
                    } else {
                        const int num = 17 * (4 * den + v);
                        c = {static_cast<std::uint8_t>(r * num / den),
                             static_cast<std::uint8_t>(g * num / den),
                             static_cast<std::uint8_t>(b * num / den)};
                    }
                    // j starts below zero when r > v, and the mask wraps it into the block: r = 3,
                    // v = 0, g = b = 0 gives i = 192, j = -3, slot 13, so index 205 with colour
                    // (204, 0, 0). With all four at 3, i = 240, j = 15 and num = 255, so index 255
                    // is white.
                    out[static_cast<std::size_t>(i + (j & 0x0f))] = c;
                }
            }
        }
    }
    return out;
}

std::int32_t clamp16(std::int32_t v) {
    return v < 0 ? 0 : (v > 0xffff ? 0xffff : v);
}

// Squared difference scaled down by 4, in wrapping unsigned arithmetic, so that the sum of
// four channels fits 32 bits.
std::uint32_t sqDiff(std::int32_t x, std::int32_t y) {
    // A negative difference wraps but squares to the same value. The largest square, 65535 *
    // 65535, becomes 1073709056 after the shift, and four of those still stay below 0xffffffff.
    const auto d = static_cast<std::uint32_t>(x - y);
    return (d * d) >> 2;
}

}  // namespace

const std::array<Rgb, 256>& plan9Palette() {
    static const std::array<Rgb, 256> palette = makePlan9();
    return palette;
}

std::vector<std::uint8_t> quantisePlan9(const std::uint8_t* rgba, int width, int height) {
    std::vector<std::uint8_t> out;
    if (width <= 0 || height <= 0) return out;
    out.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));

    using Px = std::array<std::int32_t, 4>;
    std::array<Px, 256> pal{};
    for (std::size_t i = 0; i < 256; ++i) {
        const Rgb& c = plan9Palette()[i];
        // Multiplying by 0x101 widens 8 bits to 16 so that 255 becomes exactly 65535.
        pal[i] = {c[0] * 0x101, c[1] * 0x101, c[2] * 0x101, 0xffff};
    }
    // Errors carried into the current and the next row; two extra cells spare the edge tests.
    std::vector<Px> curr(static_cast<std::size_t>(width) + 2, Px{});
    std::vector<Px> next(static_cast<std::size_t>(width) + 2, Px{});

    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* p =
                rgba + (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                        static_cast<std::size_t>(x)) *
                           4;
            const std::int32_t a16 = p[3] * 0x101;
            Px e{};
            for (int ch = 0; ch < 3; ++ch) {
                // 65535 * 65535 does not fit a signed 32-bit product, hence the 64-bit step.
                e[ch] = static_cast<std::int32_t>(static_cast<std::int64_t>(p[ch] * 0x101) * a16 /
                                                  0xffff);
            }
            e[3] = a16;
            const Px& carried = curr[static_cast<std::size_t>(x) + 1];
            // Cell x + 1 belongs to pixel x. The cells hold sums in sixteenths that are divided
            // only here, so small shares are not rounded away one by one.
            for (int ch = 0; ch < 4; ++ch) e[ch] = clamp16(e[ch] + carried[ch] / 16);

            std::size_t best = 0;
            std::uint32_t bestSum = 0xffffffffu;
            for (std::size_t i = 0; i < 256; ++i) {
                const std::uint32_t sum = sqDiff(e[0], pal[i][0]) + sqDiff(e[1], pal[i][1]) +
                                          sqDiff(e[2], pal[i][2]) + sqDiff(e[3], pal[i][3]);
                // Strictly less, so the lowest index wins a tie.
                if (sum < bestSum) {
                    best = i;
                    bestSum = sum;
                    if (sum == 0) break;
                }
            }
            out[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(best);

            const auto xi = static_cast<std::size_t>(x);
            for (int ch = 0; ch < 4; ++ch) {
                const std::int32_t err = e[ch] - pal[best][ch];
                next[xi][ch] += err * 3;
                next[xi + 1][ch] += err * 5;
                next[xi + 2][ch] += err * 1;
                curr[xi + 2][ch] += err * 7;
            }
        }
        std::swap(curr, next);
        // After the swap this buffer holds the finished row's errors; left in place they would be
        // added again to a later row.
        std::fill(next.begin(), next.end(), Px{});
    }
    return out;
}

std::optional<ExactColours> exactColours(const std::uint8_t* rgba, int width, int height) {
    ExactColours out;
    if (width <= 0 || height <= 0) return out;
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    out.indices.resize(pixels);
    constexpr std::uint32_t kTransparent = 0xffffffffu;
    std::unordered_map<std::uint32_t, std::uint8_t> seen;
    for (std::size_t i = 0; i < pixels; ++i) {
        const std::uint8_t* p = rgba + i * 4;
        // Colour keys stay at or below 0x00ffffff, so none can equal kTransparent.
        const std::uint32_t key = p[3] < 128 ? kTransparent
                                             : (static_cast<std::uint32_t>(p[0]) << 16) |
                                                   (static_cast<std::uint32_t>(p[1]) << 8) | p[2];
        auto it = seen.find(key);
        if (it == seen.end()) {
            // The test comes before the cast, where a size of 256 would turn into index 0. The
            // transparent entry counts towards the limit too.
            if (out.palette.size() == 256) return std::nullopt;
            const auto index = static_cast<std::uint8_t>(out.palette.size());
            if (key == kTransparent) {
                out.transparent = index;
                out.palette.push_back({0, 0, 0});
            } else {
                out.palette.push_back({p[0], p[1], p[2]});
            }
            it = seen.emplace(key, index).first;
        }
        out.indices[i] = it->second;
    }
    return out;
}

}  // namespace eq::views
