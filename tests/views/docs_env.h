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

#include "http/server.h"
#include "support/test_db.h"

namespace eq::views::docs_testing {

class DocsServer final {
public:
    explicit DocsServer(const std::string& dbName);
    ~DocsServer();
    test::TestDatabase& db() { return *db_; }
    httplib::Client client() const;

private:
    std::unique_ptr<test::TestDatabase> db_;
    std::unique_ptr<http::Server> server_;
    int port_ = 0;
};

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
    static test::TestDatabase& db() { return server_->db(); }

    std::filesystem::path base_;
    std::filesystem::path docs() const { return base_ / "uploads/file"; }
    std::filesystem::path pics() const { return base_ / "uploads/images"; }
    std::filesystem::path thumbs() const { return base_ / "uploads/thumbnail"; }

    static DocsServer* server_;
};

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
