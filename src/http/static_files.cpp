#include "http/static_files.h"

#include <algorithm>
#include <cctype>

namespace eq::http {

namespace {

bool iequals(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// The relative file path below a folder, or "" when the path is unsafe or names a folder.
std::string safeRelative(const std::string& rest) {
    std::string out;
    std::size_t pos = 0;
    while (pos <= rest.size()) {
        std::size_t slash = rest.find('/', pos);
        if (slash == std::string::npos) slash = rest.size();
        std::string seg = rest.substr(pos, slash - pos);
        pos = slash + 1;
        if (seg.empty() || seg == ".") continue;
        if (seg == ".." || seg.find('\\') != std::string::npos ||
            seg.find('\0') != std::string::npos) {
            return {};
        }
        if (!out.empty()) out += '/';
        out += seg;
    }
    return out;
}

std::string firstSegment(const std::string& rel) {
    return rel.substr(0, rel.find('/'));
}

}  // namespace

void staticFolder(Router& router, const std::string& prefix, const std::string& folder,
                  bool noSniff, std::vector<std::string> excluded) {
    auto handler = [folder, noSniff, excluded](Context& c) {
        const std::string rel = safeRelative(c.param("filepath"));
        if (rel.empty()) {
            c.text(404, "404 page not found");
            return;
        }
        const std::string first = firstSegment(rel);
        for (const auto& ex : excluded) {
            if (iequals(first, ex)) {
                c.text(404, "404 page not found");
                return;
            }
        }
        if (c.file(folder + "/" + rel) && noSniff) {
            c.setHeader("X-Content-Type-Options", "nosniff");
        }
    };
    router.handle("GET", prefix + "/*filepath", handler);
    router.handle("HEAD", prefix + "/*filepath", handler);
}

void staticFile(Router& router, const std::string& path, const std::string& file) {
    auto handler = [file](Context& c) { c.file(file); };
    router.handle("GET", path, handler);
    router.handle("HEAD", path, handler);
}

void registerStaticRoutes(Router& router, const std::string& basePath) {
    staticFolder(router, "/static", basePath + "dist/static");
    staticFolder(router, "/datas", basePath + "dist/datas");
    staticFile(router, "/", basePath + "dist/index.html");
    staticFile(router, "/favicon.ico", basePath + "dist/favicon.ico");
    staticFile(router, "/myMap.json", basePath + "data/myMap.json");
    staticFolder(router, "/file", basePath + "uploads/file", true);
    staticFolder(router, "/uploads", basePath + "uploads", true,
                 {"mailreport", "Downloadmailreport"});
}

}  // namespace eq::http
