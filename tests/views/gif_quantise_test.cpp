// The Plan 9 palette and the Floyd–Steinberg reduction of GIF thumbnails.
#include "views/gif_quantise.h"

#include <gtest/gtest.h>

#include <set>

namespace eq::views {
namespace {

// Positions matter as much as colours, because the quantiser's output consists of indices into
// this table. An entry that moved would recolour pictures even if the set of colours stayed the
// same.
TEST(Plan9Palette, KnownEntries) {
    const auto& p = plan9Palette();
    const std::vector<std::pair<int, Rgb>> known = {
        {0, {0x00, 0x00, 0x00}},   {1, {0x00, 0x00, 0x44}},  {2, {0x00, 0x00, 0x88}},
        {3, {0x00, 0x00, 0xcc}},   {4, {0x00, 0x44, 0x00}},  {15, {0x00, 0xcc, 0xcc}},
        {16, {0x00, 0xdd, 0xdd}},  {17, {0x11, 0x11, 0x11}}, {18, {0x00, 0x00, 0x55}},
        {34, {0x22, 0x22, 0x22}},  {51, {0x33, 0x33, 0x33}}, {79, {0x44, 0x00, 0x00}},
        {255, {0xff, 0xff, 0xff}},
    };
    for (const auto& [i, rgb] : known) EXPECT_EQ(p[static_cast<std::size_t>(i)], rgb) << i;
    // A set drops duplicates, so a size of 256 proves that no colour occurs twice and an exact
    // match has one possible index.
    const std::set<Rgb> distinct(p.begin(), p.end());
    EXPECT_EQ(distinct.size(), 256u);
}

// Flattens pixels into four bytes each, row by row. The functions under test get a bare pointer,
// so the number of pixels must equal width × height.
std::vector<std::uint8_t> rgba(std::initializer_list<std::array<std::uint8_t, 4>> pixels) {
    std::vector<std::uint8_t> out;
    for (const auto& px : pixels) out.insert(out.end(), px.begin(), px.end());
    return out;
}

TEST(QuantisePlan9, Cases) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> pixels;
        int width, height;
        std::vector<std::uint8_t> expected;
    };
    // Black and 0x11 (17) meet at 8.5. To the right the second pixel becomes 6 + 6 × 7/16 = 8.625
    // and goes to index 17; below it becomes 6 + 6 × 5/16 = 7.875 and stays at 0.
    const std::vector<Case> cases = {
        {"palette colours map to themselves",
         rgba({{0, 0, 0, 255}, {0, 0, 0x44, 255}, {0x11, 0x11, 0x11, 255}, {255, 255, 255, 255}}),
         4,
         1,
         {0, 1, 17, 255}},
        // Grey 6 is nearer black than 0x11; with 7/16 of its error the next pixel to the right
        // is nearer 0x11, with the 5/16 that goes straight down it is not.
        {"error carried right", rgba({{6, 6, 6, 255}, {6, 6, 6, 255}}), 2, 1, {0, 17}},
        {"error carried down", rgba({{6, 6, 6, 255}, {6, 6, 6, 255}}), 1, 2, {0, 0}},
        {"no error without a previous pixel", rgba({{6, 6, 6, 255}}), 1, 1, {0}},
        {"nearest colour without error", rgba({{0x40, 0x02, 0x01, 255}}), 1, 1, {79}},
        {"transparent is black", rgba({{200, 10, 10, 0}}), 1, 1, {0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quantisePlan9(c.pixels.data(), c.width, c.height), c.expected) << c.what;
    }
}

// The palette lists colours in order of first appearance and a repeated colour reuses its index,
// giving 0, 1, 0. Without a transparent pixel the transparent index is -1.
TEST(ExactColours, Cases) {
    const auto two =
        exactColours(rgba({{1, 2, 3, 255}, {9, 9, 9, 255}, {1, 2, 3, 255}}).data(), 3, 1);
    ASSERT_TRUE(two);
    EXPECT_EQ(two->palette, (std::vector<Rgb>{{1, 2, 3}, {9, 9, 9}}));
    EXPECT_EQ(two->indices, (std::vector<std::uint8_t>{0, 1, 0}));
    EXPECT_EQ(two->transparent, -1);

    // Alpha 0 and alpha 100 both count as transparent. They share one entry, stored as black at
    // index 1, and their own colours are dropped.
    const auto clear =
        exactColours(rgba({{5, 5, 5, 255}, {7, 7, 7, 0}, {8, 8, 8, 100}}).data(), 3, 1);
    ASSERT_TRUE(clear);
    EXPECT_EQ(clear->palette, (std::vector<Rgb>{{5, 5, 5}, {0, 0, 0}}));
    EXPECT_EQ(clear->indices, (std::vector<std::uint8_t>{0, 1, 1}));
    EXPECT_EQ(clear->transparent, 1);

    std::vector<std::uint8_t> many;
    // Red counts to 255 and green takes the carry, so pixel 256 is (0, 1, 0) and all 257 colours
    // differ. That is one more than a byte index can address, hence no result.
    for (int i = 0; i < 257; ++i) {
        many.insert(many.end(), {static_cast<std::uint8_t>(i % 256),
                                 static_cast<std::uint8_t>(i / 256), 0, 255});
    }
    EXPECT_FALSE(exactColours(many.data(), 257, 1));
    // Cuts off the last pixel, which leaves exactly 256 colours, the largest number accepted.
    many.resize(256 * 4);
    EXPECT_TRUE(exactColours(many.data(), 256, 1));
}

TEST(QuantisePlan9, DitheredAreaKeepsItsMeanColour) {
    // A flat colour between palette entries comes out as a mix whose mean is close to it.
    const int w = 32, h = 32;
    std::vector<std::uint8_t> px;
    for (int i = 0; i < w * h; ++i) px.insert(px.end(), {0x60, 0x90, 0x30, 255});
    const auto idx = quantisePlan9(px.data(), w, h);
    std::set<std::uint8_t> used(idx.begin(), idx.end());
    // More than one index must occur; otherwise the area was mapped to one nearest colour without
    // spreading the error.
    EXPECT_GT(used.size(), 1u);
    double sum[3] = {0, 0, 0};
    for (auto i : idx) {
        for (int ch = 0; ch < 3; ++ch) sum[ch] += plan9Palette()[i][static_cast<std::size_t>(ch)];
    }
    EXPECT_NEAR(sum[0] / (w * h), 0x60, 4);
    EXPECT_NEAR(sum[1] / (w * h), 0x90, 4);
    EXPECT_NEAR(sum[2] / (w * h), 0x30, 4);
}

}  // namespace
}  // namespace eq::views
