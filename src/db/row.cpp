/*
 * Reshapes a ResultSet, rows of cells addressed by position, into rows keyed by column name: typed
 * or text maps, JSON arrays, or JSON text. Typed rows leave out NULLs, and text rows keep just
 * text and integer cells, so a missing key means a dropped value. When columns share a name, the
 * last one whose cell is kept supplies the member; the map builders get this by overwriting, the
 * JSON builders by searching from the back, and the two must agree. Overloads taking an rvalue
 * move the texts out and leave the result used up. getValue serves plain queries, turning their
 * text cells into values by column type.
 */
#include "db/row.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <map>
#include <type_traits>

#include "db/page_writer.h"

namespace eq::db {

const std::string& textOf(const TextRow& row, std::string_view column) {
    // Static, so the reference returned for a missing column stays valid after the call. A caller
    // cannot tell a missing column from an empty text.
    static const std::string empty;
    auto it = row.find(column);
    return it == row.end() ? empty : it->second;
}

namespace {

// Over a const result the values are copied, over a result being used up they are moved.
template <class Rows>
std::vector<TypedRow> typedRows(Rows&& rs) {
    std::vector<TypedRow> out;
    out.reserve(rs.rows.size());
    for (auto& values : rs.rows) {
        TypedRow row;
        for (std::size_t i = 0; i < values.size(); ++i) {
            // The constness of v decides between copy and move: over a const result std::move(v)
            // yields a const rvalue, which can only be copied.
            auto& v = values[i];
            // Skipping instead of storing NULL also means that a later NULL does not replace an
            // earlier value of the same name: id = 5 followed by id = NULL leaves 5.
            if (v.isNull()) continue;
            if (v.kind() == Value::Kind::Float)
                row.insert_or_assign(rs.columns[i].name, Value(static_cast<double>(v.asFloat())));
            else
                row.insert_or_assign(rs.columns[i].name, std::move(v));
        }
        out.push_back(std::move(row));
    }
    return out;
}

template <class Rows>
std::vector<TextRow> textRows(Rows&& rs) {
    std::vector<TextRow> out;
    out.reserve(rs.rows.size());
    for (auto& values : rs.rows) {
        TextRow row;
        for (std::size_t i = 0; i < values.size(); ++i) {
            auto& v = values[i];
            if (v.kind() == Value::Kind::Text) {
                // v is a reference, and is_const is false for any reference type, so the reference
                // has to be stripped before the test. A const cell is copied, any other gives up
                // its text.
                if constexpr (std::is_const_v<std::remove_reference_t<decltype(v)>>) {
                    row.insert_or_assign(rs.columns[i].name, v.text());
                } else {
                    row.insert_or_assign(rs.columns[i].name, std::move(v).takeText());
                }
            } else if (v.kind() == Value::Kind::Int) {
                row.insert_or_assign(rs.columns[i].name, std::to_string(v.asInt()));
            }
        }
        out.push_back(std::move(row));
    }
    return out;
}

// Column positions grouped by name in sorted name order, positions in result order: a row's
// member for a name is the last of its columns that the row shape keeps.
std::vector<std::pair<std::string_view, std::vector<std::size_t>>> columnsByName(
    const ResultSet& rs) {
    std::vector<std::size_t> order(rs.columns.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // The sort must be stable: it keeps columns of equal name in result order, which eachMember
    // relies on to find the last one.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return rs.columns[a].name < rs.columns[b].name;
    });
    // Columns b, a, b give (a, [1]), (b, [0, 2]). The names are views into rs.columns, so the
    // result must outlive this list and its columns must not change meanwhile.
    std::vector<std::pair<std::string_view, std::vector<std::size_t>>> byName;
    byName.reserve(order.size());
    for (const std::size_t i : order) {
        if (byName.empty() || byName.back().first != rs.columns[i].name)
            byName.emplace_back(rs.columns[i].name, std::vector<std::size_t>{});
        byName.back().second.push_back(i);
    }
    return byName;
}

// Calls member(k, value) for each member of a row of the shape that `keep` describes, in
// member order, k being the member's place in `names`: the one converter of both the JSON rows
// and the rows written straight as text.
template <class Names, class Values, class Keep, class Member>
void eachMember(const Names& names, Values& values, Keep keep, Member member) {
    for (std::size_t k = 0; k < names.size(); ++k) {
        const auto& positions = names[k].second;
        // Walks from the last column of the name to the first and stops at the first kept cell,
        // the same choice that overwriting makes in the map rows. For positions [0, 2] with NULL
        // in 2, cell 0 is used; if no cell is kept, the name gets no member. Positions beyond a
        // short row are passed over.
        for (auto p = positions.rbegin(); p != positions.rend(); ++p) {
            if (*p >= values.size() || !keep(values[*p])) continue;
            member(k, values[*p]);
            break;
        }
    }
}

template <class Keep, class Member>
json::Json rowsJson(ResultSet& rs, Keep keep, Member member) {
    // Grouped once per result and reused for each row, which saves a sort or key lookup per cell.
    const auto names = columnsByName(rs);
    json::Json list = json::Json::array();
    auto& rows = list.get_ref<json::Json::array_t&>();
    rows.reserve(rs.rows.size());
    for (auto& values : rs.rows) {
        json::Json row = json::objectWithRoom(names.size());
        eachMember(names, values, keep, [&](std::size_t k, Value& v) {
            // Appending without a lookup is right only because columnsByName yields each name once
            // and in sorted order. The value is handed over as an rvalue, so member may empty it.
            json::appendNewMember(row, std::string(names[k].first), member(std::move(v)));
        });
        rows.push_back(std::move(row));
    }
    return list;
}

bool keptAsText(const Value& v) {
    return v.kind() == Value::Kind::Text || v.kind() == Value::Kind::Int;
}

}  // namespace

