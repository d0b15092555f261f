/*
 * Works out and checks the pieces of stored file names: the extension, the content digest, and
 * plain folder or file names. The functions share no changing state and can be called in any
 * order.
 */
#include "views/stored_names.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <stdexcept>

namespace eq::views {

std::string fileExtension(std::string_view clientName) {
    const auto slash = clientName.rfind('/');
    const std::string_view last =
        slash == std::string_view::npos ? clientName : clientName.substr(slash + 1);
    // Searched after the last slash only, so a dot in a folder does not count: v1.2/photo.tar.gz
    // gives .gz, and v1.2/photo gives an empty text.
    const auto dot = last.rfind('.');
    return dot == std::string_view::npos ? std::string() : std::string(last.substr(dot));
}

std::string lowerAscii(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char ch) {
        return static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
    });
    return out;
}

std::string md5Hex(std::string_view content) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(content.data(), content.size(), digest.data(), &length, EVP_md5(), nullptr) !=
        1) {
        throw std::runtime_error("md5 digest failed");
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // The high half goes first: the byte 0x3f becomes 3f, so the 16 bytes of an MD5 give 32
        // characters.
        out.push_back(kHex[digest[i] >> 4]);
        out.push_back(kHex[digest[i] & 0x0f]);
    }
    return out;
}

bool isPlainFolderName(std::string_view name) {
    if (name.empty()) return true;
    return isPlainFileName(name);
}

bool isPlainFileName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    // The length 3 is needed because the last character sought is a NUL, which would otherwise end
    // the literal and drop out of the set.
    return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

}  // namespace eq::views
