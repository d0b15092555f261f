#pragma once
// Thumbnails of stored pictures: decoded by the extension with the format's own loader, scaled
// with Lanczos-3 into the thumbnail box, encoded in the picture's own format.
#include <cstdint>
#include <filesystem>
#include <stdexcept>

namespace eq::views {

struct PixelSize final {
    std::int64_t width = 0;
    std::int64_t height = 0;
    bool operator==(const PixelSize&) const = default;
};

// Pictures above this many pixels are not decoded (a small file can unpack to gigabytes).
inline constexpr std::int64_t kMaxThumbnailPixels = 100'000'000;
// The lower limit for pictures whose loader holds the whole frame in memory rather than
// reading it in strips as the scaler asks: GIFs (their logical screen), progressive JPEGs (the
// coefficients of every scan) and interlaced PNGs. 25 million pixels is some 100 MB at most.
inline constexpr std::int64_t kMaxWholeFramePixels = 25'000'000;

// The box rule: a picture that fits is kept at its size; otherwise a width above the box
// becomes the box width and the height height × box width / width (integer division, at least
// 1); then a height still above the box becomes the box height and the width is scaled the same
// way. 600×200 in 200×200 gives 200×66; 4000×3000 gives 200×150.
PixelSize thumbnailSize(PixelSize picture, PixelSize box);

// Why a thumbnail could not be made (what() for the log).
class ThumbnailFailure final : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// True for the extensions (any case) that get a computed thumbnail: .jpg, .jpeg, .png, .gif.
bool hasComputedThumbnail(const std::filesystem::path& picture);

// Writes the thumbnail of the stored picture `picture` to `thumbnail` (through a temporary
// file in its folder, which must exist). Throws ThumbnailFailure: an extension without a
// computed thumbnail ("Unsupport file type .svg"), a picture that does not decode ("Generate
// thumbnail fail..." with the library's reason), one above kMaxThumbnailPixels (or
// kMaxWholeFramePixels), a box that is not set, or a file that cannot be written. Holds a
// decode slot while it decodes; a JPEG is decoded at the smallest scale that the thumbnail can
// be made from.
void makeThumbnail(const std::filesystem::path& picture, const std::filesystem::path& thumbnail,
                   PixelSize box);

}  // namespace eq::views
