// The streaming multipart parser: every body is fed whole, byte by byte and in pieces of 7, so
// boundaries, part headers and CRLFs split across reads are all covered.
#include "http/multipart.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using eq::http::FormPart;
using eq::http::MultipartParser;

// Checks the multipart parser against a table of bodies, then its limits, the lifetime of its
// temporary files and the reading of the boundary parameter. part() writes one section of a body,
// parse() feeds the body in pieces of a given size and collects the result, and valueOf() reads a
// part's content back from memory or from its file. The boundary "XyZ" is fixed in both part() and
// parse(), so the two must change together.
struct Expected {
    std::string name, filename, value;
};

// When ok is false, parts is empty: a body that fails must yield no parts, not those completed
// before the failure.
struct Case {
    std::string title;
    std::string body;
    bool ok;
    std::vector<Expected> parts;
};

// Each line in extra must bring its own CRLF, since the CRLF added after it is the blank line that
// ends the headers. The closing "--XyZ--" is left to the caller, which lets a case omit it.
std::string part(const std::string& disposition, const std::string& value,
                 const std::string& extra = "") {
    return "--XyZ\r\nContent-Disposition: " + disposition + "\r\n" + extra + "\r\n" + value +
           "\r\n";
}

// Reports failure through ok, which stays false once a feed or finish has refused. Feeding goes on
// after a refusal, so the parser must also cope with further input then. piece must be above 0, or
// the loop would not advance.
std::vector<FormPart> parse(const std::string& body, std::size_t piece, bool& ok,
                            MultipartParser::Limits limits = {}) {
    MultipartParser p("XyZ", limits);
    ok = true;
    for (std::size_t i = 0; i < body.size(); i += piece) {
        // substr stops at the end of the body, so the last piece may be shorter than the others.
        if (!p.feed(std::string_view(body).substr(i, piece))) ok = false;
    }
    if (!p.finish()) ok = false;
    return p.takeParts();
}

std::string valueOf(const FormPart& p) {
    if (!p.file) return p.content;
    // Reads the file back by wrapping its whole length, from offset 0, in a response and asking
    // for the body as text.
    const eq::http::Response r{
        200, {}, {}, eq::http::FileBody{p.file->path(), 0, p.file->size(), nullptr}};
    return r.bodyText();
}

TEST(Multipart, ParsesFieldsAndFilesInAnyPieces) {
    const std::string big(200000, 'b');
    // In the first case the value contains "\r\n--Xy" followed by "X" where the boundary has "Z".
    // The parser must therefore give back bytes it had held as a possible boundary, even when they
    // arrived in earlier pieces. In the quoted names \" becomes a plain quote, while the
    // backslashes in "..\..\win.txt" stay.
    const std::vector<Case> cases = {
        {"field and file",
         part("form-data; name=\"name\"", "bob") +
             part("form-data; name=\"file\"; filename=\"a.xlsx\"", "DATA\r\n--XyXnot",
                  "Content-Type: application/x\r\n") +
             "--XyZ--\r\n",
         true,
         {{"name", "", "bob"}, {"file", "a.xlsx", "DATA\r\n--XyXnot"}}},
        {"preamble, epilogue and padding after the boundary",
         "ignored preamble\r\n--XyZ  \r\nContent-Disposition: form-data; name=a\r\n\r\n1\r\n"
         "--XyZ--\r\nepilogue",
         true,
         {{"a", "", "1"}}},
        {"quoted names with escapes and semicolons",
         part(R"(form-data; name="we\"ird;name"; filename="x;\"y\".txt")", "q") + "--XyZ--",
         true,
         {{"we\"ird;name", "x;\"y\".txt", "q"}}},
        {"a backslash before an ordinary character stays (Windows paths)",
         part(R"(form-data; name="f"; filename="..\..\win.txt")", "w") + "--XyZ--",
         true,
         {{"f", R"(..\..\win.txt)", "w"}}},
        {"empty value and empty file",
         part("form-data; name=\"e\"", "") + part("form-data; name=\"f\"; filename=\"z\"", "") +
             "--XyZ--",
         true,
         {{"e", "", ""}, {"f", "z", ""}}},
        {"large file",
         part("form-data; name=\"f\"; filename=\"big\"", big) + "--XyZ--",
         true,
         {{"f", "big", big}}},
        {"missing final boundary", part("form-data; name=\"a\"", "1"), false, {}},
        {"truncated inside a part",
         "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n12",
         false,
         {}},
        {"part without a name", part("form-data", "1") + "--XyZ--", false, {}},
        {"no boundary at all", "just text", false, {}},
    };
    for (const auto& c : cases) {
        // Size plus one feeds the body in a single call and could not be 0 even for an empty body.
        for (const std::size_t piece : {c.body.size() + 1, std::size_t{1}, std::size_t{7}}) {
            // Feeding the 200000-byte case byte by byte would take over 200000 calls; pieces of 7
            // still split it.
            if (piece == 1 && c.body.size() > 10000) continue;
            SCOPED_TRACE(c.title + " / piece " + std::to_string(piece));
            bool ok = false;
            const auto parts = parse(c.body, piece, ok);
            EXPECT_EQ(ok, c.ok);
            // Must be an ASSERT, because the loop below indexes both lists by the same number.
            ASSERT_EQ(parts.size(), c.parts.size());
            for (std::size_t i = 0; i < parts.size(); ++i) {
                EXPECT_EQ(parts[i].name, c.parts[i].name);
                EXPECT_EQ(parts[i].filename, c.parts[i].filename);
                EXPECT_EQ(valueOf(parts[i]), c.parts[i].value);
                // Every file part lies in a temporary file, never in memory.
                EXPECT_EQ(parts[i].file != nullptr, !c.parts[i].filename.empty());
            }
        }
    }
}

