/*
 * Text helpers for the error catalogue lookup, working on raw UTF-8 bytes without touching the
 * database. geterrmsg first asks errPassesUnchanged, then takes the text from errWorkingText and
 * shortens it with cutToChars to get the lookup key.
 */
#include <algorithm>
#include <cstdint>

#include "data/errmsg.h"

namespace eq::data {
namespace {

// Length of the UTF-8 sequence that starts with byte `c` (1 for stray bytes).
std::size_t seqLen(unsigned char c) {
    if (c >= 0xF0 && c <= 0xF7) return 4;
    if (c >= 0xE0) return 3;
    if (c >= 0xC0) return 2;
    return 1;
}

}  // namespace

bool errPassesUnchanged(std::string_view text) {
    if (text.empty()) return true;
    const auto* b = reinterpret_cast<const unsigned char*>(text.data());
    if (seqLen(b[0]) != 3 || text.size() < 3 || b[0] > 0xEF) return false;
    if ((b[1] & 0xC0) != 0x80 || (b[2] & 0xC0) != 0x80) return false;
    // The bytes E4 B8 AD give 0x4000 + 0xE00 + 0x2D = 0x4E2D, which lies in the range.
    const std::uint32_t cp = ((b[0] & 0x0Fu) << 12) | ((b[1] & 0x3Fu) << 6) | (b[2] & 0x3Fu);
    return cp >= 0x4E00 && cp <= 0x9FA5;
}

std::string errWorkingText(std::string_view text) {
    if (text.find("Duplicate entry") == std::string_view::npos) return std::string(text);
    constexpr std::string_view sep = " key '";
    const std::size_t last = text.rfind(sep);
    if (last == std::string_view::npos) return std::string(text);
    const std::string_view piece = text.substr(last + sep.size());
    // "Duplicate entry '5' for key 'uk_a'" leaves the piece uk_a' with its closing quote; a piece
    // of one character or none names no key.
    if (piece.size() <= 1) return std::string(text);
    return "Duplicate entry :" + std::string(piece);
}

std::string cutToChars(std::string_view text, std::size_t maxChars) {
    std::size_t pos = 0;
    for (std::size_t n = 0; n < maxChars && pos < text.size(); ++n) {
        pos += seqLen(static_cast<unsigned char>(text[pos]));
    }
    return std::string(text.substr(0, std::min(pos, text.size())));
}

}  // namespace eq::data
