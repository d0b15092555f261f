// Thumbnails: the box rule, the scaled pictures in their own format, and the byte copies where
// no thumbnail can be computed.
#include <gtest/gtest.h>
#include <vips/vips.h>

#include "docs_env.h"
#include "json/json.h"
#include "views/thumbnail.h"

namespace eq::views::docs_testing {
namespace {

// Checks how thumbnails are sized and written, by calling thumbnailSize and makeThumbnail directly
// and by uploading pictures over HTTP and reading the thumbnail from disk. In the upload tests,
// upload returns the stored name, which thumbnailOf needs to find the result. The two levels treat
// failure differently: makeThumbnail throws ThumbnailFailure with the cause, while an upload still
// succeeds and stores a byte copy of the picture as its thumbnail.
TEST(ThumbnailSize, BoxRule) {
    struct Case {
        PixelSize picture, expected;
    };
    const PixelSize box{200, 200};
    // The side that exceeds the box more is set to the box and the other is scaled and rounded
    // down: 201x200 gives 200 * 200 / 201 = 199.004, so 199. 1x1000 would come out 0.2 pixels wide
    // and 5000x10 would be 0.4 high; both are raised to 1. Smaller pictures are not enlarged.
    const std::vector<Case> cases = {
        {{600, 200}, {200, 66}},  // integer division: 66.67 gives 66
        {{4000, 3000}, {200, 150}}, {{200, 600}, {66, 200}},
        {{100, 50}, {100, 50}},  // fits: kept
        {{200, 200}, {200, 200}},   {{201, 200}, {200, 199}},
        {{1, 1000}, {1, 200}},  // at least one pixel
        {{1000, 1}, {200, 1}},      {{5000, 10}, {200, 1}},
        {{3000, 4000}, {150, 200}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(thumbnailSize(c.picture, box), c.expected)
            << c.picture.width << "x" << c.picture.height;
    }
    // A box that is not square, where the height is the limit: 400 * 50 / 300 = 66.67 gives 66.
    EXPECT_EQ(thumbnailSize({400, 300}, {100, 50}), (PixelSize{66, 50}));
}

class ThumbnailUploadTest : public DocsTest {
protected:
    // Uploads a picture into the sub-folder "eq"; returns the stored name.
    std::string upload(const std::string& filename, const std::string& content) {
        httplib::Headers headers{{"optname", "eq"}};
        httplib::MultipartFormDataItems items{{"file", content, filename, "image/png"}};
        auto res = client().Post("/authdata/uploaderimage", headers, items);
        EXPECT_TRUE(res);
        if (!res) return {};
        EXPECT_EQ(res->status, 200) << res->body;
        // The stored name depends on the content, not on the client's name: the MD5 of the bytes
        // plus the extension in lower case, so tall.PNG ends in .png. Equal bytes with an equal
        // extension share one name.
        const std::string stored = md5Of(content) + lowerExtensionOf(filename);
        EXPECT_EQ(json::Json::parse(res->body)["filename"], stored) << res->body;
        return stored;
    }
    std::string thumbnailOf(const std::string& stored) {
        return readFile(thumbs() / "eq" / stored);
    }
};

TEST_F(ThumbnailUploadTest, ScaledInTheirOwnFormat) {
    struct Case {
        const char* name;
        std::string content;
        std::pair<int, int> size;
        std::string magic;  // first bytes of the thumbnail
    };
    // Sizes follow a box of 200x200: 300x100 gives 100 * 200 / 300 = 66 high. upload labels each
    // file image/png, so a JPEG or GIF thumbnail shows that the format is not taken from that
    // label.
    const std::vector<Case> cases = {
        {"wide.png", pngOf(600, 200), {200, 66}, "\x89PNG"},
        {"tall.PNG", pngOf(200, 600), {66, 200}, "\x89PNG"},
        {"fits.png", pngOf(100, 50), {100, 50}, "\x89PNG"},
        {"edge.png", pngOf(1, 1000), {1, 200}, "\x89PNG"},
        {"photo.jpg", jpegOf(4000, 3000), {200, 150}, "\xff\xd8\xff"},
        {"photo.JPEG", jpegOf(300, 300), {200, 200}, "\xff\xd8\xff"},
        {"anim.gif", gifOf(300, 100), {200, 66}, "GIF8"},
        {"small.gif", gifOf(20, 10), {20, 10}, "GIF8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string stored = upload(c.name, c.content);
        const std::string thumb = thumbnailOf(stored);
        EXPECT_EQ(pictureSize(thumb), c.size);
        EXPECT_EQ(thumb.substr(0, c.magic.size()), c.magic);
        // Scaling must leave the stored original byte for byte as it was sent.
        EXPECT_EQ(readFile(pics() / "eq" / stored), c.content);
    }
}

TEST_F(ThumbnailUploadTest, GifThatFitsKeepsItsOwnColours) {
    const std::string gif = gifOf(40, 30);
    const std::string thumb = thumbnailOf(upload("fits.gif", gif));
    EXPECT_EQ(thumb.substr(0, 4), "GIF8");
    EXPECT_EQ(pictureSize(thumb), (std::pair{40, 30}));
    // Guards the next comparison: two empty results would be equal without a single pixel having
    // been compared.
    EXPECT_FALSE(pixelsOf(gif).empty());
    EXPECT_EQ(pixelsOf(thumb), pixelsOf(gif));
}

constexpr const char* kOffscreenGif =
    "4749463839611800120084000047704c1212120d0d0d0606061515150c0c0c050505140b0b14040b140404"
    "1313130e0e0effffffff00001616160f0f0f0808080104011717171010100909090202021111110a0a0a03"
    "030300000000000000000000000000000000000000000021ff0b4e45545343c9afbacd2e30030100000021"
    "f90405000000002c003b00000000001812057660135558620c0c445d48212ccf6405ca413892489aa8caba"
    "3019cd86d3954ea955eb1593d56eb9d1b1a704368750232ff9630a9f45e9d6b70c3a89d11d926cfda2b5eb"
    "aaf79c15c7bb666c584dc55fc169535c657f6f767d846e757c836d747b826c737a816372798070888e949a"
    "8d9399879f986821003b";

// Turns each pair of hex digits into one byte, so "47" becomes 0x47. The loop condition drops a
// lone last digit and copes with empty input; a pair such as "zz" makes std::stoi throw.
std::string bytesOfHex(std::string_view hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    }
    return out;
}

TEST_F(ThumbnailUploadTest, ByteCopiesWhereNoThumbnailCanBeMade) {
    struct Case {
        const char* name;
        std::string content;
    };
    // The icon needs its explicit length of 4, as a plain literal would end at the first zero byte
    // and give an empty string. cut.png keeps its header, since signature and IHDR take 33 of the
    // 60 bytes, but loses picture data.
    const std::vector<Case> cases = {
        {"drawing.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"><script>x</script></svg>"},
        {"icon.ico", std::string("\0\0\1\0", 4)},
        {"notes.jpg", "this is text, not a JPEG"},
        {"cut.png", pngOf(50, 50).substr(0, 60)},
        // An empty GIF used to stop the process inside the image library.
        {"empty.gif", ""},
        {"empty.jpg", ""},
        // A 24 × 18 GIF whose frame claims column 15104: 90 million pixels to decode.
        {"offscreen.gif", bytesOfHex(kOffscreenGif)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string stored = upload(c.name, c.content);
        EXPECT_EQ(thumbnailOf(stored), c.content);
    }
}

// A 1-bit PNG of 20000 × 20000 is some 50 KB on disk and 400 million pixels decoded.
std::string bombPng() {
    VipsImage* black = nullptr;
    EXPECT_EQ(vips_black(&black, 20000, 20000, nullptr), 0);
    void* buf = nullptr;
    std::size_t len = 0;
    // At one bit per pixel the picture takes 20000 * 20000 / 8 = 50 million bytes before
    // compression, and the highest compression level shrinks the uniform black further.
    EXPECT_EQ(vips_pngsave_buffer(black, &buf, &len, "bitdepth", 1, "compression", 9, nullptr), 0);
    // The image reference and the saved buffer both belong to this function. The buffer has to be
    // copied into the string before g_free releases it.
    g_object_unref(black);
    std::string out(static_cast<const char*>(buf), len);
    g_free(buf);
    return out;
}

TEST_F(ThumbnailUploadTest, PicturesAboveThePixelLimitAreNotDecoded) {
    const std::string bomb = bombPng();
    // Shows that the file itself is below 2 MiB, so the byte copy that follows is due to the pixel
    // count and not to the size on disk.
    ASSERT_LT(bomb.size(), 2u * 1048576);
    const std::string stored = upload("bomb.png", bomb);
    EXPECT_EQ(thumbnailOf(stored), bomb);

    // The refusal comes from the header, before any decoding.
    const auto picture = pics() / "eq" / stored;
    // 20000 * 20000 is 400 million pixels, four times the limit. If makeThumbnail returned
    // normally no handler would run, so ADD_FAILURE has to fail the test.
    try {
        makeThumbnail(picture, base_ / "t.png", {200, 200});
        ADD_FAILURE() << "no failure";
    } catch (const ThumbnailFailure& e) {
        // The conversion to std::string makes EXPECT_EQ compare text; two char pointers would be
        // compared by address.
        EXPECT_EQ(std::string(e.what()),
                  "picture of 20000x20000 pixels is above the limit of 100000000");
    }
}

TEST_F(ThumbnailUploadTest, FailuresNameTheirCause) {
    writeFile(base_ / "x.svg", "<svg/>");
    writeFile(base_ / "x.jpg", "text");
    // x.svg is refused for its type, while x.jpg has a supported extension and fails on its
    // content. Only the start of the message is compared, so any detail after it may vary.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"x.svg", "Unsupport file type .svg"},
        {"x.jpg", "Generate thumbnail fail..."},
    };
    for (const auto& [name, prefix] : cases) {
        try {
            makeThumbnail(base_ / name, base_ / ("t-" + name), {200, 200});
            ADD_FAILURE() << name;
        } catch (const ThumbnailFailure& e) {
            EXPECT_EQ(std::string(e.what()).substr(0, prefix.size()), prefix) << e.what();
        }
    }
}

}  // namespace
}  // namespace eq::views::docs_testing
