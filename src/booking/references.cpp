/*
 * Turns one parameter value into the text to bind, splitting references at their first "@" and
 * first ".". resolveParam settles a common reference at once; for other values an empty text from
 * one source sends it on to the next. resolveParamValue repeats that resolution and then looks the
 * cell up again to recover its JSON type. No state is kept between calls, and cell pointers point
 * into the caller's holders, which must outlive them.
 */
#include "booking/references.h"

#include <array>
#include <charconv>
#include <cstdint>

#include "data/binding.h"

namespace eq::booking {

namespace {

// Folds ASCII letters only, so the result does not depend on the locale; other bytes must match
// exactly.
bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::string scientificText(double d) {
    std::array<char, 64> buf{};
    // Without a precision, to_chars picks the shortest digits that read back as the same double:
    // 12.5 gives "1.25e+01". Such a text has at most 24 characters, so the buffer is large enough.
    auto [end, ec] =
        std::to_chars(buf.data(), buf.data() + buf.size(), d, std::chars_format::scientific);
    if (ec != std::errc{}) return {};
    return std::string(buf.data(), end);
}

}  // namespace

std::string exactNumberText(const json::Json& value) {
    return value.is_number() ? data::valueAsText(value) : std::string{};
}

std::string interfacetostring(const json::Json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number_integer()) return exactNumberText(value);
    if (value.is_number_float()) {
        std::string text = scientificText(value.get<double>());
        for (char& c : text) {
            if (c == 'e') c = 'E';
        }
        return text;
    }
    return {};
}

bool isReference(std::string_view text) {
    return isCommonReference(text) ||
           (text.find('@') != std::string_view::npos && text.find('.') != std::string_view::npos);
}

ReferenceParts referenceParts(std::string_view text) {
    const auto dot = text.find('.');
    const auto at = text.find('@');
    ReferenceParts parts;
    if (dot == std::string_view::npos) return parts;
    parts.column = std::string(text.substr(dot + 1));
    if (at == std::string_view::npos) {
        parts.name = std::string(text.substr(0, dot));
    } else if (at < dot) {
        // For "@laid.LastInsertId" the "@" is at 0 and the "." at 5, so the name is the 4
        // characters from 1. With the "." before the "@" the name stays empty, though the column
        // is set.
        parts.name = std::string(text.substr(at + 1, dot - at - 1));
    }
    return parts;
}

bool isCommonReference(std::string_view text) {
    const auto dot = text.find('.');
    if (dot == std::string_view::npos) return false;
    const auto at = text.find('@');
    if (at == std::string_view::npos) return equalsNoCase(text.substr(0, dot), "common");
    // The "." must follow the first "@" (a "." only before it is no reference).
    const auto dotAfterAt = text.find('.', at + 1);
    if (dotAfterAt == std::string_view::npos || dot < at) return false;
    return equalsNoCase(text.substr(at + 1, dot - at - 1), "common");
}

namespace {

// The cell of the first holder named by the reference's name part: the first row's column of a
// list of rows, the member of an object; nullptr when there is none. Throws BookingError for a
// named result whose list of rows is empty or null.
const json::Json* referencedCell(const std::string& text, const json::Json& holders) {
    const ReferenceParts parts = referenceParts(text);
    if (!holders.is_array()) return nullptr;
    for (const auto& holder : holders) {
        if (!holder.is_object()) continue;
        const auto name = holder.find("resultname");
        if (name == holder.end() || !name->is_string() ||
            name->get_ref<const std::string&>() != parts.name) {
            continue;
        }
        const auto result = holder.find("resultmaps");
        // A holder of the right name without "resultmaps" does not end the search; a later one of
        // the same name may still supply the cell.
        if (result == holder.end()) continue;
        if (result->is_null() || (result->is_array() && result->empty())) {
            throw BookingError("引用的结果" + parts.name + "没有数据: " + text);
        }
        if (result->is_array()) {
            const auto& first = result->front();
            if (!first.is_object()) return nullptr;
            const auto column = first.find(parts.column);
            return column == first.end() ? nullptr : &*column;
        }
        if (result->is_object()) {
            const auto column = result->find(parts.column);
            return column == result->end() ? nullptr : &*column;
        }
    }
    return nullptr;
}

}  // namespace