TEST(Multipart, RefusesHugePartHeadersAndTooManyParts) {
    bool ok = true;
    // The padding makes the part's header block about 100000 bytes long, and pieces of 4096 spread
    // it over many feeds, so its size has to be added up across calls.
    const std::string huge = "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\nX-Pad: " +
                             std::string(100000, 'p') + "\r\n\r\n1\r\n--XyZ--";
    EXPECT_TRUE(parse(huge, 4096, ok).empty());
    EXPECT_FALSE(ok);

    std::string many;
    for (int i = 0; i < 50; ++i)
        many += part("form-data; name=\"f" + std::to_string(i) + "\"", "v");
    many += "--XyZ--";
    MultipartParser::Limits limits;
    limits.maxParts = 50;
    // The limit is inclusive: 50 parts pass with maxParts at 50.
    EXPECT_EQ(parse(many, 13, ok, limits).size(), 50u);
    EXPECT_TRUE(ok);
    limits.maxParts = 49;
    // One part over the limit fails the whole body, and the 49 that were within it are not handed
    // out either.
    EXPECT_TRUE(parse(many, 13, ok, limits).empty());
    EXPECT_FALSE(ok);
}

TEST(Multipart, TemporaryFilesGoWithTheirParts) {
    // Declared outside the block so that the path can still be checked after the parts are
    // destroyed at its end.
    std::string path;
    {
        bool ok = false;
        auto parts = parse(part("form-data; name=\"f\"; filename=\"a\"", "xyz") + "--XyZ--", 5, ok);
        ASSERT_TRUE(ok);
        ASSERT_EQ(parts.size(), 1u);
        // The file lives only as long as its part, so code that needs the upload later must keep
        // the part or copy the content.
        path = parts[0].file->path();
        EXPECT_TRUE(std::filesystem::exists(path));
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(Multipart, BoundaryFromContentType) {
    EXPECT_EQ(eq::http::multipartBoundary("multipart/form-data; boundary=abc"), "abc");
    // Other parameters are skipped, and the quotes are removed while the space between them is
    // kept.
    EXPECT_EQ(eq::http::multipartBoundary("multipart/form-data; charset=x; boundary=\"a b\""),
              "a b");
    EXPECT_EQ(eq::http::multipartBoundary("multipart/form-data"), std::nullopt);
    // An empty boundary counts as none.
    EXPECT_EQ(eq::http::multipartBoundary("multipart/form-data; boundary="), std::nullopt);
}

}  // namespace
