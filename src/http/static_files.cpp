/*
 * Maps URL paths to files on disk for GET and HEAD. A folder request is first cleaned to a
 * relative path, then its first segment is compared with the excluded names, and last the path is
 * resolved below the folder; a refusal at each of these steps gives the same 404 text. Folders of
 * user-stored files go out through serveStored, the others through Context::file.
 */
#include "http/static_files.h"

#include <algorithm>
#include <cctype>

#include "http/safe_path.h"
#include "http/stored_files.h"

namespace eq::http {

namespace {

// The size test comes first because std::equal reads b for the whole length of a.
bool iequals(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Without a slash, find gives npos and substr returns the whole path: "a/b.txt" gives "a", "b.txt"
// gives itself.
std::string firstSegment(const std::string& rel) {
    return rel.substr(0, rel.find('/'));
}

}  // namespace

void staticFolder(Router& router, const std::string& prefix, const std::string& folder, bool stored,
                  std::vector<std::string> excluded) {
    // Captures copies, since the handler runs long after the arguments of this call are gone.
    auto handler = [folder, stored, excluded](Context& c) {
        const auto rel = cleanRelative(c.param("filepath"));
        if (!rel) {
            c.text(404, "404 page not found");
            return;
        }
        const std::string first = firstSegment(*rel);
        for (const auto& ex : excluded) {
            if (iequals(first, ex)) {
                c.text(404, "404 page not found");
                return;
            }
        }
        // Only regular files whose resolved path stays below the folder: a symbolic link that
        // leads out (say, to conf/app.ini) is not served.
        const auto file = existingFileInside(folder, *rel);
        if (!file) {
            c.text(404, "404 page not found");
            return;
        }
        if (stored) {
            serveStored(c, file->string());
        } else {
            c.file(file->string());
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

// basePath is joined without a separator, so it must be empty or end in a slash.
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
