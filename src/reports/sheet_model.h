#pragma once
// An in-memory workbook: sheets by name, cells as text or whole number addressed by reference,
// merged ranges, centred ranges, column widths and the active sheet. It is built whole and
// written once (xlsx_save.h); nothing here reads an existing file.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "reports/cell_ref.h"

namespace eq::reports {

using Cell = std::variant<std::string, std::int64_t>;
// One value of a row write: empty (leaves the cell empty), text, or whole number.
using RowValue = std::variant<std::monostate, std::string, std::int64_t>;

class Sheet final {
public:
    explicit Sheet(std::string name) : name_(std::move(name)) {}

    const std::string& name() const { return name_; }

    // Text is written as given (made valid UTF-8 and cut to a cell's length when saved).
    void set(int row, int column, Cell value);
    void clear(int row, int column);
    const Cell* at(int row, int column) const;

    // A merge identical to a recorded one is kept once; one that overlaps a different
    // recorded merge replaces it (overlapping merges make a file spreadsheet programs refuse).
    void merge(const Range& range);
    // Cells of the range are centred horizontally and vertically.
    void centre(const Range& range);
    void setColumnWidth(int firstColumn, int lastColumn, double width);

    const std::map<std::pair<int, int>, Cell>& cells() const { return cells_; }  // (row, col)
    const std::vector<Range>& merges() const { return merges_; }
    const std::vector<Range>& centred() const { return centred_; }
    const std::vector<std::pair<std::pair<int, int>, double>>& widths() const { return widths_; }

private:
    friend class Workbook;
    std::string name_;
    std::map<std::pair<int, int>, Cell> cells_;
    std::vector<Range> merges_;
    std::vector<Range> centred_;
    std::vector<std::pair<std::pair<int, int>, double>> widths_;
};

class Workbook final {
public:
    // A new workbook holds one sheet "Sheet1", which is active.
    Workbook();

    // A sheet name as a workbook may hold it: valid UTF-8 without : \ / ? * [ ], without
    // apostrophes at its start and end, at most 31 characters. May be empty.
    static std::string cleanSheetName(std::string_view raw);

    // The sheet whose cleaned name equals the cleaned `name` ignoring letter case; nullptr.
    Sheet* find(std::string_view name);
    // That sheet, or a new one added at the end; nullptr when the name cleans to nothing.
    Sheet* addSheet(std::string_view name);
    // Renames a sheet; false when `to` cleans to nothing or names another existing sheet.
    bool renameSheet(Sheet& sheet, std::string_view to);
    void setActive(const Sheet& sheet);

    const std::vector<std::unique_ptr<Sheet>>& sheets() const { return sheets_; }
    std::size_t activeIndex() const { return active_; }

private:
    std::vector<std::unique_ptr<Sheet>> sheets_;
    std::size_t active_ = 0;
};

// Writes the values into consecutive cells of the start cell's row, from `axis` to the right:
// text as a text cell, a whole number as a number cell, an empty value leaves its cell empty.
// Returns the error text (nothing written) when `axis` is no cell reference; "" otherwise.
std::string SetSheetRow(Sheet& sheet, std::string_view axis, const std::vector<RowValue>& values);

}  // namespace eq::reports