json::Json typedRowsJson(ResultSet&& rs) {
    // Yields the members that rows2mapObjects would, without building a map per row: NULLs left
    // out, floats widened to double, texts moved.
    return rowsJson(
        rs, [](const Value& v) { return !v.isNull(); },
        [](Value&& v) {
            if (v.kind() == Value::Kind::Float)
                return toJson(Value(static_cast<double>(v.asFloat())));
            if (v.kind() == Value::Kind::Text) return json::Json(std::move(v).takeText());
            return toJson(v);
        });
}

json::Json textRowsJson(ResultSet&& rs) {
    return rowsJson(rs, keptAsText, [](Value&& v) {
        // Integers become JSON strings, 42 giving "42". keptAsText lets only Int and Text through,
        // so the line below can count on a text.
        if (v.kind() == Value::Kind::Int) return json::Json(std::to_string(v.asInt()));
        return json::Json(std::move(v).takeText());
    });
}

void writeTextRows(std::string& out, const ResultSet& rs) {
    // Goes through the same writer as the text pages of the query forms. The result is const and
    // its cells are only read, so it can be used again afterwards.
    PageWriter writer(PageShape::Objects, CellForm::Text);
    feed(writer, rs);
    writer.writeTo(out);
}

std::vector<TypedRow> rows2mapObjects(const ResultSet& rs) {
    return typedRows(rs);
}

std::vector<TypedRow> rows2mapObjects(ResultSet&& rs) {
    // A named rvalue reference is an lvalue, so typedRows sees a non-const ResultSet and moves
    // from it, whereas the const overload above copies.
    return typedRows(rs);
}

std::vector<TextRow> rows2textRows(const ResultSet& rs) {
    return textRows(rs);
}

std::vector<TextRow> rows2textRows(ResultSet&& rs) {
    return textRows(rs);
}

std::vector<TextRow> Rows2Strings(const ResultSet& rs) {
    std::vector<TextRow> out;
    out.reserve(rs.rows.size());
    for (const auto& values : rs.rows) {
        TextRow row;
        // No cell is skipped here: every column gets a key, NULL ones included, with whatever
        // toText() makes of the value.
        for (std::size_t i = 0; i < values.size(); ++i)
            row.insert_or_assign(rs.columns[i].name, values[i].toText());
        out.push_back(std::move(row));
    }
    return out;
}

// Rounds halves away from zero: toFixed(-1.25, 1) scales to -12.5, adds -0.5, cuts -13.0 and
// returns -1.3.
double toFixed(double num, int precision) {
    double scale = std::pow(10.0, precision);
    double product = num * scale;
    // Returned unrounded when scaling overflows, gives NaN or reaches 9.2e18. Doubles of that size
    // have no fractional part left, so rounding would change nothing.
    if (!std::isfinite(product) || std::fabs(product) >= 9.2e18) return num;
    double rounded = std::trunc(product + std::copysign(0.5, product));
    return rounded / scale;
}

