#pragma once
// Names of stored documents and pictures: the extension rule, the content digest that names a
// stored file, and the checks on names that come from clients.
#include <string>
#include <string_view>

namespace eq::views {

// The part of the client's file name from its last dot, looking only at the text after its
// last "/" ("" when that text has no dot). The case is kept.
std::string fileExtension(std::string_view clientName);

// ASCII lower case.
std::string lowerAscii(std::string_view text);

// Lower-case hexadecimal MD5 digest of `content` (32 characters).
std::string md5Hex(std::string_view content);

// A single plain folder name: empty (no sub-folder) or a name without "/", "\" or NUL that is
// not "." or "..".
bool isPlainFolderName(std::string_view name);

// A single plain file name: not empty, not "." or "..", without "/", "\" or NUL.
bool isPlainFileName(std::string_view name);

}  // namespace eq::views
