#include "http/context.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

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

// HTTP dates (IMF-fixdate, "Sun, 06 Nov 1994 08:49:37 GMT") of the file answers.
std::string httpDate(std::time_t t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return buf;
}

// The three forms HTTP/1.1 allows: IMF-fixdate, RFC 850 and asctime; nullopt otherwise.
std::optional<std::time_t> parseHttpDate(const std::string& text) {
    if (text.empty()) return std::nullopt;
    for (const char* layout :
         {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT", "%a %b %d %H:%M:%S %Y"}) {
        std::tm tm{};
        const char* end = strptime(text.c_str(), layout, &tm);
        if (end != nullptr && *end == '\0') return timegm(&tm);
    }
    return std::nullopt;
}

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

Context::Context(const httplib::Request& request, httplib::Response& response)
    : req_(request), res_(response) {}

std::string Context::header(std::string_view name) const {
    for (const auto& [k, v] : req_.headers) {
        if (iequals(k, name)) return v;
    }
    return {};
}

bool Context::hasHeader(std::string_view name) const {
    return std::any_of(req_.headers.begin(), req_.headers.end(),
                       [&](const auto& kv) { return iequals(kv.first, name); });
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
        for (const auto& [name, part] : req_.files) {
            if (part.filename.empty()) form_.emplace(name, part.content);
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

std::optional<UploadedFile> Context::formFile(std::string_view field) const {
    auto range = req_.files.equal_range(std::string(field));
    for (auto it = range.first; it != range.second; ++it) {
        if (!it->second.filename.empty()) {
            return UploadedFile{it->second.name, it->second.filename, it->second.content_type,
                                it->second.content};
        }
    }
    return std::nullopt;
}

std::vector<UploadedFile> Context::formFiles(std::string_view field) const {
    std::vector<UploadedFile> out;
    auto range = req_.files.equal_range(std::string(field));
    for (auto it = range.first; it != range.second; ++it) {
        if (!it->second.filename.empty()) {
            out.push_back({it->second.name, it->second.filename, it->second.content_type,
                           it->second.content});
        }
    }
    return out;
}

std::vector<UploadedFile> Context::allFiles() const {
    std::vector<UploadedFile> out;
    for (const auto& [name, part] : req_.files) {
        if (!part.filename.empty()) {
            out.push_back({part.name, part.filename, part.content_type, part.content});
        }
    }
    return out;
}

std::optional<json::Json> Context::jsonBody(std::string* error) const {
    try {
        return json::Json::parse(req_.body);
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
    data(status, "application/json; charset=utf-8", json::dump(value));
}

void Context::data(int status, std::string contentType, std::string body) {
    answered_ = true;
    res_.status = status;
    // set_content only takes the body by copy; it sets the content type and an empty body,
    // and the answer text then moves in.
    res_.set_content(std::string(), contentType);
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
    std::error_code ec;
    const auto size = std::filesystem::file_size(filePath, ec);
    if (ec || !std::filesystem::is_regular_file(filePath, ec)) {
        text(404, "404 page not found");
        return false;
    }
    const auto modified = std::filesystem::last_write_time(filePath, ec);
    auto in = std::make_shared<std::ifstream>(filePath, std::ios::binary);
    if (ec || !*in) {
        text(404, "404 page not found");
        return false;
    }
    if (contentType.empty()) contentType = contentTypeFor(filePath);

    // The listener cuts the body to the request's byte ranges itself, whatever the status, and
    // does not check them against the size: the range is settled here, and what reaches the
    // listener is one range inside the file or none.
    auto& ranges = const_cast<httplib::Request&>(req_).ranges;
    const std::time_t mtime =
        std::chrono::system_clock::to_time_t(std::chrono::file_clock::to_sys(modified));
    setHeader("Last-Modified", httpDate(mtime));
    setHeader("Accept-Ranges", "bytes");
    if (const auto since = parseHttpDate(header("If-Modified-Since"));
        since && !hasHeader("If-None-Match") && mtime <= *since &&
        (req_.method == "GET" || req_.method == "HEAD")) {
        ranges.clear();
        status(304);
        return true;
    }
    int answer = 200;
    if (ranges.size() == 1) {
        auto [first, last] = ranges.front();
        const auto n = static_cast<ssize_t>(size);
        if (first < 0) {  // the last `last` bytes
            first = last > 0 ? std::max<ssize_t>(0, n - last) : n;
            last = n - 1;
        } else if (last < 0 || last >= n) {
            last = n - 1;
        }
        if (first >= n || first > last) {
            ranges.clear();
            setHeader("Content-Range", "bytes */" + std::to_string(size));
            text(416, "invalid range: failed to overlap");
            return true;
        }
        ranges.front() = {first, last};
        answer = 206;
    } else {
        ranges.clear();  // several ranges: the whole file
    }
    answered_ = true;
    res_.status = answer;
    res_.body.clear();
    if (size == 0) {
        res_.set_content(std::string(), contentType);
        return true;
    }
    res_.set_content_provider(
        static_cast<std::size_t>(size), contentType,
        [in](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            char buf[64 * 1024];
            in->seekg(static_cast<std::streamoff>(offset));
            std::size_t n = std::min(length, sizeof buf);
            in->read(buf, static_cast<std::streamsize>(n));
            auto got = static_cast<std::size_t>(in->gcount());
            if (got == 0) return false;
            return sink.write(buf, got);
        });
    return true;
}

bool Context::attachment(const std::string& filePath, const std::string& downloadName,
                         std::string contentType) {
    if (!file(filePath, std::move(contentType))) return false;
    setHeader("Content-Disposition", contentDisposition(downloadName));
    return true;
}

void Context::setHeader(const std::string& name, const std::string& value) {
    for (auto it = res_.headers.begin(); it != res_.headers.end();) {
        if (iequals(it->first, name)) {
            it = res_.headers.erase(it);
        } else {
            ++it;
        }
    }
    res_.set_header(name, value);
}

int Context::answerStatus() const {
    return res_.status < 0 ? 0 : res_.status;
}

}  // namespace eq::http
