// Client text in log lines: control characters written as escapes, long values cut.
#include "log/safe_text.h"

#include <gtest/gtest.h>

#include <string>

#include "log/log.h"

namespace eq::logging {
namespace {

TEST(SafeText, ControlCharactersBecomeEscapes) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain text 中文 \"quoted\" \\ back", "plain text 中文 \"quoted\" \\ back"},
        {"/a\r\n[HTTP] forged\n", R"(/a\r\n[HTTP] forged\n)"},
        {"tab\there", R"(tab\there)"},
        {std::string("nul\0end", 7), R"(nul\x00end)"},
        {"\x1b[31mred\x7f", R"(\x1b[31mred\x7f)"},
        {"next\xc2\x85line", R"(next\u0085line)"},                    // NEL
        {"sep\xe2\x80\xa8par\xe2\x80\xa9", R"(sep\u2028par\u2029)"},  // line, paragraph
        {"nbsp\xc2\xa0 dash\xe2\x80\x94", "nbsp\xc2\xa0 dash\xe2\x80\x94"},
        {"bad \xff\xc2", "bad \xff\xc2"},  // invalid UTF-8 is no line end: kept
        {"", ""},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(safeText(in), want) << in;
}

TEST(SafeText, LongValuesAreCutBeforeAUtf8Sequence) {
    const std::string exact(kLoggedTextMax, 'a');
    EXPECT_EQ(safeText(exact), exact);
    EXPECT_EQ(safeText(exact + "b"), exact + "...");
    // The cut would split "中": the whole character goes.
    const std::string head(kLoggedTextMax - 1, 'a');
    EXPECT_EQ(safeText(head + "中文"), head + "...");
    // The cut counts the client's bytes; escapes come after it.
    EXPECT_EQ(safeText(std::string(kLoggedTextMax, '\n') + "x"), [] {
        std::string s;
        for (std::size_t i = 0; i < kLoggedTextMax; ++i) s += "\\n";
        return s + "...";
    }());
}

TEST(SafeText, EveryValueOfAFileLogLineIsSafe) {
    const std::string big(1 << 20, 'x');
    EXPECT_EQ(joinValues("GetDataByName", std::string("evil\n[ERROR]"), 42, big.c_str()),
              "GetDataByName evil\\n[ERROR] 42 " + std::string(kLoggedTextMax, 'x') + "...");
}

}  // namespace
}  // namespace eq::logging