Value getValue(const Value& raw, std::string_view typeName) {
    // Values the client already delivered typed are kept as they are, NULL included; only texts
    // are interpreted. A DECIMAL is text even from a prepared statement, so it is converted below.
    if (raw.kind() != Value::Kind::Text) return raw;
    const std::string& s = raw.text();
    if (typeName == "INT" || typeName == "INTEGER" || typeName == "TINYINT" ||
        typeName == "SMALLINT" || typeName == "MEDIUMINT" || typeName == "BIGINT") {
        // Signed first, then unsigned for the upper half of BIGINT UNSIGNED: 18446744073709551615
        // does not fit an int64 but does fit a uint64. The unsigned reading must use up the whole
        // text; when neither reading works the result is 0, not an error.
        if (auto v = raw.toInt64()) return Value(*v);
        std::uint64_t u = 0;
        auto r = std::from_chars(s.data(), s.data() + s.size(), u);
        if (r.ec == std::errc() && r.ptr == s.data() + s.size() && !s.empty()) return Value(u);
        return Value(std::int64_t{0});
    }
    if (typeName == "BOOL") {
        // Only these six spellings are true; any other text, the empty one included, is false.
        return Value(s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True");
    }
    if (typeName == "FLOAT" || typeName == "DOUBLE" || typeName == "DECIMAL") {
        double d = 0;
        const char* b = s.data();
        const char* e = b + s.size();
        // from_chars accepts a leading minus but no plus sign, so the plus is stepped over first.
        if (b != e && *b == '+') ++b;
        auto r = std::from_chars(b, e, d);
        // Trailing characters or a number out of range give 0 instead of a partly read value.
        if (r.ec != std::errc() || r.ptr != e) d = 0;
        // A text in exponent form keeps its value; rounding it to the digits after "." would
        // turn 1e-7 into 0.
        if (s.find_first_of("eE") != std::string::npos) return Value(d);
        std::size_t dot = s.find('.');
        // Keeps as many decimals as the text shows: "12.50" has size 5 and its dot at 2, so 5 - 2
        // - 1 = 2 digits. Without a dot the value is rounded to a whole number.
        int decimals = dot == std::string::npos ? 0 : static_cast<int>(s.size() - dot - 1);
        return Value(toFixed(d, decimals));
    }
    // Other column types, such as VARCHAR, keep their text.
    return raw;
}

// Row keys are unique and sorted: members are appended without a lookup each.
json::Json toJson(const TypedRow& row) {
    json::Json j = json::objectWithRoom(row.size());
    for (const auto& [k, v] : row) json::appendNewMember(j, k, toJson(v));
    return j;
}

json::Json toJson(const TextRow& row) {
    json::Json j = json::objectWithRoom(row.size());
    for (const auto& [k, v] : row) json::appendNewMember(j, k, v);
    return j;
}

json::Json toJson(const std::vector<TypedRow>& rows) {
    json::Json j = json::Json::array();
    // Reserving on the underlying array keeps it from being moved as it grows; the row count is
    // known beforehand.
    j.get_ref<json::Json::array_t&>().reserve(rows.size());
    for (const auto& r : rows) j.push_back(toJson(r));
    return j;
}

json::Json toJson(const std::vector<TextRow>& rows) {
    json::Json j = json::Json::array();
    j.get_ref<json::Json::array_t&>().reserve(rows.size());
    for (const auto& r : rows) j.push_back(toJson(r));
    return j;
}

json::Json toJson(TextRow&& row) {
    json::Json j = json::objectWithRoom(row.size());
    // Only the values are moved; keys are copied, so the row is left with its keys and emptied
    // texts.
    for (auto& [k, v] : row) json::appendNewMember(j, k, std::move(v));
    return j;
}

json::Json toJson(std::vector<TextRow>&& rows) {
    json::Json j = json::Json::array();
    j.get_ref<json::Json::array_t&>().reserve(rows.size());
    // r is an lvalue here; without std::move the const overload would be chosen and each text
    // copied.
    for (auto& r : rows) j.push_back(toJson(std::move(r)));
    return j;
}

}  // namespace eq::db
