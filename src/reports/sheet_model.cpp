/*
 * Holds workbook content in memory until a writer walks it. Names given to a workbook pass through
 * cleanSheetName() before they are stored or looked up, so finding, adding and renaming agree on
 * what counts as the same sheet. Cells sit in a map keyed by row and column, where a later write
 * replaces an earlier one, while merges, centring and widths are kept in separate lists.
 */
#include "reports/sheet_model.h"

#include <algorithm>
#include <cctype>

#include "db/cell_text.h"

namespace eq::reports {
namespace {

constexpr std::size_t kSheetNameChars = 31;

bool sameName(std::string_view a, std::string_view b) {
    // Sizes are compared first because std::equal reads as many bytes of b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

void trimApostrophes(std::string& s) {
    while (!s.empty() && s.front() == '\'') s.erase(s.begin());
    while (!s.empty() && s.back() == '\'') s.pop_back();
}

}  // namespace

void Sheet::set(int row, int column, Cell value) {
    cells_[{row, column}] = std::move(value);
}

void Sheet::clear(int row, int column) {
    cells_.erase({row, column});
}

const Cell* Sheet::at(int row, int column) const {
    const auto it = cells_.find({row, column});
    return it == cells_.end() ? nullptr : &it->second;
}

void Sheet::merge(const Range& range) {
    if (std::find(merges_.begin(), merges_.end(), range) != merges_.end()) return;
    // An identical range would overlap itself, which is why it is caught above before this erase.
    std::erase_if(merges_, [&](const Range& r) { return r.overlaps(range); });
    merges_.push_back(range);
}

void Sheet::centre(const Range& range) {
    centred_.push_back(range);
}

void Sheet::setColumnWidth(int firstColumn, int lastColumn, double width) {
    widths_.push_back({{firstColumn, lastColumn}, width});
}

Workbook::Workbook() {
    sheets_.push_back(std::make_unique<Sheet>("Sheet1"));
}

std::string Workbook::cleanSheetName(std::string_view raw) {
    std::string name;
    for (char c : db::validUtf8(std::string(raw))) {
        if (c == ':' || c == '\\' || c == '/' || c == '?' || c == '*' || c == '[' || c == ']') {
            continue;
        }
        name += c;
    }
    trimApostrophes(name);
    name = db::utf8Prefix(name, kSheetNameChars);
    // Trimmed again because the cut can expose an apostrophe: 30 letters, an apostrophe and a
    // letter are cut to 31 characters, and this leaves the 30 letters.
    trimApostrophes(name);
    return name;
}

Sheet* Workbook::find(std::string_view name) {
    const std::string clean = cleanSheetName(name);
    if (clean.empty()) return nullptr;
    for (auto& s : sheets_) {
        if (sameName(s->name_, clean)) return s.get();
    }
    return nullptr;
}

Sheet* Workbook::addSheet(std::string_view name) {
    const std::string clean = cleanSheetName(name);
    if (clean.empty()) return nullptr;
    if (Sheet* s = find(clean)) return s;
    // Sheets are held by pointer, so a Sheet* handed out earlier stays valid when the vector
    // grows.
    sheets_.push_back(std::make_unique<Sheet>(clean));
    return sheets_.back().get();
}

bool Workbook::renameSheet(Sheet& sheet, std::string_view to) {
    const std::string clean = cleanSheetName(to);
    if (clean.empty()) return false;
    // Finding the sheet itself is allowed, so Sheet1 can become SHEET1.
    if (Sheet* other = find(clean); other != nullptr && other != &sheet) return false;
    sheet.name_ = clean;
    return true;
}

void Workbook::setActive(const Sheet& sheet) {
    for (std::size_t i = 0; i < sheets_.size(); ++i) {
        if (sheets_[i].get() == &sheet) active_ = i;
    }
}

std::string SetSheetRow(Sheet& sheet, std::string_view axis, const std::vector<RowValue>& values) {
    const auto start = parseCell(axis);
    if (!start) return "cannot convert cell \"" + std::string(axis) + "\" to coordinates";
    int column = start->column;
    for (const auto& v : values) {
        if (column > kMaxColumn) break;
        if (const auto* text = std::get_if<std::string>(&v); text && !text->empty()) {
            sheet.set(start->row, column, *text);
        } else if (const auto* number = std::get_if<std::int64_t>(&v)) {
            sheet.set(start->row, column, *number);
        } else {
            // Empty text lands here too, and earlier content is removed: x, empty, 5 written from
            // B3 fills B3 and D3 and clears C3.
            sheet.clear(start->row, column);
        }
        ++column;
    }
    return {};
}

}  // namespace eq::reports
