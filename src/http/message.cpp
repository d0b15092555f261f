/*
 * Implements the request and answer values and the files behind them. Header lookups go through
 * iequals over a plain list, so order and repeated fields survive. TempFile and OpenFile each own
 * a descriptor and release it in their destructors; TempFile also removes its path.
 * Response::bodyText gathers the body from text, an open descriptor or a path, in that order of
 * preference for files.
 */
#include "http/message.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace eq::http {

bool iequals(std::string_view a, std::string_view b) {
    // The size test must come first: std::equal is given no end for b and would read past a
    // shorter one. The casts matter because tolower is undefined for negative char values.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string headerValue(const Headers& headers, std::string_view name) {
    for (const auto& [k, v] : headers) {
        if (iequals(k, name)) return v;
    }
    return {};
}

std::size_t headerCount(const Headers& headers, std::string_view name) {
    return static_cast<std::size_t>(std::count_if(
        headers.begin(), headers.end(), [&](const auto& kv) { return iequals(kv.first, name); }));
}

bool hasHeader(const Headers& headers, std::string_view name) {
    return headerCount(headers, name) > 0;
}

const std::pair<std::string, std::string>* splittingField(const Headers& headers) {
    // The explicit length 3 keeps the NUL in the set; built from the literal alone, the view would
    // end before it.
    constexpr std::string_view kBreaks("\r\n\0", 3);
    for (const auto& field : headers) {
        if (field.first.find_first_of(kBreaks) != std::string::npos ||
            field.second.find_first_of(kBreaks) != std::string::npos) {
            return &field;
        }
    }
    return nullptr;
}

void Request::setHeader(std::string name, std::string value) {
    // Appends, so a request can carry the same field twice, unlike Response::setHeader, which
    // drops the earlier values.
    headers.emplace_back(std::move(name), std::move(value));
}

void Response::setHeader(const std::string& name, std::string value) {
    std::erase_if(headers, [&](const auto& kv) { return iequals(kv.first, name); });
    headers.emplace_back(name, std::move(value));
}

OpenFile::~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
}

std::string Response::bodyText() const {
    if (!file) return body;
    if (file->open) {
        std::string out(static_cast<std::size_t>(file->length), '\0');
        std::size_t got = 0;
        while (got < out.size()) {
            // pread takes its own offset and leaves the descriptor's position alone, so holders
            // sharing the descriptor do not disturb each other.
            const ssize_t n = ::pread(file->open->fd(), out.data() + got, out.size() - got,
                                      static_cast<off_t>(file->offset + got));
            if (n < 0 && errno == EINTR) continue;
            // End of file or a read error ends the loop; the resize below then cuts the text to
            // the bytes really read.
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        out.resize(got);
        return out;
    }
    std::ifstream in(file->path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(file->offset));
    std::string out(static_cast<std::size_t>(file->length), '\0');
    in.read(out.data(), static_cast<std::streamsize>(out.size()));
    out.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    return out;
}

TempFile::TempFile() {
    std::error_code ec;
    std::string dir = std::filesystem::temp_directory_path(ec).string();
    if (ec || dir.empty()) dir = "/tmp";
    std::string tmpl = dir + "/eqserver-upload-XXXXXX";
    // mkostemp writes the chosen name over the X's in tmpl, so path_ can be set only afterwards.
    // O_CLOEXEC keeps the descriptor out of programs started by exec.
    fd_ = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd_ < 0) {
        throw std::runtime_error(std::string("cannot create a temporary file: ") +
                                 std::strerror(errno));
    }
    path_ = tmpl;
}

TempFile::~TempFile() {
    close();
    if (!path_.empty()) ::unlink(path_.c_str());
}

void TempFile::write(std::string_view bytes) {
    if (fd_ < 0) throw std::runtime_error("temporary file already closed");
    // write may take fewer bytes than offered, so the loop goes on with the rest, and size_ counts
    // just what was accepted.
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error(std::string("cannot write a temporary file: ") +
                                     std::strerror(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
        size_ += static_cast<std::uint64_t>(n);
    }
}

void TempFile::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        // Makes a second close harmless, as when the destructor follows an explicit close, and
        // makes a later write throw.
        fd_ = -1;
    }
}

}  // namespace eq::http
