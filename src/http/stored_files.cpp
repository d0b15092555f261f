/*
 * Chooses by extension how a user's file is delivered. Context::file answers first, and the extra
 * headers are added only when it succeeds, so a 404 goes out without them.
 */
#include "http/stored_files.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "http/url.h"

namespace eq::http {

namespace {

std::string_view baseName(std::string_view path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool isPassiveType(std::string_view fileName) {
    static constexpr std::array<std::string_view, 17> kPassive = {
        "png", "jpg",  "jpeg", "gif",  "bmp", "ico",  "webp", "pdf", "txt",
        "doc", "docx", "xls",  "xlsx", "ppt", "pptx", "zip",  "mp4"};
    // The folder part is cut off first, so that a dot in a folder name is not taken for an
    // extension.
    const std::string_view name = baseName(fileName);
    // Only the last extension counts: "a.svg.PNG" is passive, "a.png.svg" is not, and "a." yields
    // an empty extension, which is not listed.
    const auto dot = name.find_last_of('.');
    if (dot == std::string_view::npos) return false;
    std::string ext(name.substr(dot + 1));
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    return std::find(kPassive.begin(), kPassive.end(), ext) != kPassive.end();
}

bool serveStored(Context& c, const std::string& filePath) {
    if (!c.file(filePath)) return false;
    const std::string_view name = baseName(filePath);
    if (!isPassiveType(name)) {
        c.setHeader("Content-Disposition", contentDisposition(std::string(name)));
        c.setHeader("Content-Security-Policy", "sandbox");
    }
    // Kept where the caller already set it, so that its place among the headers stays.
    if (!c.response().hasHeader("X-Content-Type-Options")) {
        c.setHeader("X-Content-Type-Options", "nosniff");
    }
    return true;
}

}  // namespace eq::http
