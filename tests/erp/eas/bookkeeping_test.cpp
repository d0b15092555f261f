// Error texts cut to the msg column: whole characters only, within characters and bytes.
#include "erp/eas/bookkeeping.h"

#include <gtest/gtest.h>

namespace eq::erp::eas {
namespace {

TEST(EasBookkeeping, CutToLimit) {
    struct Case {
        std::string text;
        ColumnLimit limit;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"abc", {2, 0}, "ab"},    {"abc", {3, 0}, "abc"}, {"abc", {5, 0}, "abc"},
        {"", {5, 0}, ""},         {"abc", {0, 0}, ""},    {"错错错", {2, 0}, "错错"},
        {"a错b", {2, 0}, "a错"},  {"a错b", {10, 3}, "a"},  // the character would cross the byte
                                                           // limit
        {"a错b", {10, 4}, "a错"}, {"😀x", {1, 8}, "😀"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " " + std::to_string(c.limit.chars));
        EXPECT_EQ(cutToLimit(c.text, c.limit), c.want);
    }
}

}  // namespace
}  // namespace eq::erp::eas
