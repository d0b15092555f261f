#include "views/file_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace eq::views {

namespace fs = std::filesystem;

namespace {

std::string systemError(const std::string& what, const fs::path& path, int err) {
    return what + " " + path.string() + ": " + std::strerror(err);
}

// Writes all of `data` to `fd`; false with errno set on failure.
bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Opens a new temporary file in `folder`; returns its descriptor and fills `path`.
int openTemporary(const fs::path& folder, fs::path& path) {
    std::string pattern = (folder / ".upload-XXXXXX").string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    const int fd = ::mkstemp(buf.data());
    if (fd < 0) throw StoreFailure(systemError("create temporary file in", folder, errno));
    path = fs::path(buf.data());
    // Stored files are read by the service and by whoever serves the folder: as a plainly
    // created file would be, not private to the owner as mkstemp makes it.
    ::fchmod(fd, 0644);
    return fd;
}

}  // namespace

void makeFolders(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw StoreFailure("create folder " + folder.string() + ": " + ec.message());
    if (!fs::is_directory(folder, ec)) {
        throw StoreFailure("create folder " + folder.string() + ": not a folder");
    }
}

fs::path temporaryFileIn(const fs::path& folder) {
    makeFolders(folder);
    fs::path path;
    const int fd = openTemporary(folder, path);
    ::close(fd);
    return path;
}

void commitFile(const fs::path& temporary, const fs::path& target) {
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const int err = errno;
        discardFile(temporary);
        throw StoreFailure(systemError("rename onto", target, err));
    }
}

void discardFile(const fs::path& temporary) noexcept {
    std::error_code ec;
    fs::remove(temporary, ec);
}

void writeFileAtomically(const fs::path& target, std::string_view content) {
    const fs::path folder = target.parent_path();
    makeFolders(folder);
    fs::path temporary;
    const int fd = openTemporary(folder, temporary);
    const bool written = writeAll(fd, content.data(), content.size());
    const int writeErr = errno;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        discardFile(temporary);
        throw StoreFailure(systemError("write", target, written ? errno : writeErr));
    }
    commitFile(temporary, target);
}

}  // namespace eq::views
