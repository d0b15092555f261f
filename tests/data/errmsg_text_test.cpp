// The text rules of the error catalogue (the lookup and registration are tested with the database).
#include <gtest/gtest.h>

#include "data/errmsg.h"

namespace eq::data {
namespace {

TEST(ErrMsgText, PassesChineseAndEmptyUnchanged) {
    EXPECT_TRUE(errPassesUnchanged(""));
    EXPECT_TRUE(errPassesUnchanged("电表不存在"));
    EXPECT_TRUE(errPassesUnchanged("一"));
    EXPECT_TRUE(errPassesUnchanged("龥x"));
    EXPECT_FALSE(errPassesUnchanged("Error 1062"));
    EXPECT_FALSE(errPassesUnchanged("、顿号"));  // U+3001 lies before the range
    EXPECT_FALSE(errPassesUnchanged("\xE9"));    // a cut sequence
}

TEST(ErrMsgText, DuplicateEntryRewrite) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"Duplicate entry '7-x' for key 'PRIMARY'", "Duplicate entry :PRIMARY'"},
        {"Duplicate entry 'a' for key 'k' and key 'uk_name'", "Duplicate entry :uk_name'"},
        {"Duplicate entry 'a' without a key", "Duplicate entry 'a' without a key"},
        {"Duplicate entry 'a' for key '", "Duplicate entry 'a' for key '"},
        {"Duplicate entry 'a' for key 'x", "Duplicate entry 'a' for key 'x"},
        {"Table 'x' doesn't exist", "Table 'x' doesn't exist"},
    };
    for (const auto& c : cases) EXPECT_EQ(errWorkingText(c.in), c.out) << c.in;
}

TEST(ErrMsgText, CutNeverSplitsACharacter) {
    EXPECT_EQ(cutToChars("abcdef", 3), "abc");
    EXPECT_EQ(cutToChars("电表不存在", 2), "电表");
    EXPECT_EQ(cutToChars("ab", 10), "ab");
}

}  // namespace
}  // namespace eq::data
