/*
 * Takes query strings apart and builds the header value for a download. parseQuery cuts the raw
 * text at "&" and "=" first and runs percentDecode on each name and value afterwards, so an
 * encoded separator stays data: "a=1%262" gives the single pair ("a", "1&2").
 */
#include "http/url.h"

#include "http/client.h"

namespace eq::http {

namespace {
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

std::string percentDecode(std::string_view text, bool plusAsSpace) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // A "%" without two hex digits after it, as in "5%" or "%zz", is copied as it stands.
        if (c == '%' && i + 2 < text.size()) {
            int hi = hexValue(text[i + 1]);
            int lo = hexValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(plusAsSpace && c == '+' ? ' ' : c);
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> parseQuery(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> out;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t amp = text.find('&', pos);
        if (amp == std::string_view::npos) amp = text.size();
        std::string_view piece = text.substr(pos, amp - pos);
        // Empty pieces, as from "&&" or an empty text, add no pair; repeated names are kept, in
        // order.
        if (!piece.empty()) {
            std::size_t eq = piece.find('=');
            if (eq == std::string_view::npos) {
                out.emplace_back(percentDecode(piece, true), std::string());
            } else {
                out.emplace_back(percentDecode(piece.substr(0, eq), true),
                                 percentDecode(piece.substr(eq + 1), true));
            }
        }
        pos = amp + 1;
    }
    return out;
}

std::string contentDisposition(const std::string& downloadName) {
    std::string plain;
    for (char c : downloadName) {
        // These would end the quoted string or the header line, so the plain name loses them; the
        // starred form starts from the full name.
        if (c == '"' || c == '\\' || c == '\r' || c == '\n' || c == '\0') continue;
        plain.push_back(c);
    }
    return "attachment; filename=\"" + plain + "\"; filename*=UTF-8''" + queryEscape(downloadName);
}

}  // namespace eq::http
