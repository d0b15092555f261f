#pragma once
// Cell references of a sheet ("N2", "CS154") and rectangular ranges, 1-based.
#include <optional>
#include <string>
#include <string_view>

namespace eq::reports {

inline constexpr int kMaxColumn = 16384;
inline constexpr int kMaxRow = 1048576;

struct CellAddress final {
    int row = 0;
    int column = 0;
    bool operator==(const CellAddress&) const = default;
};

struct Range final {
    int firstRow = 0, firstColumn = 0, lastRow = 0, lastColumn = 0;
    bool operator==(const Range&) const = default;
    bool contains(int row, int column) const {
        return row >= firstRow && row <= lastRow && column >= firstColumn && column <= lastColumn;
    }
    bool overlaps(const Range& o) const {
        return firstRow <= o.lastRow && o.firstRow <= lastRow && firstColumn <= o.lastColumn &&
               o.firstColumn <= lastColumn;
    }
};

// "A" = 1 ... "CS" = 97; nullopt when it is no cell reference within the sheet's limits.
std::optional<CellAddress> parseCell(std::string_view ref);
// "A1:CS154" (either corner order); nullopt when either end is no cell reference.
std::optional<Range> parseRange(std::string_view ref);
// 1 -> "A", 97 -> "CS".
std::string columnLetters(int column);
// (14, 2) -> "N2".
std::string cellName(int column, int row);
std::string rangeName(const Range& r);

}  // namespace eq::reports
