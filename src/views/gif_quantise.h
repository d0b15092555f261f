#pragma once
// Reduction of a picture to the fixed 256-colour Plan 9 palette with Floyd–Steinberg error
// diffusion, the palette and dithering that GIF thumbnails have always used (libvips's own
// quantiser picks an adaptive palette instead).
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace eq::views {

using Rgb = std::array<std::uint8_t, 3>;

// The Plan 9 colour map: 4 levels of red, green and blue, each in 4 shades of grey value.
const std::array<Rgb, 256>& plan9Palette();

// Palette indices, row by row, of a picture of `width` × `height` pixels given as 8-bit RGBA
// with straight (not premultiplied) alpha. The nearest palette colour is chosen in 16-bit
// premultiplied R, G, B, A space; the error is spread 7/16 right, 3/16 below left, 5/16 below
// and 1/16 below right.
std::vector<std::uint8_t> quantisePlan9(const std::uint8_t* rgba, int width, int height);

// A frame's own colours: a picture that is not scaled keeps them (a GIF frame never has more
// than 256). Pixels with alpha below 128 share one transparent entry.
struct ExactColours final {
    std::vector<Rgb> palette;
    std::vector<std::uint8_t> indices;  // row by row
    int transparent = -1;               // palette index of the transparent entry, -1 for none
};
// nullopt when the picture (8-bit RGBA) holds more than 256 colours.
std::optional<ExactColours> exactColours(const std::uint8_t* rgba, int width, int height);

}  // namespace eq::views
