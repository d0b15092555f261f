#pragma once
// A one-frame GIF of palette indices with the Plan 9 colour map, written with giflib.
#include <cstdint>
#include <string>
#include <vector>

namespace eq::views {

// Writes `indices` (row by row, width × height, into plan9Palette()) as a GIF file at `path`
// (created or truncated). Throws std::runtime_error with giflib's error text.
void writePlan9Gif(const std::string& path, const std::vector<std::uint8_t>& indices, int width,
                   int height);

}  // namespace eq::views
