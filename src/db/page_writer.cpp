/*
 * Builds a page of JSON text while its rows arrive, without holding the rows. columns() must run
 * before the first row(): it groups the column positions by name and prepares the escaped keys.
 * Each row() then appends to one shared buffer, or to one string per name for lists. The closing
 * brackets are added by writeTo() to the caller's string, so the writer's own state stays
 * unchanged and the text can be taken more than once. feed() drives the same calls from a result
 * already in memory.
 */
#include "db/page_writer.h"

#include <algorithm>
#include <numeric>

#include "json/json.h"

namespace eq::db {

void PageWriter::columns(const std::vector<Column>& columns) {
    std::vector<std::size_t> order(columns.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Sorts positions, not columns. The sort must be stable, because member() relies on equal
    // names keeping result order: columns b, a, b give the order 1, 0, 2 and the groups a:{1},
    // b:{0, 2}.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return columns[a].name < columns[b].name;
    });
    byName_.clear();
    keys_.clear();
    for (const std::size_t i : order) {
        // Equal names are adjacent after the sort, so comparing with the last group is enough.
        if (byName_.empty() || byName_.back().first != columns[i].name)
            byName_.emplace_back(columns[i].name, std::vector<std::size_t>{});
        byName_.back().second.push_back(i);
    }
    keys_.reserve(byName_.size());
    for (const auto& [name, positions] : byName_) {
        std::string key;
        json::writeString(key, name);
        key.push_back(':');
        keys_.push_back(std::move(key));
    }
    // Room for a page of short rows at once, instead of a series of ever larger copies.
    if (shape_ != PageShape::Lists) out_.reserve(4096);
}

bool PageWriter::kept(const Cell& c) const {
    // The text form drops Other cells, such as floats and times, as well as NULL.
    if (form_ == CellForm::Text) return c.kind == Cell::Kind::Int || c.kind == Cell::Kind::Text;
    return c.kind != Cell::Kind::Null;
}

const Cell* PageWriter::member(std::size_t k, const std::vector<Cell>& cells) const {
    const auto& positions = byName_[k].second;
    // Searched from the back, so the last kept column wins: for b:{0, 2} with a NULL in column 2,
    // column 0 is used. The size check covers a row with fewer cells than there are columns.
    for (auto p = positions.rbegin(); p != positions.rend(); ++p) {
        if (*p < cells.size() && kept(cells[*p])) return &cells[*p];
    }
    return nullptr;
}

void PageWriter::writeCell(std::string& out, const Cell& c) const {
    switch (c.kind) {
        case Cell::Kind::Int:
            if (form_ == CellForm::Text) out.push_back('"');
            json::writeInteger(out, c.i);
            if (form_ == CellForm::Text) out.push_back('"');
            return;
        case Cell::Kind::Text:
            json::writeString(out, c.text);
            return;
        case Cell::Kind::Other: {
            const Value& v = *c.other;
            if (v.kind() == Value::Kind::Float) {
                // Widening keeps the exact value of the float: 0.1f goes on as about
                // 0.10000000149, not as 0.1.
                json::dumpTo(out, toJson(Value(static_cast<double>(v.asFloat()))));
            } else if (v.kind() == Value::Kind::Time) {
                json::writeString(out, v.time().rfc3339());
            } else {
                json::dumpTo(out, toJson(v));
            }
            return;
        }
        case Cell::Kind::Null:
            out += "null";
            return;
    }
}

// Fixes the names for the whole page. With a first row of a=1, b=NULL only a is chosen, and b
// stays out even if later rows fill it.
void PageWriter::firstRow(const std::vector<Cell>& cells) {
    for (std::size_t k = 0; k < byName_.size(); ++k) {
        if (!member(k, cells)) continue;
        chosen_.push_back(k);
        names_.push_back(byName_[k].first);
    }
    if (shape_ == PageShape::Lists) lists_.assign(chosen_.size(), std::string());
}

void PageWriter::row(const std::vector<Cell>& cells) {
    // Must come before rows_ is raised. Objects skip it, since each object picks its own members,
    // so names_ stays empty for them.
    if (rows_ == 0 && shape_ != PageShape::Objects) firstRow(cells);
    const bool first = rows_ == 0;
    ++rows_;
    switch (shape_) {
        case PageShape::Objects: {
            out_.push_back(first ? '[' : ',');
            out_.push_back('{');
            bool any = false;
            for (std::size_t k = 0; k < byName_.size(); ++k) {
                const Cell* c = member(k, cells);
                if (!c) continue;
                if (any) out_.push_back(',');
                any = true;
                out_ += keys_[k];
                writeCell(out_, *c);
            }
            out_.push_back('}');
            return;
        }
        case PageShape::Lists:
            for (std::size_t j = 0; j < chosen_.size(); ++j) {
                std::string& list = lists_[j];
                // Every list gets one entry per row, null included, so entry n of each list
                // belongs to row n.
                list.push_back(first ? '[' : ',');
                const Cell* c = member(chosen_[j], cells);
                if (c)
                    writeCell(list, *c);
                else
                    list += "null";
            }
            return;
        case PageShape::Arrays:
            out_.push_back(first ? '[' : ',');
            out_.push_back('[');
            for (std::size_t j = 0; j < chosen_.size(); ++j) {
                if (j > 0) out_.push_back(',');
                const Cell* c = member(chosen_[j], cells);
                // A missing cell still takes its place, so position j always matches names()[j].
                if (c)
                    writeCell(out_, *c);
                else
                    out_ += form_ == CellForm::Text ? "\"\"" : "null";
            }
            out_.push_back(']');
            return;
    }
}

void PageWriter::writeTo(std::string& out) const {
    // Without rows no name was chosen, so the lists give {} where the other shapes give [].
    if (shape_ == PageShape::Lists) {
        out.push_back('{');
        for (std::size_t j = 0; j < chosen_.size(); ++j) {
            if (j > 0) out.push_back(',');
            out += keys_[chosen_[j]];
            out += lists_[j];
            // The opening bracket is already there: names are chosen only by a first row, which
            // also starts each list.
            out.push_back(']');
        }
        out.push_back('}');
        return;
    }
    if (rows_ == 0) {
        out += "[]";
        return;
    }
    out += out_;
    out.push_back(']');
}

std::string PageWriter::text() const {
    std::string out;
    writeTo(out);
    return out;
}

Cell cellOf(const Value& v) {
    Cell c;
    switch (v.kind()) {
        case Value::Kind::Null:
            break;
        case Value::Kind::Int:
            c.kind = Cell::Kind::Int;
            c.i = v.asInt();
            break;
        case Value::Kind::Text:
            c.kind = Cell::Kind::Text;
            c.text = v.text();
            break;
        default:
            c.kind = Cell::Kind::Other;
            // Only the address is kept, so v must outlive the cell.
            c.other = &v;
    }
    return c;
}

void feed(RowSink& sink, const ResultSet& rs) {
    sink.columns(rs.columns);
    std::vector<Cell> cells;
    // The cells point into rs and their vector is reused, so a sink must copy what it needs beyond
    // its row() call.
    for (const auto& values : rs.rows) {
        cells.clear();
        for (const Value& v : values) cells.push_back(cellOf(v));
        sink.row(cells);
    }
}

}  // namespace eq::db
