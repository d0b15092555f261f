// Text from outside reaches the JSON library only through the bounded reader of src/json: the
// library's own entry points build values of any depth, and the first recursive walk over such a
// value (a dump, a copy, a comparison) runs a worker off its stack. This test keeps a new caller
// from taking the library's door by mistake.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace eq::json {
namespace {

namespace fs = std::filesystem;

// A cheap look first: the pattern below is slow over some hundred thousand lines.
bool mayCallAReader(const std::string& line) {
    for (const char* word : {"parse", "accept", "from_", "_json", "operator"}) {
        if (line.find(word) != std::string::npos) return true;
    }
    return false;
}

// The library's readers, however the type is spelled: the alias Json (ours or a local one),
// nlohmann::json and nlohmann::ordered_json, basic_json<...>; the binary formats too. The
// bounded reader itself is spelled json::parse / json::parseOrDiscarded and does not match.
const std::regex& libraryReader() {
    static const std::regex re(
        R"((\bJson|\bnlohmann\s*::\s*(ordered_)?json|\bordered_json|\bbasic_json\s*<[^>]*>)\s*::\s*)"
        R"((parse|accept|sax_parse|from_cbor|from_msgpack|from_ubjson|from_bjdata|from_bson)\s*\()"
        R"(|"\s*_json\b|\boperator\s*>>\s*\()");
    return re;
}

TEST(OneReader, PatternTellsTheLibraryReaderFromTheBoundedOne) {
    const std::vector<std::string> library = {
        "const Json j = Json::parse(body, nullptr, false);",
        "j = json::Json::parse(parammaps);",
        "auto v = nlohmann::json::parse(text);",
        "auto v = nlohmann::ordered_json::parse(text);",
        "bool ok = ordered_json::accept(text);",
        "auto v = Json::from_cbor(bytes);",
        "auto v = nlohmann::basic_json<>::parse(text);",
        R"(auto v = "{}"_json;)",
    };
    const std::vector<std::string> bounded = {
        "body = json::parse(c.body());",
        "const Json j = json::parseOrDiscarded(body);",
        "std::optional<Schedule> s = Schedule::parse(spec, dialect_, reason);",
        "doc = toml::parse(source, path);",
        "const Json reply = json::parse(body);",
    };
    for (const auto& line : library) {
        EXPECT_TRUE(mayCallAReader(line) && std::regex_search(line, libraryReader())) << line;
    }
    for (const auto& line : bounded) EXPECT_FALSE(std::regex_search(line, libraryReader())) << line;
}

TEST(OneReader, NoSourceOutsideTheJsonAreaCallsTheLibraryReader) {
    const fs::path src = fs::path(EQ_SOURCE_DIR) / "src";
    const fs::path own = src / "json";
    ASSERT_TRUE(fs::is_directory(own)) << own;
    std::vector<std::string> found;
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
        if (!entry.is_regular_file()) continue;
        const fs::path& p = entry.path();
        if (p.extension() != ".cpp" && p.extension() != ".h") continue;
        if (p.parent_path() == own) continue;
        ++files;
        std::ifstream in(p);
        std::string line;
        for (int n = 1; std::getline(in, line); ++n) {
            if (mayCallAReader(line) && std::regex_search(line, libraryReader())) {
                found.push_back(fs::relative(p, src).string() + ":" + std::to_string(n) + ": " +
                                line);
            }
        }
    }
    EXPECT_GT(files, 100u);  // the walk really saw the sources
    std::string list;
    for (const auto& f : found) list += f + "\n";
    EXPECT_TRUE(found.empty()) << "read outside text with json::parse or json::parseOrDiscarded:\n"
                               << list;
}

}  // namespace
}  // namespace eq::json
