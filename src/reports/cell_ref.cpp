/*
 * Converts cell names to 1-based row and column numbers and back. Ranges are built from the cell
 * functions, so both ends follow the same limits.
 */
#include "reports/cell_ref.h"

#include <algorithm>

namespace eq::reports {

std::optional<CellAddress> parseCell(std::string_view ref) {
    std::size_t i = 0;
    int column = 0;
    while (i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z') {
        // Base 26 without a zero digit: "CS" gives 3, then 3 * 26 + 19 = 97. Checking the limit at
        // each letter keeps the int from overflowing.
        column = column * 26 + (ref[i] - 'A' + 1);
        if (column > kMaxColumn) return std::nullopt;
        ++i;
    }
    if (i == 0) return std::nullopt;
    const std::size_t digits = i;
    int row = 0;
    while (i < ref.size() && ref[i] >= '0' && ref[i] <= '9') {
        row = row * 10 + (ref[i] - '0');
        if (row > kMaxRow) return std::nullopt;
        ++i;
    }
    if (i != ref.size() || i == digits || row == 0) return std::nullopt;
    return CellAddress{row, column};
}

std::optional<Range> parseRange(std::string_view ref) {
    const auto colon = ref.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto a = parseCell(ref.substr(0, colon));
    const auto b = parseCell(ref.substr(colon + 1));
    if (!a || !b) return std::nullopt;
    return Range{std::min(a->row, b->row), std::min(a->column, b->column), std::max(a->row, b->row),
                 std::max(a->column, b->column)};
}

std::string columnLetters(int column) {
    std::string out;
    while (column > 0) {
        // Subtracting 1 first lets Z be a digit: 52 gives Z, then (52 - 1) / 26 = 1 gives A, so
        // "AZ".
        const int rem = (column - 1) % 26;
        out.insert(out.begin(), static_cast<char>('A' + rem));
        column = (column - 1) / 26;
    }
    return out;
}

std::string cellName(int column, int row) {
    return columnLetters(column) + std::to_string(row);
}

std::string rangeName(const Range& r) {
    return cellName(r.firstColumn, r.firstRow) + ":" + cellName(r.lastColumn, r.lastRow);
}

}  // namespace eq::reports
