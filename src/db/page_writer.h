#pragma once
// The one writer of a page's rows as JSON text, fed row by row as they are fetched (or from a
// result already held): no Value and no JSON value per cell on the way.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/result.h"

namespace eq::db {

// The rows as objects ([{"a":..},..]), as one list per column ({"a":[..],..}) or as arrays
// ([[..],..], the column names apart). A row's member for a name is the last of its columns of
// that name that the cell form keeps; names are sorted. The lists and arrays take their names
// from the first row's members; a name a later row lacks is null there (the text arrays: "").
enum class PageShape { Objects, Lists, Arrays };
// Text: only text and integer cells kept, integers as decimal text. Typed: every non-NULL
// cell, integers as numbers, a single-precision number widened to double precision.
enum class CellForm { Text, Typed };

class PageWriter final : public RowSink {
public:
    PageWriter(PageShape shape, CellForm form) : shape_(shape), form_(form) {}
    void columns(const std::vector<Column>& columns) override;
    void row(const std::vector<Cell>& cells) override;

    std::size_t rows() const { return rows_; }
    // The names of the lists and arrays (the first row's members).
    const std::vector<std::string>& names() const { return names_; }
    // Appends the page's JSON text to out.
    void writeTo(std::string& out) const;
    std::string text() const;

private:
    bool kept(const Cell& c) const;
    void writeCell(std::string& out, const Cell& c) const;
    // The cell of name k in the row, nullptr when the row has none that is kept.
    const Cell* member(std::size_t k, const std::vector<Cell>& cells) const;
    void firstRow(const std::vector<Cell>& cells);

    PageShape shape_;
    CellForm form_;
    // Column positions grouped by name in sorted name order, positions in result order.
    std::vector<std::pair<std::string, std::vector<std::size_t>>> byName_;
    std::vector<std::string> keys_;    // '"name":' of each of byName_, escaped once
    std::vector<std::size_t> chosen_;  // lists and arrays: their names' places in byName_
    std::vector<std::string> names_;
    std::vector<std::string> lists_;  // lists: each one's values written so far
    std::string out_;                 // objects and arrays: the rows written so far
    std::size_t rows_ = 0;
};

// A cell that refers to a held value (a text's bytes stay with the value).
Cell cellOf(const Value& v);
// Feeds a result already held to a sink, as a fetch would.
void feed(RowSink& sink, const ResultSet& rs);

}  // namespace eq::db
