/*
 * Turns a folder and a relative text into a path inside that folder. The text is first filtered
 * segment by segment without touching the disk, then joined to the folder and resolved there.
 * Folder and result are both resolved before they are compared, because a link in the folder's own
 * path would otherwise make them differ.
 */
#include "http/safe_path.h"

namespace eq::http {

namespace fs = std::filesystem;

namespace {

// True when `inner` equals `outer` or lies below it (both absolute and normal).
bool within(const fs::path& outer, const fs::path& inner) {
    auto o = outer.begin();
    auto i = inner.begin();
    for (; o != outer.end(); ++o, ++i) {
        if (o->empty()) continue;  // trailing separator of the folder
        // Whole components are compared, so "/srv/app2" does not count as below "/srv/app", as it
        // would in a text prefix test.
        if (i == inner.end() || *o != *i) return false;
    }
    return true;
}

std::optional<fs::path> resolvedFolder(const std::string& folder) {
    std::error_code ec;
    auto dir = fs::weakly_canonical(fs::absolute(folder, ec), ec);
    if (ec) return std::nullopt;
    return dir;
}

}  // namespace

std::optional<std::string> cleanRelative(std::string_view relative) {
    if (relative.find('\\') != std::string_view::npos ||
        relative.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    std::string out;
    std::size_t pos = 0;
    while (pos <= relative.size()) {
        std::size_t slash = relative.find('/', pos);
        if (slash == std::string_view::npos) slash = relative.size();
        const std::string_view seg = relative.substr(pos, slash - pos);
        // After the last segment this is size + 1, which ends the loop.
        pos = slash + 1;
        // "/a//./b" becomes "a/b". Losing the leading slash matters: joining an absolute path with
        // operator/ would replace the folder.
        if (seg.empty() || seg == ".") continue;
        if (seg == "..") return std::nullopt;
        if (!out.empty()) out += '/';
        out += seg;
    }
    if (out.empty()) return std::nullopt;
    return out;
}

std::optional<fs::path> existingFileInside(const std::string& folder, std::string_view relative) {
    const auto rel = cleanRelative(relative);
    if (!rel) return std::nullopt;
    const auto dir = resolvedFolder(folder);
    if (!dir) return std::nullopt;
    std::error_code ec;
    const fs::path file = fs::canonical(*dir / *rel, ec);
    if (ec || !within(*dir, file) || !fs::is_regular_file(file, ec)) return std::nullopt;
    return file;
}

std::optional<fs::path> newPathInside(const std::string& folder, std::string_view relative) {
    const auto rel = cleanRelative(relative);
    if (!rel) return std::nullopt;
    const auto dir = resolvedFolder(folder);
    if (!dir) return std::nullopt;
    std::error_code ec;
    // weakly_canonical resolves the part of the path that exists (links included).
    const fs::path target = fs::weakly_canonical(*dir / *rel, ec);
    // within() accepts equality, so a link leading back to the folder itself needs the last test.
    if (ec || !within(*dir, target) || target == *dir) return std::nullopt;
    return target;
}

}  // namespace eq::http
