/*
 * Writes palette indices to disk as a GIF with a single frame through giflib. The size checks and
 * the colour table come first, so bad input throws before a file is opened. After that the format
 * fixes the order: screen with the colour table, optional transparency block, image descriptor,
 * then the rows. When a write fails, the file is closed before the exception leaves.
 */
#include "views/gif_encode.h"

#include <gif_lib.h>

#include <memory>
#include <stdexcept>

#include "views/gif_quantise.h"

namespace eq::views {

namespace {

// GifErrorString returns null for a code it does not know, hence the fallback text.
[[noreturn]] void fail(const char* step, int error) {
    const char* text = GifErrorString(error);
    throw std::runtime_error(std::string("gif ") + step + ": " +
                             (text != nullptr ? text : "unknown error"));
}

struct MapFree final {
    void operator()(ColorMapObject* map) const { GifFreeMapObject(map); }
};

}  // namespace

void writePlan9Gif(const std::string& path, const std::vector<std::uint8_t>& indices, int width,
                   int height) {
    const auto& plan9 = plan9Palette();
    writeGif(path, indices, width, height, std::vector<Rgb>(plan9.begin(), plan9.end()));
}

void writeGif(const std::string& path, const std::vector<std::uint8_t>& indices, int width,
              int height, const std::vector<Rgb>& palette, int transparent) {
    if (width <= 0 || height <= 0 ||
        indices.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
        throw std::runtime_error("gif: bad frame size");
    }
    if (palette.empty() || palette.size() > 256) throw std::runtime_error("gif: bad palette");
    // The colour table of a GIF has a power-of-two size; the entries beyond the palette are
    // never used.
    int bits = 1;
    while ((std::size_t{1} << bits) < palette.size()) ++bits;
    // Five colours give bits = 3 and a table of 8 whose last three entries stay black; a single
    // colour still gets a table of 2. GifMakeMapObject refuses a count that is not a power of two.
    std::vector<GifColorType> colours(std::size_t{1} << bits, GifColorType{0, 0, 0});
    for (std::size_t i = 0; i < palette.size(); ++i) {
        colours[i] = {palette[i][0], palette[i][1], palette[i][2]};
    }
    const std::unique_ptr<ColorMapObject, MapFree> map(
        GifMakeMapObject(static_cast<int>(colours.size()), colours.data()));
    if (!map) throw std::runtime_error("gif: out of memory");

    int error = 0;
    GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
    if (gif == nullptr) fail("open", error);
    // Closes the file on every way out; the first failure is the one reported.
    auto close = [&gif]() {
        int closeError = 0;
        const int rc = EGifCloseFile(gif, &closeError);
        gif = nullptr;
        return rc == GIF_OK ? 0 : closeError;
    };
    try {
        if (EGifPutScreenDesc(gif, width, height, bits, 0, map.get()) != GIF_OK) {
            fail("screen", gif->Error);
        }
        // The control block applies to the image that follows it, so it has to be written before
        // the image descriptor.
        if (transparent >= 0) {
            EGifSetGifVersion(gif, true);
            GraphicsControlBlock gcb{};
            gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
            gcb.DelayTime = 0;
            gcb.TransparentColor = transparent;
            GifByteType extension[4];
            const std::size_t length = EGifGCBToExtension(&gcb, extension);
            if (EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length),
                                 extension) != GIF_OK) {
                fail("control", gif->Error);
            }
        }
        // Without a colour map of its own the frame uses the screen's; it is not interlaced, so
        // the rows are sent from top to bottom.
        if (EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr) != GIF_OK) {
            fail("image", gif->Error);
        }
        for (int y = 0; y < height; ++y) {
            auto* row = const_cast<GifPixelType*>(
                indices.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width));
            if (EGifPutLine(gif, row, width) != GIF_OK) fail("line", gif->Error);
        }
    } catch (...) {
        // fail() has already read gif->Error by now; closing releases gif, so the error must be
        // picked up first.
        close();
        throw;
    }
    // Closing still writes the end of the file, so success is known only once it returns.
    if (const int closeError = close(); closeError != 0) fail("close", closeError);
}

}  // namespace eq::views
