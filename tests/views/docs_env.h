#pragma once
// The document and picture routes served on 127.0.0.1 by a real HTTP server over a private
// test database, with a fresh base folder per test. The /authdata group carries a stand-in of
// the token guard that stores the user "tester" (the guard itself is tested with the routes).
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "config/settings.h"
#include "support/endpoints.h"

namespace eq::views::docs_testing {

// One server per suite; per test an empty base folder with the four settings below it:
// documents "uploads/file/", pictures "uploads/images/", thumbnails "uploads/thumbnail/",
// box 200 × 200, FileMaxSize 1000 bytes, ImageMaxSize 2 MiB, FileAllowType empty.
class DocsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    // Replaces the settings of this test (after changing `settings_`).
    void applySettings();

    static httplib::Client client() { return server_->client(); }
    // The settings above for the base folder `base` (ends in "/").
    static config::Settings settingsFor(const std::string& base);
    static test::TestDatabase& db() { return server_->db(); }

    std::filesystem::path base_;
    std::filesystem::path docs() const { return base_ / "uploads/file"; }
    std::filesystem::path pics() const { return base_ / "uploads/images"; }
    std::filesystem::path thumbs() const { return base_ / "uploads/thumbnail"; }

    static inline std::unique_ptr<eq::test::Endpoints> server_;
};

// MD5 digest in lower-case hex, worked out apart from the service (OpenSSL), for generated
// pictures whose bytes depend on the image library's version; fixed contents use literal
// digests instead.
std::string md5Of(const std::string& bytes);
// The stored extension of an upload's file name, worked out apart from the service: the text
// from the last dot of the base name, in lower case ("" when there is none).
std::string lowerExtensionOf(const std::string& filename);

// Whole file content ("" when missing).
std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& content);
// Every regular file below `folder`, as relative paths, sorted.
std::vector<std::string> filesBelow(const std::filesystem::path& folder);

// Pictures made in the test: PNG, JPEG (written by libvips) and GIF (written by giflib) of the
// given size with a colour gradient.
std::string pngOf(int width, int height);
std::string jpegOf(int width, int height);
std::string gifOf(int width, int height);
// The decoded pixels of an encoded picture (libvips; empty when it does not decode).
std::string pixelsOf(const std::string& bytes);
// Width and height of an encoded picture (libvips); {0, 0} when it does not decode.
std::pair<int, int> pictureSize(const std::string& bytes);

}  // namespace eq::views::docs_testing
