#pragma once
// A streaming parser of multipart/form-data bodies. The listener feeds it the body as it
// arrives, in pieces of any size: plain fields are kept in memory, every file part goes straight
// to a temporary file, so an upload never sits whole in memory. The parser keeps at most one
// part header and one boundary's length of unprocessed bytes.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/message.h"

namespace eq::http {

// The boundary parameter of a multipart content type; nullopt when absent, empty or too long.
std::optional<std::string> multipartBoundary(std::string_view contentType);

class MultipartParser final {
public:
    struct Limits {
        std::size_t maxHeaderBytes = 16 * 1024;  // one part's header block
        std::size_t maxParts = 1000;
        // Plain fields together: they stay in memory while every file goes to disk.
        std::size_t maxFieldBytes = 8 << 20;
    };

    explicit MultipartParser(std::string boundary) : MultipartParser(std::move(boundary), {}) {}
    MultipartParser(std::string boundary, Limits limits);

    // Feeds the next piece of the body. False once the body is malformed (see error()); later
    // calls are then ignored.
    bool feed(std::string_view data);
    // The body has ended: false when the final boundary was missing or the body was malformed.
    bool finish();

    const std::string& error() const { return error_; }
    // The body failed because a temporary file could not be made or written (out of
    // descriptors, disk full): the service's fault, not the client's.
    bool spoolFailed() const { return spoolFault_; }
    // The parts read so far (all of them after a successful finish()).
    std::vector<FormPart> takeParts() { return std::move(parts_); }

private:
    enum class State { Preamble, AfterBoundary, Headers, Body, Done, Failed };
    struct FieldsTooLarge final {};
    bool fail(std::string why);
    bool startPart(std::string_view headerBlock);
    void emit(std::string_view bytes);
    void endPart();

    std::string delimiter_;  // "\r\n--" + boundary
    Limits limits_;
    State state_ = State::Preamble;
    std::string buf_;
    std::vector<FormPart> parts_;
    std::string error_;
    std::size_t fieldBytes_ = 0;
    bool spoolFault_ = false;
};

}  // namespace eq::http
