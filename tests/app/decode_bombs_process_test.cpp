// Decompression bombs against the real eqserver: small pictures and workbooks that would unpack
// to hundreds of megabytes each, sent all at once. The process's peak memory stays bounded and
// falls back near its idle size afterwards. Memory is compared with the process's own idle size
// (with room for AddressSanitizer, whose quarantine keeps freed memory); no timing is asserted.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <vips/vips.h>

#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/process.h"
#include "sheets/workbook_files.h"
#include "support/test_db.h"
#include "support/wait.h"
#include "views/image_library.h"

#if defined(__SANITIZE_ADDRESS__)
#define EQ_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define EQ_TEST_ASAN 1
#endif
#endif

namespace eq::test {
namespace {

using nlohmann::json;

#ifdef EQ_TEST_ASAN
constexpr long kPeakRoomKb = 2000 * 1024;  // shadow memory, red zones, quarantine
constexpr long kAfterRoomKb = 600 * 1024;  // the quarantine keeps up to 256 MB of freed blocks
#else
constexpr long kPeakRoomKb = 600 * 1024;
constexpr long kAfterRoomKb = 100 * 1024;
#endif

// A GIF of 10000 × 10000 pixels of one colour: some 68 KB, 400 MB as a decoded canvas. `tag`
// goes into an unused palette entry so that each copy is its own stored file.
std::string gifBomb(int tag) {
    std::string out;
    const auto write = [](GifFileType* gif, const GifByteType* data, int size) {
        static_cast<std::string*>(gif->UserData)
            ->append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size));
        return size;
    };
    int error = 0;
    GifFileType* gif = EGifOpen(&out, write, &error);
    if (gif == nullptr) return {};
    std::vector<GifColorType> colours(256, GifColorType{0, 0, 0});
    colours[1] = GifColorType{static_cast<GifByteType>(tag), 1, 2};
    ColorMapObject* map = GifMakeMapObject(256, colours.data());
    constexpr int kSide = 10000;
    std::vector<GifPixelType> line(kSide, 0);
    bool ok = EGifPutScreenDesc(gif, kSide, kSide, 8, 0, map) == GIF_OK &&
              EGifPutImageDesc(gif, 0, 0, kSide, kSide, false, nullptr) == GIF_OK;
    for (int y = 0; ok && y < kSide; ++y) ok = EGifPutLine(gif, line.data(), kSide) == GIF_OK;
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    return ok ? out : std::string();
}

// A grey JPEG of side × side pixels; progressive ones are decoded whole (2 bytes of
// coefficients per pixel), baseline ones row by row.
std::string jpegOf(int side, bool progressive) {
    VipsImage* black = nullptr;
    if (vips_black(&black, side, side, nullptr) != 0) return {};
    void* buf = nullptr;
    std::size_t len = 0;
    const int rc =
        vips_jpegsave_buffer(black, &buf, &len, "interlace", progressive ? TRUE : FALSE, nullptr);
    g_object_unref(black);
    if (rc != 0) return {};
    std::string out(static_cast<const char*>(buf), len);
    g_free(buf);
    return out;
}

// The JPEG with a comment right after its start marker: the same picture, another file.
std::string tagged(const std::string& jpeg, int tag) {
    const std::string comment = {'\xff', '\xfe', '\0', '\x04', static_cast<char>(tag), 'x'};
    return jpeg.substr(0, 2) + comment + jpeg.substr(2);
}

// A workbook of some 100 KB whose sheet part unpacks to 90 MB (blanks between two rows).
std::string workbookBomb() {
    std::string sheet =
        R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)"
        R"(<row r="1"><c t="inlineStr"><is><t>code</t></is></c></row>)";
    sheet.append(90u << 20, ' ');
    sheet += R"(<row r="2"><c t="inlineStr"><is><t>B1</t></is></c></row></sheetData></worksheet>)";
    return sheets::testing::makeZip(sheets::testing::minimalParts(sheet));
}

class DecodeBombs : public ::testing::Test {
protected:
    void SetUp() override {
        views::startImageLibrary("test_app");
        port_ = freePort();
        folder_.writeForDatabase(db_, port_, "NoAuth = 1\n",
                                 "ImageSavePath = uploads/images/\nImageMaxSize = 20\n"
                                 "ThumbnailSavePath = uploads/thumbnail/\n"
                                 "ThumbnailMaxWidth = 200\nThumbnailMaxHeight = 200\n");
        ASSERT_TRUE(startService(child_, folder_, port_));
    }
    void TearDown() override { stopService(child_); }

