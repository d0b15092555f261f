// Uploaded pictures as the picture upload turns them into thumbnails: the stored file decoded
// by its extension's loader (libvips started as the service starts it, the pixel limit in
// force), scaled into the thumbnail box and written next to it, in a private temp folder.
//
// Input: one byte for the extension (.jpg, .png, .gif), one for the box, then the file.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_input.h"
#include "views/image_library.h"
#include "views/thumbnail.h"

namespace fs = std::filesystem;
using eq::views::PixelSize;

namespace {

fs::path scratch;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    eq::fuzz::quietLogs();
    eq::views::startImageLibrary(*argc > 0 ? (*argv)[0] : nullptr);
    scratch = eq::fuzz::scratchFolder("image");
    fs::create_directories(scratch / "thumbnail");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return -1;
    static const char* const kExtensions[] = {".jpg", ".png", ".gif", ".JPEG"};
    // The demo settings' box, a small one and one that scales only one side.
    static constexpr PixelSize kBoxes[] = {{200, 200}, {16, 9}, {1, 1}, {4000, 32}};
    const std::string name = std::string("picture") + kExtensions[data[0] % 4];
    const PixelSize box = kBoxes[data[1] % 4];

    const fs::path picture = scratch / name;
    {
        std::ofstream out(picture, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data + 2), static_cast<std::streamsize>(size - 2));
    }
    try {
        eq::views::makeThumbnail(picture, scratch / "thumbnail" / name, box);
    } catch (const eq::views::ThumbnailFailure&) {
    }
    return 0;
}
