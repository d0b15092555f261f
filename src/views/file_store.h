#pragma once
// Writing stored files: every file is written to a temporary file in its target folder and
// renamed into place, so a reader never sees half a file and a failed write leaves the earlier
// file (or none) behind.
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace eq::views {

// A file or folder that could not be made; what() holds the system's error for the log.
class StoreFailure final : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Creates `folder` with every missing parent. Throws StoreFailure.
void makeFolders(const std::filesystem::path& folder);

// A new, empty temporary file in `folder` (created by this call), to be renamed over the
// target by commitFile() or removed by discardFile(). Throws StoreFailure.
std::filesystem::path temporaryFileIn(const std::filesystem::path& folder);
// Renames the temporary file onto `target`. Throws StoreFailure (the temporary is removed).
void commitFile(const std::filesystem::path& temporary, const std::filesystem::path& target);
void discardFile(const std::filesystem::path& temporary) noexcept;

// Writes `content` to `target` through a temporary file in its folder (created with its
// parents). Throws StoreFailure.
void writeFileAtomically(const std::filesystem::path& target, std::string_view content);

}  // namespace eq::views
