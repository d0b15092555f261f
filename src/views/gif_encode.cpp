#include "views/gif_encode.h"

#include <gif_lib.h>

#include <memory>
#include <stdexcept>

#include "views/gif_quantise.h"

namespace eq::views {

namespace {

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
    if (width <= 0 || height <= 0 ||
        indices.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
        throw std::runtime_error("gif: bad frame size");
    }
    GifColorType colours[256];
    for (std::size_t i = 0; i < 256; ++i) {
        const Rgb& c = plan9Palette()[i];
        colours[i] = {c[0], c[1], c[2]};
    }
    const std::unique_ptr<ColorMapObject, MapFree> map(GifMakeMapObject(256, colours));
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
        if (EGifPutScreenDesc(gif, width, height, 8, 0, map.get()) != GIF_OK) {
            fail("screen", gif->Error);
        }
        if (EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr) != GIF_OK) {
            fail("image", gif->Error);
        }
        for (int y = 0; y < height; ++y) {
            auto* row = const_cast<GifPixelType*>(
                indices.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width));
            if (EGifPutLine(gif, row, width) != GIF_OK) fail("line", gif->Error);
        }
    } catch (...) {
        close();
        throw;
    }
    if (const int closeError = close(); closeError != 0) fail("close", closeError);
}

}  // namespace eq::views
