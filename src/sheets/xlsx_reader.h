#pragma once
// Reads the cell texts of .xlsx workbooks (Office Open XML spreadsheets) held in memory.
//
// What a cell gives as text:
//  - shared and inline strings: their text, rich-text runs joined, phonetic runs left out,
//    "_xHHHH_" escapes decoded;
//  - numbers: the shortest decimal that reads back as the same double, in plain notation
//    (3.5, 45000, 0.0000001), or, when the cell's style has a date or time number format,
//    the date "YYYY-MM-DD", the date and time "YYYY-MM-DD hh:mm:ss" (when the time is not
//    midnight) or the time "hh:mm:ss" (time-only formats);
//  - booleans: "TRUE" or "FALSE";
//  - formulas: their cached result, by the same rules; error values as written ("#DIV/0!").
// Cells are placed by their reference (B3 is row 3, column 2); gaps read as empty texts.
//
// Every part is unpacked under a shared budget, so a small archive cannot unpack into
// gigabytes; input that is not a zip archive is refused.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace eq::sheets {

class XlsxError final : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct XlsxLimits final {
    // Bytes that all parts read from the archive may unpack into, together.
    std::uint64_t maxUnpackedBytes = 100ull << 20;
};

struct SheetRows final {
    // The first rows of the sheet (at most the number asked for), each up to its last
    // non-empty cell; empty rows between rows with cells are empty lists.
    std::vector<std::vector<std::string>> rows;
    // The number of rows up to the last row that holds a non-empty cell.
    std::size_t totalRows = 0;
};

// Every non-empty cell of a sheet with its kind, and the merged ranges.
struct SheetCell final {
    std::string text;     // as readSheet gives it
    bool number = false;  // a number cell (no type or type "n"), not a text or other cell
};
struct SheetLayout final {
    std::map<std::string, SheetCell> cells;  // by reference, "N2"
    std::vector<std::string> merges;         // as written, "A3:A10"
    std::string activeSheet;                 // name of the workbook's active sheet
};

class XlsxReader final {
public:
    // Opens the workbook; throws XlsxError when the bytes are not a zip archive, are not a
    // workbook, or unpack beyond the limits.
    explicit XlsxReader(std::string bytes, XlsxLimits limits = {});
    ~XlsxReader();
    XlsxReader(const XlsxReader&) = delete;
    XlsxReader& operator=(const XlsxReader&) = delete;

    // The sheet names in workbook order.
    std::vector<std::string> sheetNames() const;

    // The rows of the sheet named exactly `name`, the first `maxRows` of them;
    // nullopt when the workbook has no such sheet. Throws XlsxError on a damaged part.
    std::optional<SheetRows> readSheet(std::string_view name, std::size_t maxRows) const;

    // The cells and merges of the sheet named exactly `name`; nullopt without such a sheet.
    // The whole sheet part is parsed at once: meant for checking written workbooks.
    std::optional<SheetLayout> readLayout(std::string_view name) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace eq::sheets
