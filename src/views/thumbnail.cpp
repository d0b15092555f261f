#include "views/thumbnail.h"

#include <vips/vips.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "memory/decode_slots.h"
#include "views/file_store.h"
#include "views/gif_encode.h"
#include "views/gif_quantise.h"
#include "views/stored_names.h"

namespace eq::views {

namespace fs = std::filesystem;

namespace {

struct Unref final {
    void operator()(VipsImage* image) const { g_object_unref(image); }
};
using Image = std::unique_ptr<VipsImage, Unref>;

std::string takeVipsError() {
    std::string text = vips_error_buffer();
    vips_error_clear();
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

[[noreturn]] void decodeFailed() {
    throw ThumbnailFailure("Generate thumbnail fail... " + takeVipsError());
}

enum class Format { Jpeg, Png, Gif };

Format formatOf(const fs::path& picture) {
    const std::string ext = lowerAscii(fileExtension(picture.filename().string()));
    if (ext == ".jpg" || ext == ".jpeg") return Format::Jpeg;
    if (ext == ".png") return Format::Png;
    if (ext == ".gif") return Format::Gif;
    throw ThumbnailFailure("Unsupport file type " + ext);
}

// Opens the picture with its format's loader. Only the header is read here; the pixels are
// decoded when the thumbnail is written, top to bottom as the scaler needs them rather than
// held whole in memory. A damaged picture fails then instead of giving a thumbnail of grey
// blocks. `jpegShrink` (1, 2, 4 or 8) has a JPEG decoded at that fraction of its size.
Image load(const fs::path& picture, Format format, int jpegShrink = 1) {
    // An empty file is no picture of any format; the GIF loader of libvips does not fail on one
    // but stops the whole process on an internal assertion.
    std::error_code sizeError;
    if (fs::file_size(picture, sizeError) == 0 && !sizeError) {
        throw ThumbnailFailure("Generate thumbnail fail... the picture is empty");
    }
    VipsImage* raw = nullptr;
    int rc = -1;
    switch (format) {
        case Format::Jpeg:
            rc = vips_jpegload(picture.c_str(), &raw, "fail_on", VIPS_FAIL_ON_ERROR, "access",
                               VIPS_ACCESS_SEQUENTIAL, "shrink", jpegShrink, nullptr);
            break;
        case Format::Png:
            rc = vips_pngload(picture.c_str(), &raw, "fail_on", VIPS_FAIL_ON_ERROR, "access",
                              VIPS_ACCESS_SEQUENTIAL, nullptr);
            break;
        case Format::Gif:  // the first frame
            rc = vips_gifload(picture.c_str(), &raw, "fail_on", VIPS_FAIL_ON_ERROR, "access",
                              VIPS_ACCESS_SEQUENTIAL, nullptr);
            break;
    }
    if (rc != 0 || raw == nullptr) decodeFailed();
    return Image(raw);
}

// True when the loader must hold the whole frame: every GIF, and JPEGs and PNGs whose
// scans or passes each cover the whole picture (progressive, interlaced).
bool decodedWhole(const Image& header, Format format) {
    if (format == Format::Gif) return true;
    int interlaced = 0;
    if (vips_image_get_typeof(header.get(), "interlaced") != 0) {
        vips_image_get_int(header.get(), "interlaced", &interlaced);
    }
    return interlaced != 0;
}

// The JPEG decoder scales by 1/2, 1/4 or 1/8 while it decodes, so a 10000 × 10000 photo for a
// 200 × 200 thumbnail never exists at full size. At least a factor of two is left for the
// Lanczos-3 step, which makes the thumbnail's quality: the decoder's own scaling is a plain
// block average.
int jpegShrinkFor(PixelSize picture, PixelSize target) {
    const double factor =
        std::min(static_cast<double>(picture.width) / static_cast<double>(target.width),
                 static_cast<double>(picture.height) / static_cast<double>(target.height));
    for (const int shrink : {8, 4, 2}) {
        if (factor >= 2.0 * shrink) return shrink;
    }
    return 1;
}

std::string pixelsText(PixelSize size) {
    return std::to_string(size.width) + "x" + std::to_string(size.height);
}

// True when the picture libvips made of a GIF keeps to the file's logical screen. Every frame
// must lie inside that screen; the loader instead widens the picture to take in a frame placed
// outside, so that a few hundred bytes claiming one at column 15000 became 90 million pixels
// to decode and scale.
bool withinGifScreen(const fs::path& picture, PixelSize size) {
    unsigned char head[10] = {};
    std::ifstream in(picture, std::ios::binary);
    if (!in.read(reinterpret_cast<char*>(head), sizeof head)) return false;
    const PixelSize screen{head[6] | head[7] << 8, head[8] | head[9] << 8};
    return size.width <= screen.width && size.height <= screen.height;
}

Image scaled(const Image& in, PixelSize target) {
    const PixelSize have{vips_image_get_width(in.get()), vips_image_get_height(in.get())};
    if (have == target) {
        g_object_ref(in.get());
        return Image(in.get());
    }
    VipsImage* raw = nullptr;
    const double hscale = static_cast<double>(target.width) / static_cast<double>(have.width);
    const double vscale = static_cast<double>(target.height) / static_cast<double>(have.height);
    if (vips_resize(in.get(), &raw, hscale, "vscale", vscale, "kernel", VIPS_KERNEL_LANCZOS3,
                    nullptr) != 0) {
        decodeFailed();
    }
    Image out(raw);
    const PixelSize got{vips_image_get_width(out.get()), vips_image_get_height(out.get())};
    if (got != target) {
        throw ThumbnailFailure("Generate thumbnail fail... scaled to " + std::to_string(got.width) +
                               "x" + std::to_string(got.height) + " instead of " +
                               std::to_string(target.width) + "x" + std::to_string(target.height));
    }
    return out;
}

// The frame as 8-bit RGBA with straight alpha.
std::vector<std::uint8_t> rgbaPixels(const Image& frame) {
    VipsImage* in = frame.get();
    Image cast;
    if (vips_image_get_format(in) != VIPS_FORMAT_UCHAR) {
        VipsImage* raw = nullptr;
        if (vips_cast_uchar(in, &raw, nullptr) != 0) decodeFailed();
        cast.reset(raw);
        in = cast.get();
    }
    std::size_t size = 0;
    void* mem = vips_image_write_to_memory(in, &size);
    if (mem == nullptr) decodeFailed();
    const std::unique_ptr<void, decltype(&g_free)> hold(mem, &g_free);
    const auto* src = static_cast<const std::uint8_t*>(mem);
    const int bands = vips_image_get_bands(in);
    const std::size_t pixels = static_cast<std::size_t>(vips_image_get_width(in)) *
                               static_cast<std::size_t>(vips_image_get_height(in));
    if (bands < 1 || size < pixels * static_cast<std::size_t>(bands)) {
        throw ThumbnailFailure("Generate thumbnail fail... unexpected frame layout");
    }
    std::vector<std::uint8_t> out(pixels * 4);
    for (std::size_t i = 0; i < pixels; ++i) {
        const std::uint8_t* p = src + i * static_cast<std::size_t>(bands);
        std::uint8_t* q = out.data() + i * 4;
        if (bands < 3) {  // grey, grey + alpha
            q[0] = q[1] = q[2] = p[0];
            q[3] = bands == 2 ? p[1] : 255;
        } else {
            q[0] = p[0];
            q[1] = p[1];
            q[2] = p[2];
            q[3] = bands >= 4 ? p[3] : 255;
        }
    }
    return out;
}

// scaled: the frame was scaled (a GIF frame that was not keeps its own colours).
void encode(const Image& frame, Format format, const fs::path& file, bool scaled) {
    int rc = 0;
    switch (format) {
        case Format::Jpeg:
            rc = vips_jpegsave(frame.get(), file.c_str(), "Q", 75, "strip", TRUE, nullptr);
            break;
        case Format::Png:
            rc = vips_pngsave(frame.get(), file.c_str(), "strip", TRUE, nullptr);
            break;
        case Format::Gif: {
            const auto rgba = rgbaPixels(frame);
            const int w = vips_image_get_width(frame.get());
            const int h = vips_image_get_height(frame.get());
            try {
                const auto own = scaled ? std::nullopt : exactColours(rgba.data(), w, h);
                if (own) {
                    writeGif(file.string(), own->indices, w, h, own->palette, own->transparent);
                } else {
                    writePlan9Gif(file.string(), quantisePlan9(rgba.data(), w, h), w, h);
                }
            } catch (const std::runtime_error& e) {
                throw ThumbnailFailure(e.what());
            }
            break;
        }
    }
    if (rc != 0) decodeFailed();
}

}  // namespace

PixelSize thumbnailSize(PixelSize picture, PixelSize box) {
    PixelSize out = picture;
    if (out.width <= box.width && out.height <= box.height) return out;
    if (out.width > box.width) {
        out.height = std::max<std::int64_t>(1, out.height * box.width / out.width);
        out.width = box.width;
    }
    if (out.height > box.height) {
        out.width = std::max<std::int64_t>(1, out.width * box.height / out.height);
        out.height = box.height;
    }
    return out;
}

bool hasComputedThumbnail(const fs::path& picture) {
    const std::string ext = lowerAscii(fileExtension(picture.filename().string()));
    return ext == ".jpg" || ext == ".jpeg" || ext == ".png" || ext == ".gif";
}

void makeThumbnail(const fs::path& picture, const fs::path& thumbnail, PixelSize box) {
    const Format format = formatOf(picture);
    if (box.width <= 0 || box.height <= 0) {
        throw ThumbnailFailure("thumbnail box " + std::to_string(box.width) + "x" +
                               std::to_string(box.height) + " is not set");
    }
    const memory::DecodeSlot slot;
    const Image header = load(picture, format);
    const PixelSize size{vips_image_get_width(header.get()), vips_image_get_height(header.get())};
    if (size.width <= 0 || size.height <= 0 || size.width * size.height > kMaxThumbnailPixels) {
        throw ThumbnailFailure("picture of " + pixelsText(size) + " pixels is above the limit of " +
                               std::to_string(kMaxThumbnailPixels));
    }
    if (format == Format::Gif && !withinGifScreen(picture, size)) {
        throw ThumbnailFailure("Generate thumbnail fail... a frame lies outside the GIF's screen");
    }
    if (decodedWhole(header, format) && size.width * size.height > kMaxWholeFramePixels) {
        throw ThumbnailFailure("picture of " + pixelsText(size) +
                               " pixels, decoded whole, is above the limit of " +
                               std::to_string(kMaxWholeFramePixels));
    }
    const PixelSize target = thumbnailSize(size, box);
    const int shrink = format == Format::Jpeg ? jpegShrinkFor(size, target) : 1;
    const Image shrunk = shrink > 1 ? load(picture, format, shrink) : Image();
    const Image frame = scaled(shrunk ? shrunk : header, target);

    fs::path temporary;
    try {
        temporary = temporaryFileIn(thumbnail.parent_path());
    } catch (const StoreFailure& e) {
        throw ThumbnailFailure(e.what());
    }
    try {
        encode(frame, format, temporary, target != size);
        commitFile(temporary, thumbnail);
    } catch (const StoreFailure& e) {
        discardFile(temporary);
        throw ThumbnailFailure(e.what());
    } catch (...) {
        discardFile(temporary);
        throw;
    }
}

}  // namespace eq::views
