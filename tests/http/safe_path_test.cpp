// Paths from outside values stay inside their folder: cleaning, links that lead out, new files.
#include "http/safe_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;
using eq::http::cleanRelative;
using eq::http::existingFileInside;
using eq::http::newPathInside;

// Builds a small real folder tree for each test, because following links can only be checked on
// disk: "uploads" is the permitted folder, "conf" lies beside it, and links inside "uploads" lead
// both out and back in. cleanRelative is tested on text alone, while existingFileInside and
// newPathInside run against the tree. All three signal a refusal with nullopt.
class SafePathTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ =
            fs::temp_directory_path() /
            ("eq_safe_path_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an aborted run may have left; create_symlink throws if the link already
        // exists.
        fs::remove_all(root_);
        fs::create_directories(root_ / "uploads/sub");
        fs::create_directories(root_ / "conf");
        write(root_ / "uploads/a.txt");
        write(root_ / "uploads/sub/b.txt");
        write(root_ / "conf/app.ini");
        // The first two links lead out of uploads, one to a file and one to a folder; the third
        // stays inside and must keep working.
        fs::create_symlink(root_ / "conf/app.ini", root_ / "uploads/secret.txt");
        fs::create_symlink(root_ / "conf", root_ / "uploads/confdir");
        fs::create_symlink(root_ / "uploads/a.txt", root_ / "uploads/sub/inner-link.txt");
    }
    // remove_all deletes links themselves and does not follow them.
    void TearDown() override { fs::remove_all(root_); }
    static void write(const fs::path& p) { std::ofstream(p) << "x"; }
    std::string uploads() const { return (root_ / "uploads").string(); }

    fs::path root_;
};

TEST(CleanRelative, CaseTable) {
    // Empty and "." segments are dropped, but ".." is refused even where the result would stay
    // inside, as in "sub/../a.txt". Only a segment of exactly two dots counts, so "..." and "..a"
    // are ordinary names.
    const struct {
        const char* in;
        std::optional<std::string> out;
    } cases[] = {
        {"a.txt", "a.txt"},
        {"/a.txt", "a.txt"},
        {"sub//./b.txt", "sub/b.txt"},
        {"sub/b.txt/", "sub/b.txt"},
        {"", std::nullopt},
        {"/", std::nullopt},
        {".", std::nullopt},
        {"..", std::nullopt},
        {"sub/../a.txt", std::nullopt},
        {"..\\a.txt", std::nullopt},
        {"a\\b", std::nullopt},
        {"...", "..."},
        {"..a", "..a"},
    };
    for (const auto& c : cases) EXPECT_EQ(cleanRelative(c.in), c.out) << c.in;
    // The explicit length keeps the zero byte in the string; without it the text would end after
    // "a".
    EXPECT_EQ(cleanRelative(std::string("a\0b", 3)), std::nullopt);
}

TEST_F(SafePathTest, ExistingFilesOnlyInsideTheFolder) {
    // The result is the canonical path, so the expected value is made canonical too, in case the
    // temporary folder is itself reached through a link.
    EXPECT_EQ(existingFileInside(uploads(), "a.txt"), fs::canonical(root_ / "uploads/a.txt"));
    EXPECT_EQ(existingFileInside(uploads(), "sub/b.txt"),
              fs::canonical(root_ / "uploads/sub/b.txt"));
    // A link that stays inside is followed.
    EXPECT_EQ(existingFileInside(uploads(), "sub/inner-link.txt"),
              fs::canonical(root_ / "uploads/a.txt"));
    // Links that lead out, folders, missing files and unsafe names are refused.
    for (const char* rel :
         {"secret.txt", "confdir/app.ini", "sub", "missing.txt", "../conf/app.ini"}) {
        EXPECT_EQ(existingFileInside(uploads(), rel), std::nullopt) << rel;
    }
    // The folder itself may be reached through a link.
    fs::create_symlink(root_ / "uploads", root_ / "linked");
    EXPECT_EQ(existingFileInside((root_ / "linked").string(), "a.txt"),
              fs::canonical(root_ / "uploads/a.txt"));
}

TEST_F(SafePathTest, NewPathsInsideTheFolder) {
    // Only the folder is made canonical here, since fs::canonical throws for a path that does not
    // exist yet.
    EXPECT_EQ(newPathInside(uploads(), "new/c.txt"),
              fs::canonical(root_ / "uploads") / "new/c.txt");
    // A folder that does not exist is accepted and its path comes back as given.
    EXPECT_EQ(newPathInside((root_ / "missing").string(), "c.txt"), root_ / "missing/c.txt");
    // "confdir/c.txt" does not exist, but its parent is a link out of the folder; writing to
    // "secret.txt" would follow the link into conf/app.ini.
    for (const char* rel : {"", "..", "../c.txt", "confdir/c.txt", "secret.txt"}) {
        EXPECT_EQ(newPathInside(uploads(), rel), std::nullopt) << rel;
    }
}

}  // namespace
