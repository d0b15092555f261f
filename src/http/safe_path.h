#pragma once
// Paths built from outside values (route parameters, headers, body fields, database columns)
// stay inside their folder. Every handler that turns such a value into a file path goes through
// these functions.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace eq::http {

// `relative` cleaned to "a/b.txt": empty and "." segments dropped; nullopt when a segment is
// "..", or the text holds a backslash or a NUL byte, or nothing is left.
std::optional<std::string> cleanRelative(std::string_view relative);

// The existing regular file below `folder` that `relative` names, with every symbolic link
// resolved; nullopt when `relative` is unsafe, the file does not exist or is not a regular file,
// or its resolved path lies outside the resolved folder (a link that leads out is refused).
std::optional<std::filesystem::path> existingFileInside(const std::string& folder,
                                                        std::string_view relative);

// The path below `folder` at which a new file named by `relative` may be written (the folder and
// the file need not exist); nullopt when `relative` is unsafe, or when an existing part of the
// path resolves outside the resolved folder.
std::optional<std::filesystem::path> newPathInside(const std::string& folder,
                                                   std::string_view relative);

}  // namespace eq::http
