#pragma once
// A one-frame GIF of palette indices with the Plan 9 colour map, written with giflib.
#include <cstdint>
#include <string>
#include <vector>

#include "views/gif_quantise.h"

namespace eq::views {

// Writes `indices` (row by row, width × height, into `palette`, at most 256 colours) as a
// one-frame GIF file at `path` (created or truncated); `transparent` is the palette index shown
// as transparent (-1: none). Throws std::runtime_error with giflib's error text.
void writeGif(const std::string& path, const std::vector<std::uint8_t>& indices, int width,
              int height, const std::vector<Rgb>& palette, int transparent = -1);

// writeGif() with the Plan 9 palette.
void writePlan9Gif(const std::string& path, const std::vector<std::uint8_t>& indices, int width,
                   int height);

}  // namespace eq::views