    httplib::Client client() const {
        httplib::Client c("127.0.0.1", port_);
        c.set_read_timeout(600, 0);
        return c;
    }
    json picture(const std::string& name, const std::string& bytes) const {
        httplib::MultipartFormDataItems items{{"file", bytes, name, "image/octet-stream"}};
        auto res =
            client().Post("/data/uploaderimage", httplib::Headers{{"optname", "bombs"}}, items);
        if (!res || res->status != 200) return nullptr;
        return json::parse(res->body);
    }
    json workbook(const std::string& bytes) const {
        httplib::MultipartFormDataItems items{{"file", bytes, "bomb.xlsx", ""},
                                              {"name", "decodeBombsImport", "", ""},
                                              {"sheetname", "S", "", ""},
                                              {"importParams", "code", "", ""}};
        auto res = client().Post("/data/ImportExcel", items);
        if (!res || res->status != 200) return nullptr;
        return json::parse(res->body);
    }
    std::string thumbnailOf(const json& answer) const {
        std::ifstream in(folder_.path() / "uploads/thumbnail/bombs" /
                             answer.value("filename", std::string("none")),
                         std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    TestDatabase db_{"t_app_decode_bombs"};
    ServiceFolder folder_;
    int port_ = 0;
    std::unique_ptr<Child> child_;
};

TEST_F(DecodeBombs, PeakMemoryStaysBoundedAndIsHandedBack) {
    const std::string gif = gifBomb(0);
    const std::string progressive = jpegOf(10000, true);
    const std::string baseline = jpegOf(10000, false);
    ASSERT_FALSE(gif.empty());
    ASSERT_LT(gif.size(), 100u << 10);
    ASSERT_FALSE(progressive.empty());
    ASSERT_FALSE(baseline.empty());
    const std::string xlsx = workbookBomb();
    ASSERT_LT(xlsx.size(), 200u << 10);

    // Idle: after one ordinary picture and one ordinary import, so that what starts on first
    // use (image library threads, pool connections) is in.
    const std::string small = jpegOf(400, false);
    ASSERT_EQ(picture("small.jpg", small)["size"], small.size());
    ASSERT_EQ(workbook(sheets::testing::simpleWorkbook("S", {{"code"}, {"B"}}))["msg"], "ok");
    const pid_t pid = child_->pid();
    const long idle = statusKb(pid, "VmRSS");
    ASSERT_GT(idle, 0);
    std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";  // peak := now

    struct Sent final {
        std::string what, name, bytes;
        std::future<json> answer;
    };
    std::vector<Sent> sent;
    // A few of each at once (the figures in the README come from 16 GIFs, 8 JPEGs and 8
    // workbooks).
    for (int i = 0; i < 8; ++i) {
        std::string bytes = gif;
        bytes[13 + 3] = static_cast<char>(i + 1);  // palette entry 1: its own file
        sent.push_back({"gif", "bomb.gif", std::move(bytes), {}});
    }
    for (int i = 0; i < 2; ++i) {
        sent.push_back({"progressive jpeg", "bomb.jpg", tagged(progressive, i), {}});
        sent.push_back({"baseline jpeg", "big.jpg", tagged(baseline, i), {}});
    }
    for (int i = 0; i < 4; ++i) sent.push_back({"xlsx", "", xlsx, {}});
    for (auto& s : sent) {
        s.answer = std::async(std::launch::async, [this, &s] {
            return s.name.empty() ? workbook(s.bytes) : picture(s.name, s.bytes);
        });
    }
    for (auto& s : sent) {
        SCOPED_TRACE(s.what);
        json a = s.answer.get();
        ASSERT_TRUE(a.is_object()) << a.dump();
        if (s.name.empty()) {
            EXPECT_EQ(a["msg"], "ok") << a.dump();
            EXPECT_EQ(a["data"]["err_count"], 1) << a.dump();  // no such named SQL
            continue;
        }
        EXPECT_EQ(a["size"], s.bytes.size()) << a.dump();
        const std::string thumb = thumbnailOf(a);
        if (s.what == "baseline jpeg") {  // scaled from a shrunk decode
            VipsImage* t = vips_image_new_from_buffer(thumb.data(), thumb.size(), "", nullptr);
            ASSERT_NE(t, nullptr);
            EXPECT_EQ(vips_image_get_width(t), 200);
            EXPECT_EQ(vips_image_get_height(t), 200);
            g_object_unref(t);
        } else {  // refused before decoding: the byte copy
            EXPECT_EQ(thumb, s.bytes);
        }
    }

    const long peak = statusKb(pid, "VmHWM");
    EXPECT_LT(peak - idle, kPeakRoomKb) << "idle " << idle << " kB, peak " << peak << " kB";
    long after = 0;
    const bool handedBack = waitUntil([&] {
        after = statusKb(pid, "VmRSS");
        return after - idle < kAfterRoomKb;
    });
    EXPECT_TRUE(handedBack) << "idle " << idle << " kB, after " << after << " kB";
    std::printf("decode bombs: idle %ld kB, peak %ld kB, after %ld kB\n", idle, peak, after);
}

}  // namespace
}  // namespace eq::test
