#pragma once
// Reading one request, free of the connection it comes on: the listener feeds Beast's parser
// from its socket and asks the reader, after the head and after each piece of the body, what to
// do next; the reader fills our Request (head fields, raw body, or multipart parts with file
// parts in temporary files). The fuzz program drives the same reader from a buffer.
#include <boost/beast/http.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "http/message.h"
#include "http/multipart.h"

namespace eq::http {

class RequestReader final {
public:
    using Parser = boost::beast::http::request_parser<boost::beast::http::buffer_body>;
    // Header fields of one request together; larger heads are refused with 431.
    static constexpr std::uint32_t kHeaderLimit = 64 * 1024;

    // OverLimit: the body is (announced or found) larger than the route's limit; the route
    // answers it, or 413.
    enum class Next { ReadBody, Dispatch, Refuse, Close, OverLimit };
    // Every member has an initialiser, so that a step names only the members it sets.
    struct Step final {
        Next next = Next::Close;
        int status = 0;              // Refuse: the answer's status
        std::string text{};          // Refuse: the answer's text
        std::uint64_t expected = 0;  // ReadBody: the body's length, or its limit without one
        std::uint64_t memory = 0;    // ReadBody: the most of it that may be held in memory
    };
    // The body limit of a request whose head has been read (its route's upload limit or the
    // service's body limit).
    using LimitFor = std::function<std::uint64_t(const Request&)>;

    // Starts a request: a fresh parser with the header limit and no body limit yet.
    void begin();
    Parser& parser() { return *parser_; }
    const Parser& parser() const { return *parser_; }

    // The head has been read with outcome `ec`: fills method, target, path and headers of `req`
    // and says whether to refuse, close, dispatch (no body) or read the body.
    Step onHead(boost::system::error_code ec, Request& req, const LimitFor& limitFor);
    // A read of the body ended with outcome `ec` after `bytes` more of it arrived: appends them
    // to the body (or feeds the multipart parser) and says whether to read on or dispatch;
    // at the end a multipart body's parts move to `req.parts`.
    Step onBody(boost::system::error_code ec, std::string_view bytes, Request& req);

    // The body being read is multipart/form-data (its files go to temporary files).
    bool multipart() const { return multipart_.has_value(); }

    // Drops a multipart body in progress (its temporary files go).
    void reset() { multipart_.reset(); }

private:
    std::optional<Parser> parser_;
    std::optional<MultipartParser> multipart_;
};

}  // namespace eq::http