std::string getParamValue(const json::Json& value, const json::Json& holders) {
    if (value.is_number()) return exactNumberText(value);
    if (!value.is_string()) return {};
    const auto& text = value.get_ref<const std::string&>();
    const auto at = text.find('@');
    const auto dot = text.find('.');
    if (at == std::string::npos || dot == std::string::npos) return text;
    // A plain text is caught too: "a.b@c" holds both marks in this order and fails the entry.
    if (dot < at) {
        throw BookingError("参数值格式错误(\".\"在\"@\"之前): " + text);
    }
    const json::Json* cell = referencedCell(text, holders);
    // A cell holding 12.5 becomes "1.25E+01" here, while 12.5 given directly as the value becomes
    // "12.5" above.
    return cell == nullptr ? std::string{} : interfacetostring(*cell);
}

// The name part is not checked: "@laid.qty" reads the row's own "qty" when it has one, ahead of a
// result named laid. Misses return the empty text instead of throwing, so that resolveParam can go
// on to the siblings and top-level entries.
std::string getParamValue_(const json::Json& value, const json::Json& parentRow) {
    if (!value.is_string() || !parentRow.is_object()) return {};
    const auto& text = value.get_ref<const std::string&>();
    const auto dot = text.find('.');
    if (text.find('@') == std::string::npos || dot == std::string::npos) return {};
    const auto member = parentRow.find(text.substr(dot + 1));
    if (member == parentRow.end()) return {};
    if (member->is_string()) return member->get<std::string>();
    if (member->is_number()) return exactNumberText(*member);
    return {};
}

std::string resolveParam(const json::Json& value, const json::Json& common,
                         const json::Json& topEntries, const json::Json* parentRow,
                         const json::Json* siblings) {
    if (value.is_string() && isCommonReference(value.get_ref<const std::string&>())) {
        const auto& text = value.get_ref<const std::string&>();
        const ReferenceParts parts = referenceParts(text);
        const auto member = common.is_object() ? common.find(parts.column) : common.end();
        // An absent common value ends the resolution here; rows and entries are not searched for
        // it.
        if (!common.is_object() || member == common.end() || member->is_null()) return {};
        if (!member->is_string()) {
            throw BookingError("公共参数" + parts.column + "不是文本: " + text);
        }
        return member->get<std::string>();
    }
    if (parentRow != nullptr) {
        if (auto fromRow = getParamValue_(value, *parentRow); !fromRow.empty()) return fromRow;
        if (siblings != nullptr) {
            // A matching sibling whose row list is empty throws from this call, so the top-level
            // entries are not tried after it.
            if (auto fromSibling = getParamValue(value, *siblings); !fromSibling.empty()) {
                return fromSibling;
            }
        }
    }
    return getParamValue(value, topEntries);
}

json::Json resolveParamValue(const json::Json& value, const json::Json& common,
                             const json::Json& topEntries) {
    // Resolving through resolveParam first gives the hooks the same choice of source, and the same
    // exceptions, as the bound argument.
    const std::string text = resolveParam(value, common, topEntries, nullptr, nullptr);
    if (text.empty() || !value.is_string()) return json::Json(text);
    const auto& reference = value.get_ref<const std::string&>();
    if (isCommonReference(reference)) {
        const auto member = common.find(referenceParts(reference).column);
        if (member != common.end() && member->is_string()) return json::Json(text);
    }
    // The cell as the result holds it, when it is the one the text was rendered from.
    const json::Json* cell = referencedCell(reference, topEntries);
    // The comparison keeps a plain text from being swapped for a cell: "laid.qty" has no "@" and
    // resolves to itself, yet the lookup may find a qty of 3, and "3" differs from "laid.qty". For
    // "@laid.qty" with a cell of 12.5 both sides read "1.25E+01", and the number 12.5 is returned.
    if (cell != nullptr && interfacetostring(*cell) == text) return *cell;
    return json::Json(text);
}

}  // namespace eq::booking
