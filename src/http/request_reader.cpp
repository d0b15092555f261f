#include "http/request_reader.h"

#include <algorithm>
#include <boost/asio/error.hpp>
#include <boost/beast/core/error.hpp>

#include "http/url.h"
#include "log/log.h"

namespace eq::http {

namespace bhttp = boost::beast::http;
using boost::system::error_code;

void RequestReader::begin() {
    multipart_.reset();
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(boost::none);  // checked against the route's limit in onHead
}

RequestReader::Step RequestReader::onHead(error_code ec, Request& req, const LimitFor& limitFor) {
    if (ec == bhttp::error::header_limit) return {Next::Refuse, 431, "request header too large"};
    if (ec == bhttp::error::bad_content_length) return {Next::Refuse, 400, "bad Content-Length"};
    if (ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category() &&
        ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message) {
        return {Next::Refuse, 400, "bad request"};
    }
    if (ec) return {Next::Close};

    const auto& head = parser_->get();
    req.method = std::string(head.method_string());
    req.target = std::string(head.target());
    const auto q = req.target.find('?');
    req.path = percentDecode(std::string_view(req.target).substr(0, q), false);
    req.headers.reserve(16);
    for (const auto& field : head) {
        req.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }

    const std::uint64_t limit = limitFor(req);
    const auto length = parser_->content_length();
    if (length && *length > limit) return {Next::OverLimit};
    if (parser_->is_done()) return {Next::Dispatch};  // no body (also a POST without length)

    parser_->body_limit(limit);
    const std::string contentType = req.header("Content-Type");
    if (const auto boundary = multipartBoundary(contentType);
        boundary && iequals(std::string_view(contentType).substr(0, 19), "multipart/form-data")) {
        multipart_.emplace(*boundary);
    } else if (length) {
        // Not more than one piece ahead: the memory of a body is what has arrived of it.
        req.body.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*length, 64 * 1024)));
    }
    const std::uint64_t expected = length ? *length : limit;
    // A multipart body holds its plain fields, one part header and a piece in memory.
    const MultipartParser::Limits parts;
    const std::uint64_t memory =
        multipart_ ? std::min<std::uint64_t>(expected, parts.maxFieldBytes + parts.maxHeaderBytes)
                   : expected;
    return {Next::ReadBody, 0, {}, expected, memory};
}

RequestReader::Step RequestReader::onBody(error_code ec, std::string_view bytes, Request& req) {
    if (ec == bhttp::error::need_buffer) ec = {};
    if (ec == bhttp::error::body_limit) return {Next::OverLimit};
    if (ec == boost::beast::error::timeout || ec == bhttp::error::end_of_stream ||
        ec == bhttp::error::partial_message || ec == boost::asio::error::eof ||
        ec == boost::asio::error::connection_reset || ec == boost::asio::error::operation_aborted) {
        return {Next::Close};
    }
    if (ec) return {Next::Refuse, 400, "bad request body"};
    if (multipart_) {
        if (!multipart_->feed(bytes) && multipart_->spoolFailed()) {
            // Out of descriptors or disk: the upload cannot be kept, whatever the form holds.
            EQ_ERROR("upload refused: the temporary file cannot be made:", multipart_->error());
            multipart_.reset();
            return {Next::Refuse, 500, "the upload cannot be stored"};
        }
    } else {
        req.body.append(bytes);
    }
    if (!parser_->is_done()) return {Next::ReadBody};
    if (multipart_) {
        // A malformed form reaches the handler without parts (it answers as for a missing
        // field); the temporary files of a broken body are already gone.
        multipart_->finish();
        req.parts = multipart_->takeParts();
        multipart_.reset();
    }
    return {Next::Dispatch};
}

}  // namespace eq::http
