// Requests as the listener reads them: Beast's parser with the listener's limits fed from a
// buffer in pieces whose sizes come from the input, the same reader the listener asks after
// the head and each piece of the body (our Request, url-encoded and multipart bodies, file parts
// in temporary files of a private folder), then the form, query, files and JSON body as the
// handlers read them. Pipelined requests follow while the connection would stay open.
//
// Input: read sizes (one byte each, 0 = 1 byte) 0xFF the bytes the client sends.
#include <unistd.h>

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "http/context.h"
#include "http/request_reader.h"
#include "http/server.h"
#include "http/url.h"

namespace http = eq::http;
namespace bhttp = boost::beast::http;
using boost::system::error_code;

namespace {

// The client's bytes as a synchronous stream, handed out in pieces of the given sizes.
class BufferStream final {
public:
    using executor_type = boost::asio::any_io_executor;

    BufferStream(std::string_view bytes, std::string_view sizes) : bytes_(bytes), sizes_(sizes) {}

    template <class Buffers>
    std::size_t read_some(const Buffers& buffers, error_code& ec) {
        if (bytes_.empty()) {
            ec = boost::asio::error::eof;
            return 0;
        }
        std::size_t want = bytes_.size();
        if (!sizes_.empty()) {
            want = std::max<std::size_t>(
                1, static_cast<unsigned char>(sizes_[next_++ % sizes_.size()]));
        }
        want = std::min(want, bytes_.size());
        const std::size_t n =
            boost::asio::buffer_copy(buffers, boost::asio::buffer(bytes_.data(), want));
        bytes_.remove_prefix(n);
        ec = {};
        return n;
    }
    template <class Buffers>
    std::size_t read_some(const Buffers& buffers) {
        error_code ec;
        const std::size_t n = read_some(buffers, ec);
        if (ec) throw boost::system::system_error(ec);
        return n;
    }

private:
    std::string_view bytes_;
    std::string_view sizes_;
    std::size_t next_ = 0;
};

// What the handlers read of a dispatched request.
void readAsHandlers(const http::Request& req) {
    http::Response res;
    http::Context c(req, res);
    (void)c.contentType();
    (void)c.queryValues();
    (void)c.query("name");
    (void)c.formValues();
    (void)c.formValue("name");
    for (const auto& file : c.allFiles()) (void)file;
    (void)c.formFile("file");
    std::string error;
    (void)c.jsonBody(&error);
    (void)http::parseQuery(req.body);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    eq::fuzz::quietLogs();
    eq::fuzz::scratchFolder("http");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto f = eq::fuzz::fields(eq::fuzz::text(data, size), 2);
    BufferStream stream(f[1], f[0]);
    // The body arrives in pieces of this size (the listener's pieces are larger; smaller ones
    // make the parser stop for a buffer more often).
    const std::size_t piece =
        f[0].empty() ? 64 * 1024
                     : 16 * std::max<std::size_t>(1, static_cast<unsigned char>(f[0][0]));
    const std::uint64_t limit = static_cast<std::uint64_t>(http::ServerOptions{}.bodyMaxSize);

    boost::beast::flat_buffer buffer;
    http::RequestReader reader;
    std::vector<char> bytes(piece);
    for (int requests = 0; requests < 16; ++requests) {  // a kept-alive connection
        http::Request req;
        reader.begin();
        error_code ec;
        bhttp::read_header(stream, buffer, reader.parser(), ec);
        auto step = reader.onHead(ec, req, [&](const http::Request&) { return limit; });
        while (step.next == http::RequestReader::Next::ReadBody) {
            auto& body = reader.parser().get().body();
            body.data = bytes.data();
            body.size = bytes.size();
            bhttp::read(stream, buffer, reader.parser(), ec);
            const std::size_t got = bytes.size() - reader.parser().get().body().size;
            step = reader.onBody(ec, std::string_view(bytes.data(), got), req);
        }
        if (step.next != http::RequestReader::Next::Dispatch) break;
        readAsHandlers(req);
        if (!reader.parser().keep_alive()) break;
    }
    reader.reset();
    return 0;
}
