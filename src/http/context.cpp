#include "http/context.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

#include "http/date.h"
#include "http/mime.h"
#include "http/url.h"

namespace eq::http {

std::uint64_t UploadedFile::size() const {
    if (tempPath.empty()) return content.size();
    std::error_code ec;
    const auto n = std::filesystem::file_size(tempPath, ec);
    return ec ? 0 : n;
}

std::string UploadedFile::readAll() const {
    if (tempPath.empty()) return content;
    std::ifstream in(tempPath, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read the uploaded file");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

namespace {

struct ByteRange {
    std::uint64_t first = 0, length = 0;
};

// One range of "bytes=a-b", "bytes=a-" or "bytes=-n" against a file of `size` bytes.
// nullopt: the header is not a single byte range (the whole file is sent);
// a zero-length range: unsatisfiable.
std::optional<ByteRange> parseRange(const std::string& header, std::uint64_t size) {
    constexpr std::string_view prefix = "bytes=";
    if (header.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    const std::string spec = header.substr(prefix.size());
    if (spec.find(',') != std::string::npos) return std::nullopt;
    const auto dash = spec.find('-');
    if (dash == std::string::npos) return std::nullopt;
    const auto number = [](const std::string& t) -> std::optional<std::uint64_t> {
        if (t.empty() || t.size() > 19 ||
            !std::all_of(t.begin(), t.end(), [](unsigned char c) { return std::isdigit(c); })) {
            return std::nullopt;
        }
        return std::stoull(t);
    };
    const std::string a = spec.substr(0, dash), b = spec.substr(dash + 1);
    if (a.empty()) {
        const auto n = number(b);
        if (!n) return std::nullopt;
        if (*n == 0 || size == 0) return ByteRange{};
        const std::uint64_t len = std::min(*n, size);
        return ByteRange{size - len, len};
    }
    const auto first = number(a);
    if (!first) return std::nullopt;
    std::uint64_t last = size == 0 ? 0 : size - 1;
    if (!b.empty()) {
        const auto l = number(b);
        if (!l || *l < *first) return std::nullopt;
        last = std::min(*l, last);
    }
    if (*first >= size) return ByteRange{};
    return ByteRange{*first, last - *first + 1};
}

// Whether a resumed download's If-Range names the file as it is now. A client resumes with the
// validator of the copy it began with; a range of a file built again since (a workbook of a new
// build) would be joined to the old bytes into a corrupt file, so anything but an exact match
// sends the whole file. Only the modification time is a validator here (no entity tags are
// sent), and only once it is a second old: two builds within one second share it.
bool sameCopy(const std::string& ifRange, std::time_t modified) {
    if (ifRange.empty()) return true;
    const auto named = parseHttpDate(ifRange);
    return named && *named == modified && modified < std::time(nullptr);
}

}  // namespace

Context::Context(const Request& request, Response& response) : req_(request), res_(response) {}

std::string Context::header(std::string_view name) const {
    return headerValue(req_.headers, name);
}

bool Context::hasHeader(std::string_view name) const {
    return http::hasHeader(req_.headers, name);
}

std::string Context::contentType() const {
    std::string ct = header("Content-Type");
    if (auto semi = ct.find(';'); semi != std::string::npos) ct.resize(semi);
    while (!ct.empty() && std::isspace(static_cast<unsigned char>(ct.back()))) ct.pop_back();
    std::size_t start = 0;
    while (start < ct.size() && std::isspace(static_cast<unsigned char>(ct[start]))) ++start;
    ct = ct.substr(start);
    std::transform(ct.begin(), ct.end(), ct.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    return ct;
}

std::string Context::param(std::string_view name) const {
    for (const auto& [k, v] : params_) {
        if (k == name) return v;
    }
    return {};
}

std::string Context::query(std::string_view name) const {
    auto target = req_.target;
    auto q = target.find('?');
    if (q == std::string::npos) return {};
    for (const auto& [k, v] : parseQuery(std::string_view(target).substr(q + 1))) {
        if (k == name) return v;
    }
    return {};
}

std::vector<std::pair<std::string, std::string>> Context::queryValues() const {
    const auto q = req_.target.find('?');
    if (q == std::string::npos) return {};
    return parseQuery(std::string_view(req_.target).substr(q + 1));
}

bool Context::hasQuery(std::string_view name) const {
    auto target = req_.target;
    auto q = target.find('?');
    if (q == std::string::npos) return false;
    for (const auto& [k, v] : parseQuery(std::string_view(target).substr(q + 1))) {
        if (k == name) return true;
    }
    return false;
}

void Context::parseForm() const {
    if (formParsed_) return;
    formParsed_ = true;
    const std::string ct = contentType();
    if (ct == "application/x-www-form-urlencoded") {
        for (auto& [k, v] : parseQuery(req_.body)) form_.emplace(k, v);
    } else if (ct == "multipart/form-data") {
        for (const auto& part : req_.parts) {
            if (!part.isFile()) form_.emplace(part.name, part.content);
        }
    }
}

std::string Context::formValue(std::string_view name) const {
    parseForm();
    auto it = form_.find(std::string(name));
    return it == form_.end() ? std::string() : it->second;
}

bool Context::hasFormValue(std::string_view name) const {
    parseForm();
    return form_.count(std::string(name)) > 0;
}

std::map<std::string, std::string> Context::formValues() const {
    parseForm();
    std::map<std::string, std::string> out;
    for (const auto& [k, v] : form_) out.emplace(k, v);  // first value wins
    return out;
}

namespace {

UploadedFile uploaded(const FormPart& part) {
    UploadedFile f{part.name, part.filename, part.contentType, {}, {}};
    if (part.file) {
        f.tempPath = part.file->path();
    } else {
        f.content = part.content;
    }
    return f;
}

}  // namespace

std::optional<UploadedFile> Context::formFile(std::string_view field) const {
    for (const auto& part : req_.parts) {
        if (part.isFile() && part.name == field) return uploaded(part);
    }
    return std::nullopt;
}

std::vector<UploadedFile> Context::formFiles(std::string_view field) const {
    std::vector<UploadedFile> out;
    for (const auto& part : req_.parts) {
        if (part.isFile() && part.name == field) out.push_back(uploaded(part));
    }
    return out;
}

std::vector<UploadedFile> Context::allFiles() const {
    std::vector<UploadedFile> out;
    for (const auto& part : req_.parts) {
        if (part.isFile()) out.push_back(uploaded(part));
    }
    return out;
}

std::optional<json::Json> Context::jsonBody(std::string* error) const {
    try {
        return json::parse(req_.body);  // the bounded reader (nesting depth)
    } catch (const std::exception& e) {
        if (error != nullptr) *error = e.what();
        return std::nullopt;
    }
}

void Context::set(const std::string& key, std::string value) {
    keys_[key] = std::move(value);
}

std::optional<std::string> Context::get(const std::string& key) const {
    auto it = keys_.find(key);
    if (it == keys_.end()) return std::nullopt;
    return it->second;
}

std::string Context::jwtUsername() const {
    return get("jwt_username").value_or("");
}

void Context::json(int status, const json::Json& value) {
    jsonText(status, json::dump(value));
}

void Context::jsonText(int status, std::string text) {
    data(status, "application/json; charset=utf-8", std::move(text));
}

void Context::data(int status, std::string contentType, std::string body) {
    answered_ = true;
    res_.status = status;
    res_.file.reset();
    res_.setHeader("Content-Type", std::move(contentType));
    res_.body = std::move(body);
}

void Context::text(int status, std::string body) {
    data(status, "text/plain; charset=utf-8", std::move(body));
}

void Context::status(int status) {
    answered_ = true;
    res_.status = status;
}

bool Context::file(const std::string& filePath, std::string contentType) {
    // The file is opened here and sent from this descriptor: what is answered is the file as it
    // is now, even when its path is renamed or removed before the listener sends it. O_NONBLOCK
    // keeps a FIFO from stalling the open; it changes nothing for a regular file.
    const int fd = ::open(filePath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    const auto opened = fd >= 0 ? std::make_shared<const OpenFile>(fd) : nullptr;
    struct stat st {};
    if (!opened || ::fstat(opened->fd(), &st) != 0 || !S_ISREG(st.st_mode)) {
        text(404, "404 page not found");
        return false;
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (contentType.empty()) contentType = contentTypeFor(filePath);
    answered_ = true;
    res_.body.clear();
    res_.file.reset();
    res_.setHeader("Last-Modified", httpDate(st.st_mtime));
    if (const auto since = parseHttpDate(header("If-Modified-Since"));
        since && (method() == "GET" || method() == "HEAD") && st.st_mtime <= *since) {
        res_.status = 304;
        return true;
    }
    res_.setHeader("Content-Type", contentType);
    res_.setHeader("Accept-Ranges", "bytes");
    const std::string rangeHeader = header("Range");
    // A Range is honoured for any method that answers a file: the report downloads are POSTs
    // and clients resume them by range.
    const auto range = rangeHeader.empty() || !sameCopy(header("If-Range"), st.st_mtime)
                           ? std::nullopt
                           : parseRange(rangeHeader, size);
    if (range && range->length == 0) {
        text(416, "invalid range: failed to overlap");
        res_.setHeader("Content-Range", "bytes */" + std::to_string(size));
        return true;
    }
    if (range) {
        res_.status = 206;
        res_.setHeader("Content-Range", "bytes " + std::to_string(range->first) + "-" +
                                            std::to_string(range->first + range->length - 1) + "/" +
                                            std::to_string(size));
        res_.file = FileBody{filePath, range->first, range->length, opened};
        return true;
    }
    res_.status = 200;
    res_.file = FileBody{filePath, 0, size, opened};
    return true;
}

bool Context::attachment(const std::string& filePath, const std::string& downloadName,
                         std::string contentType) {
    if (!file(filePath, std::move(contentType))) return false;
    setHeader("Content-Disposition", contentDisposition(downloadName));
    return true;
}

void Context::setHeader(const std::string& name, const std::string& value) {
    res_.setHeader(name, value);
}

int Context::answerStatus() const {
    return res_.status < 0 ? 0 : res_.status;
}

}  // namespace eq::http
