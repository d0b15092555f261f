/*
 * Runs one HTTP server and database per test suite and gives each test its own folder on disk.
 * `SetUp` creates the folder, points the running server at it through `applySettings` and empties
 * the tables, so tests share the server but neither files nor rows. The free functions make
 * pictures and read back what the service stored or sent. Those that use libvips need the image
 * library that `SetUpTestSuite` starts.
 */
#include "docs_env.h"

#include <openssl/evp.h>
#include <unistd.h>
#include <vips/vips.h>

#include <cctype>
#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "views/gif_encode.h"
#include "views/gif_quantise.h"
#include "views/image_library.h"

namespace eq::views::docs_testing {

namespace fs = std::filesystem;

void DocsTest::SetUpTestSuite() {
    startImageLibrary("test_views");
    // The table's upload limits follow the settings it is built with, as in the service: built
    // for the largest document a test allows (10 MiB), so each test's own limit is the handler's.
    config::Settings s = settingsFor("");
    s.app.FileMaxSize = 10485760;
    server_ = std::make_unique<eq::test::Endpoints>(
        eq::test::EndpointSetup{.database = "t_views_docs",
                                .fixtures = {"db/fixtures/views_docs.sql"},
                                .settings = s,
                                .listen = true});
}

void DocsTest::TearDownTestSuite() {
    // The pointer is static and would otherwise keep the server until the program ends.
    server_.reset();
}

void DocsTest::SetUp() {
    // The process id keeps test programs running at the same time apart, and the test name
    // separates the tests of one program. A folder left by an earlier run with the same id is
    // removed first.
    base_ = fs::temp_directory_path() /
            ("eq-views-docs-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(base_);
    fs::create_directories(base_);
    // Needs `base_`, which the settings are built from, so it follows the creation of the folder.
    applySettings();
    db().exec("DELETE FROM eq_doc; DELETE FROM eq_pic");
}

void DocsTest::TearDown() {
    fs::remove_all(base_);
}

void DocsTest::applySettings() {
    server_->setSettings(settingsFor(base_.string() + "/"));
}

// The three save paths must agree with `docs()`, `pics()` and `thumbs()`; otherwise tests would
// look in folders the service does not use.
config::Settings DocsTest::settingsFor(const std::string& base) {
    config::Settings s;
    s.CurrentPath = base;
    s.app.JwtSecret = "views-docs-test-secret";
    s.app.FileSavePath = "uploads/file/";
    s.app.FileMaxSize = 1000;
    s.app.ImageSavePath = "uploads/images/";
    s.app.ImageMaxSize = 2 * 1048576;
    s.app.ThumbnailSavePath = "uploads/thumbnail/";
    s.app.ThumbnailMaxWidth = 200;
    s.app.ThumbnailMaxHeight = 200;
    s.server.NoAuth = 1;
    return s;
}

std::string md5Of(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_md5(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < size; ++i) {
        // High half first, so the byte 0x0f becomes "0f" and the 16 bytes of an MD5 always give 32
        // characters.
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

std::string lowerExtensionOf(const std::string& filename) {
    std::string ext = fs::path(filename).extension().string();
    // `tolower` is undefined for negative values, which a plain char of a UTF-8 name can be, hence
    // the cast to unsigned char.
    for (char& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return ext;
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    // The temporary stream closes at the end of the statement, so the content is written out
    // before a following request reads the file.
    std::ofstream(path, std::ios::binary) << content;
}

std::vector<std::string> filesBelow(const fs::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    // A folder that was never created counts as empty; the iterator below would throw for it.
    if (!fs::exists(folder, ec)) return out;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        if (e.is_regular_file()) out.push_back(fs::relative(e.path(), folder).string());
    }
    // Directory iteration has no fixed order, so sorting lets tests compare with a literal list.
    std::sort(out.begin(), out.end());
    return out;
}

namespace {

// libvips images are reference counted; this gives back the one reference that the holder owns.
struct Unref final {
    void operator()(VipsImage* image) const { g_object_unref(image); }
};
using Image = std::unique_ptr<VipsImage, Unref>;

// A three-band gradient of width × height.
Image gradient(int width, int height) {
    VipsImage* x = nullptr;
    // Makes a two-band image in which each pixel holds its own x and y. The bands are then joined
    // as x, y, x to give three.
    if (vips_xyz(&x, width, height, nullptr) != 0) throw std::runtime_error(vips_error_buffer());
    const Image xy(x);
    VipsImage* grey = nullptr;
    VipsImage* bands[2];
    vips_extract_band(xy.get(), &bands[0], 0, nullptr);
    vips_extract_band(xy.get(), &bands[1], 1, nullptr);
    const Image bx(bands[0]), by(bands[1]);
    VipsImage* parts[3] = {bx.get(), by.get(), bx.get()};
    VipsImage* joined = nullptr;
    if (vips_bandjoin(parts, &joined, 3, nullptr) != 0)
        throw std::runtime_error(vips_error_buffer());
    const Image j(joined);
    // Casting clips at 255, so a picture wider than 256 pixels stays at 255 in its x bands from
    // there on.
    if (vips_cast_uchar(j.get(), &grey, nullptr) != 0)
        throw std::runtime_error(vips_error_buffer());
    return Image(grey);
}

// Takes over a buffer allocated by libvips: the bytes are copied into the string and the buffer is
// freed, so the caller must not use it again.
std::string bufferOf(void* buf, std::size_t len) {
    std::string out(static_cast<const char*>(buf), len);
    g_free(buf);
    return out;
}

}  // namespace

std::string pngOf(int width, int height) {
    const Image img = gradient(width, height);
    void* buf = nullptr;
    std::size_t len = 0;
    if (vips_pngsave_buffer(img.get(), &buf, &len, nullptr) != 0) {
        throw std::runtime_error(vips_error_buffer());
    }
    return bufferOf(buf, len);
}

std::string jpegOf(int width, int height) {
    const Image img = gradient(width, height);
    void* buf = nullptr;
    std::size_t len = 0;
    if (vips_jpegsave_buffer(img.get(), &buf, &len, nullptr) != 0) {
        throw std::runtime_error(vips_error_buffer());
    }
    return bufferOf(buf, len);
}

std::string gifOf(int width, int height) {
    std::vector<std::uint8_t> indices(static_cast<std::size_t>(width) * height);
    for (std::size_t i = 0; i < indices.size(); ++i)
        indices[i] = static_cast<std::uint8_t>(i % 256);
    // The writer takes a path, so the picture goes through a temporary file that is read back and
    // removed.
    const fs::path tmp = fs::temp_directory_path() / ("eq-views-gif-" + std::to_string(::getpid()));
    writePlan9Gif(tmp.string(), indices, width, height);
    std::string out = readFile(tmp);
    fs::remove(tmp);
    return out;
}

std::string pixelsOf(const std::string& bytes) {
    VipsImage* img = vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr);
    if (img == nullptr) {
        // libvips collects its messages in one buffer for the process; clearing it keeps this
        // expected failure out of a later exception's text.
        vips_error_clear();
        return {};
    }
    const Image hold(img);
    std::size_t len = 0;
    // Opening may read no more than the header, so damaged pixel data can first show up here; that
    // also gives an empty result.
    void* mem = vips_image_write_to_memory(img, &len);
    if (mem == nullptr) {
        vips_error_clear();
        return {};
    }
    return bufferOf(mem, len);
}

// The size is available once the picture is opened, without writing out its pixels as `pixelsOf`
// does.
std::pair<int, int> pictureSize(const std::string& bytes) {
    VipsImage* img = vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr);
    if (img == nullptr) {
        vips_error_clear();
        return {0, 0};
    }
    const Image hold(img);
    return {vips_image_get_width(img), vips_image_get_height(img)};
}

}  // namespace eq::views::docs_testing
