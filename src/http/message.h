#pragma once
// The request and the answer as the engine sees them, free of any HTTP library's types: the
// listeners fill a Request and write the Response; tests build them by hand to call
// Router::dispatch directly.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace eq::http {

// Header fields in the order received or set; names compare without regard to case.
using Headers = std::vector<std::pair<std::string, std::string>>;

bool iequals(std::string_view a, std::string_view b);
// First value of a header field ("" when absent), the number of its values, its presence.
std::string headerValue(const Headers& headers, std::string_view name);
std::size_t headerCount(const Headers& headers, std::string_view name);
bool hasHeader(const Headers& headers, std::string_view name);
// The first field whose name or value holds CR, LF or NUL, which would split an answer into
// lines of a sender's choosing; nullptr when there is none.
const std::pair<std::string, std::string>* splittingField(const Headers& headers);

// A temporary file removed when the last owner lets go (the request's end).
class TempFile final {
public:
    // Creates an empty file in the system's temporary folder; throws std::runtime_error.
    TempFile();
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::string& path() const { return path_; }
    // Appends bytes; throws std::runtime_error on a write fault (disk full).
    void write(std::string_view bytes);
    // Flushes and closes the writing handle (the file stays until destruction).
    void close();
    std::uint64_t size() const { return size_; }

private:
    std::string path_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

// One part of a multipart body: a plain field (no filename) held in memory, or an uploaded
// file, always in a temporary file.
struct FormPart final {
    std::string name;
    std::string filename;            // empty for a plain field
    std::string contentType;         // as sent
    std::string content;             // a plain field's value, or a file part's bytes built by hand
    std::shared_ptr<TempFile> file;  // a file part's bytes, as received by a listener
    bool isFile() const { return !filename.empty(); }
};

struct Request final {
    std::string method;
    std::string target;  // as sent: path and query
    std::string path;    // decoded, without query
    Headers headers;
    std::string body;  // raw body (empty for a multipart body: see parts)
    std::string remoteAddr;
    int remotePort = 0;
    std::vector<FormPart> parts;  // multipart parts in the order sent

    std::string header(std::string_view name) const { return headerValue(headers, name); }
    void setHeader(std::string name, std::string value);
};

// An open read-only file descriptor, closed with its last holder.
class OpenFile final {
public:
    explicit OpenFile(int fd) : fd_(fd) {}
    ~OpenFile();
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// A file answer: `length` bytes from `offset` of the file at `path`, streamed by the listener.
// When `open` is set the bytes come from that descriptor, opened when the answer was chosen, so a
// later rename or removal of the path (a workbook put in place after it is served) does not
// change what is sent.
struct FileBody final {
    std::string path;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::shared_ptr<const OpenFile> open;
};

struct Response final {
    int status = -1;  // -1 until something answers
    Headers headers;
    std::string body;
    std::optional<FileBody> file;  // when set, the answer's body (body stays empty)

    std::string header(std::string_view name) const { return headerValue(headers, name); }
    std::size_t headerCount(std::string_view name) const {
        return http::headerCount(headers, name);
    }
    bool hasHeader(std::string_view name) const { return http::hasHeader(headers, name); }
    // Replaces every value of the field.
    void setHeader(const std::string& name, std::string value);
    // The whole answer body: the text, or the file's bytes read back (for tests and small
    // answers; listeners stream files instead).
    std::string bodyText() const;
};

}  // namespace eq::http
