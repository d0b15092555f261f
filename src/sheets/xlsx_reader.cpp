/*
 * Opens a zip archive held in memory, follows its relationship files to the workbook part, and
 * turns sheet XML into cell texts. The constructor does the opening once: it lists the sheets and
 * loads the shared strings and style kinds, which later sheet reads look up by index. Part reads,
 * shared strings and the rows kept by readSheet draw on one running byte count that is not reset,
 * so repeated reads of a sheet add up. readSheet cuts out and parses one row at a time, while
 * readLayout parses the whole part. Damaged or missing sheet parts surface as XlsxError.
 */
#include "sheets/xlsx_reader.h"

#include <zip.h>

#include <cstring>
#include <map>
#include <pugixml.hpp>

#include "sheets/xlsx_cell_text.h"

namespace eq::sheets {
namespace {

// Column 16384 is the reference "XFD". parseReference compares against both limits after each
// character, so its running sums stop long before they could overflow.
constexpr std::size_t kMaxColumns = 16384;
constexpr std::size_t kMaxRows = 1048576;

// zip_discard closes the archive without writing anything back, which suits an archive opened
// read-only.
struct ZipCloser final {
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser final {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// Both "x:row" and "row" give "row", so workbooks that prefix their elements read the same as
// those that don't. The result is a view into the argument, which has to outlive it.
std::string_view localName(const char* qualified) {
    std::string_view name(qualified);
    const auto colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

template <class F>
void forEachChild(const pugi::xml_node& parent, std::string_view name, F&& f) {
    for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_element && localName(child.name()) == name) f(child);
    }
}

// A null parent simply has no children, so lookups can be chained: if an outer element is absent,
// the inner lookups and attribute reads give empty results instead of failing.
pugi::xml_node firstChild(const pugi::xml_node& parent, std::string_view name) {
    for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_element && localName(child.name()) == name) return child;
    }
    return {};
}

// The attribute "id" of the relationships namespace, whatever its prefix.
std::string relationshipId(const pugi::xml_node& node) {
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
        std::string_view n(a.name());
        // The colon and at least one character before it are required, so "sheetId" or an
        // unprefixed "id" on the same element is not taken for the relationship id.
        if (n.size() > 3 && n.substr(n.size() - 3) == ":id") return a.value();
    }
    return {};
}

// Folder part of a part name, with its final "/" ("xl/" of "xl/workbook.xml").
std::string folderOf(const std::string& part) {
    const auto slash = part.rfind('/');
    return slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
}

// Resolves a relationship target against the folder of its source part.
std::string resolveTarget(const std::string& folder, std::string_view target) {
    // A leading "/" makes the target relative to the archive root. With folder "xl/",
    // "/xl/styles.xml" stays under "xl" once, while "worksheets/sheet1.xml" becomes
    // "xl/worksheets/sheet1.xml".
    std::string joined = !target.empty() && target.front() == '/' ? std::string(target.substr(1))
                                                                  : folder + std::string(target);
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= joined.size()) {
        auto end = joined.find('/', start);
        if (end == std::string::npos) end = joined.size();
        const std::string piece = joined.substr(start, end - start);
        if (piece == "..") {
            // A ".." removes the last folder kept, so "xl/../media/a.png" gives "media/a.png". At
            // the root there is nothing to remove and it is dropped, so a result cannot climb
            // above the archive root.
            if (!parts.empty()) parts.pop_back();
        } else if (!piece.empty() && piece != ".") {
            parts.push_back(piece);
        }
        start = end + 1;
    }
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
    return out;
}

// The text of a string item (<si> or <is>): its own <t>, or the <t> of its rich-text runs.
// Phonetic runs (<rPh>) are not part of the text.
std::string stringItemText(const pugi::xml_node& item) {
    std::string text;
    for (pugi::xml_node child = item.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element) continue;
        const auto name = localName(child.name());
        if (name == "t") {
            text += child.text().get();
        } else if (name == "r") {
            forEachChild(child, "t", [&](const pugi::xml_node& t) { text += t.text().get(); });
        }
    }
    return decodeEscapes(text);
}

// "B12" -> column 2, row 12 (1-based); false when it is no cell reference.
bool parseReference(std::string_view ref, std::size_t& column, std::size_t& row) {
    std::size_t i = 0;
    column = 0;
    while (i < ref.size() &&
           ((ref[i] >= 'A' && ref[i] <= 'Z') || (ref[i] >= 'a' && ref[i] <= 'z'))) {
        // Clearing this bit turns an ASCII lower-case letter into upper case, so "b12" reads like
        // "B12".
        const char c = static_cast<char>(ref[i] & ~0x20);
        // Base 26 with digits 1 to 26 and no zero: "XFD" is 24, then 24 * 26 + 6 = 630, then 630 *
        // 26 + 4 = 16384.
        column = column * 26 + static_cast<std::size_t>(c - 'A' + 1);
        if (column > kMaxColumns) return false;
        ++i;
    }
    if (i == 0 || i > 3) return false;
    row = 0;
    const std::size_t digitsStart = i;
    while (i < ref.size() && ref[i] >= '0' && ref[i] <= '9') {
        row = row * 10 + static_cast<std::size_t>(ref[i] - '0');
        if (row > kMaxRows) return false;
        ++i;
    }
    // The whole text must be used up, with at least one digit and a row above zero: "B", "B0" and
    // "B12x" are all refused.
    return i == ref.size() && i > digitsStart && row > 0;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool isNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' ||
           c == '_' || c == '-' || c == '.' || static_cast<unsigned char>(c) >= 0x80;
}

// Accepts digits only, for a value from 1 to limit. On failure out may hold a partial value, so
// callers may use it only after true.
bool parseCount(std::string_view text, std::size_t limit, std::size_t& out) {
    if (text.empty()) return false;
    out = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        out = out * 10 + static_cast<std::size_t>(c - '0');
        if (out > limit) return false;
    }
    return out > 0;
}

}  // namespace

struct XlsxReader::Impl final {
    // The archive reads from this buffer without owning a copy, so it must not change while the
    // archive is open. Members are destroyed in reverse order, which closes the archive before the
    // buffer goes.
    std::string bytes;
    XlsxLimits limits;
    // Mutable because the const read methods also draw on the budget.
    mutable std::uint64_t unpacked = 0;
    std::unique_ptr<zip_t, ZipCloser> archive;
    std::vector<std::pair<std::string, std::string>> sheets;  // name -> part
    std::vector<std::string> sharedStrings;
    std::vector<NumberKind> styleKinds;  // per cell format (xf) index
    bool date1904 = false;
    std::size_t activeTab = 0;

    XlsxError overBudget() const {
        return XlsxError("the workbook unpacks to more than " +
                         std::to_string(limits.maxUnpackedBytes) + " bytes; it is refused");
    }

    // Counts `bytes` against the budget. What the reader keeps (shared strings, the cells of
    // the rows read) counts as well as what it unpacks: a few hundred bytes of rows each naming
    // column XFD, or one long shared string named by every cell, would otherwise become
    // gigabytes of held text from a part well within the budget.
    void charge(std::uint64_t bytes) const {
        // With a limit of 100 and 90 used, 10 more bytes pass and 11 are refused. The min keeps
        // the unsigned subtraction from wrapping to a huge allowance, and comparing with the
        // remainder avoids an overflowing sum.
        if (bytes > limits.maxUnpackedBytes - std::min(unpacked, limits.maxUnpackedBytes)) {
            throw overBudget();
        }
        unpacked += bytes;
    }

    std::optional<std::string> readPart(const std::string& name) const {
        const zip_int64_t index = zip_name_locate(archive.get(), name.c_str(), ZIP_FL_NOCASE);
        // An absent part is not an error here; the caller decides. Styles and shared strings may
        // be missing, but the workbook part and a requested sheet may not.
        if (index < 0) return std::nullopt;
        const std::uint64_t budget =
            limits.maxUnpackedBytes > unpacked ? limits.maxUnpackedBytes - unpacked : 0;
        zip_stat_t st;
        zip_stat_init(&st);
        const bool sized =
            zip_stat_index(archive.get(), static_cast<zip_uint64_t>(index), 0, &st) == 0 &&
            (st.valid & ZIP_STAT_SIZE);
        // The declared size allows refusal before anything is unpacked. It is only a first check:
        // the loop below counts the bytes that really arrive.
        if (sized && st.size > budget) throw overBudget();
        std::unique_ptr<zip_file_t, ZipFileCloser> file(
            zip_fopen_index(archive.get(), static_cast<zip_uint64_t>(index), 0));
        if (!file) {
            throw XlsxError("the workbook part " + name +
                            " cannot be read: " + zip_strerror(archive.get()));
        }
        std::string data;
        // Grown by doubling, a part near the budget would hold twice its size.
        if (sized) data.reserve(static_cast<std::size_t>(st.size));
        char buf[65536];
        for (;;) {
            const zip_int64_t n = zip_fread(file.get(), buf, sizeof buf);
            if (n < 0) {
                throw XlsxError("the workbook part " + name +
                                " cannot be read: " + zip_file_strerror(file.get()));
            }
            if (n == 0) break;
            // Checked before the append, so data never grows past the budget even when the archive
            // declares no size or one that is too small.
            if (data.size() + static_cast<std::uint64_t>(n) > budget) throw overBudget();
            data.append(buf, static_cast<std::size_t>(n));
        }
        unpacked += data.size();
        return data;
    }

    void parse(const std::string& name, std::string& data, pugi::xml_document& doc) const {
        // Parsing in place rewrites data, and the nodes of doc point into it, so the caller must
        // keep data alive and untouched for as long as doc is used. The whitespace flag keeps a
        // text that is nothing but blanks, such as a <t> holding one space.
        const auto result = doc.load_buffer_inplace(
            data.data(), data.size(), pugi::parse_default | pugi::parse_ws_pcdata_single);
        if (!result) {
            throw XlsxError("the workbook part " + name +
                            " is not valid XML: " + result.description());
        }
    }

    // Relationship id -> target part, and the targets by relationship type suffix.
    std::map<std::string, std::string> relationships(const std::string& part,
                                                     std::map<std::string, std::string>* byType) {
        // "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels"; the empty name stands for the
        // package itself and gives "_rels/.rels".
        const std::string relsName =
            folderOf(part) + "_rels/" + part.substr(folderOf(part).size()) + ".rels";
        std::map<std::string, std::string> out;
        auto data = readPart(relsName);
        if (!data) return out;
        pugi::xml_document doc;
        parse(relsName, *data, doc);
        forEachChild(
            firstChild(doc, "Relationships"), "Relationship", [&](const pugi::xml_node& r) {
                // External targets lie outside the archive, so they must not be resolved to part
                // names.
                if (std::string_view(r.attribute("TargetMode").value()) == "External") return;
                const std::string target =
                    resolveTarget(folderOf(part), r.attribute("Target").value());
                out[r.attribute("Id").value()] = target;
                if (byType) {
                    // Only the segment after the last "/" is kept, such as "styles". When several
                    // relationships share a type, as worksheets do, the last one wins here, so
                    // sheets are looked up by id instead.
                    std::string_view type(r.attribute("Type").value());
                    const auto slash = type.rfind('/');
                    (*byType)[std::string(
                        slash == std::string_view::npos ? type : type.substr(slash + 1))] = target;
                }
            });
        return out;
    }

    std::string workbookPart() {
        std::map<std::string, std::string> byType;
        relationships("", &byType);  // _rels/.rels
        const auto it = byType.find("officeDocument");
        // The customary path serves when the root relationships are absent or name no workbook.
        return it != byType.end() ? it->second : "xl/workbook.xml";
    }

    void loadSharedStrings(const std::string& part) {
        auto data = readPart(part);
        if (!data) return;
        forEachElement(part, *data, "si", [&](const pugi::xml_node& si) {
            std::string text = stringItemText(si);
            // Charged before the text is stored, with the string object included, so a great many
            // empty strings also use up the budget.
            charge(sizeof(std::string) + text.size());
            sharedStrings.push_back(std::move(text));
        });
    }

    void loadStyles(const std::string& part) {
        auto data = readPart(part);
        if (!data) return;
        pugi::xml_document doc;
        parse(part, *data, doc);
        const auto sheet = firstChild(doc, "styleSheet");
        // The custom codes have to be collected before the cell formats are walked, because each
        // format refers to its code by id.
        std::map<int, std::string> codes;
        forEachChild(firstChild(sheet, "numFmts"), "numFmt", [&](const pugi::xml_node& f) {
            codes[f.attribute("numFmtId").as_int()] = f.attribute("formatCode").value();
        });
        forEachChild(firstChild(sheet, "cellXfs"), "xf", [&](const pugi::xml_node& xf) {
            const int id = xf.attribute("numFmtId").as_int();
            const auto code = codes.find(id);
            // One entry is added per xf, in order, so that the position in styleKinds equals the
            // index in a cell's "s" attribute. An id without a numFmt entry passes an empty code
            // and is classified by the id alone.
            styleKinds.push_back(
                classifyNumberFormat(id, code == codes.end() ? std::string_view() : code->second));
        });
    }

    void open() {
        if (bytes.empty())
            throw XlsxError("the upload is not an .xlsx workbook (not a zip archive)");
        zip_error_t error;
        zip_error_init(&error);
        // The 0 tells libzip not to free the buffer, which stays owned by bytes.
        zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
        if (!source) {
            zip_error_fini(&error);
            throw XlsxError("the upload cannot be read");
        }
        zip_t* z = zip_open_from_source(source, ZIP_RDONLY, &error);
        if (!z) {
            // A failed open leaves the source with the caller, while a successful one hands it to
            // the archive, so it is freed on this path only. The error code is read before
            // zip_error_fini clears it.
            zip_source_free(source);
            const int code = zip_error_code_zip(&error);
            zip_error_fini(&error);
            if (code == ZIP_ER_NOZIP || code == ZIP_ER_INCONS) {
                throw XlsxError("the upload is not an .xlsx workbook (not a zip archive)");
            }
            throw XlsxError("the upload is not an .xlsx workbook (damaged zip archive)");
        }
        zip_error_fini(&error);
        archive.reset(z);

        const std::string workbook = workbookPart();
        auto data = readPart(workbook);
        if (!data) throw XlsxError("the upload is not an .xlsx workbook (no workbook part)");
        std::map<std::string, std::string> byType;
        const auto rels = relationships(workbook, &byType);
        pugi::xml_document doc;
        parse(workbook, *data, doc);
        const auto root = firstChild(doc, "workbook");
        const std::string_view d1904(firstChild(root, "workbookPr").attribute("date1904").value());
        date1904 = d1904 == "1" || d1904 == "true";
        activeTab = firstChild(firstChild(root, "bookViews"), "workbookView")
                        .attribute("activeTab")
                        .as_uint();
        forEachChild(firstChild(root, "sheets"), "sheet", [&](const pugi::xml_node& s) {
            const auto it = rels.find(relationshipId(s));
            // A sheet with an unknown relationship is still listed, with an empty part name, so
            // that positions in the list keep matching activeTab.
            sheets.emplace_back(s.attribute("name").value(),
                                it == rels.end() ? std::string() : it->second);
        });
        if (auto it = byType.find("sharedStrings"); it != byType.end())
            loadSharedStrings(it->second);
        if (auto it = byType.find("styles"); it != byType.end()) loadStyles(it->second);
    }

    std::string cellText(const pugi::xml_node& c) const {
        const std::string_view type(c.attribute("t").value());
        const auto v = firstChild(c, "v");
        const std::string_view value(v.text().get());
        if (type == "s") {
            std::size_t index = 0;
            bool digits = !value.empty();
            for (char ch : value) {
                // The size test stops the loop before index can overflow: with 10 strings, "99999"
                // reaches 99 after two digits and is rejected at the third. An index just past the
                // end can leave the loop, so it is compared again below.
                if (ch < '0' || ch > '9' || index > sharedStrings.size()) {
                    digits = false;
                    break;
                }
                index = index * 10 + static_cast<std::size_t>(ch - '0');
            }
            if (!digits || index >= sharedStrings.size()) {
                throw XlsxError("a cell names a shared string that the workbook does not have");
            }
            return sharedStrings[index];
        }
        if (type == "inlineStr") return stringItemText(firstChild(c, "is"));
        if (type == "b") return value == "1" || value == "true" ? "TRUE" : "FALSE";
        if (type == "str" || type == "e") return decodeEscapes(value);
        if (type == "d") {  // ISO 8601 date, time or date-time
            std::string text(value);
            // "2024-03-05T14:30:00" becomes "2024-03-05 14:30:00", and a midnight time is dropped
            // to leave the date alone. Taking eight characters cuts off fractions of a second and
            // a zone suffix. A text without "T" stays as it is.
            if (const auto t = text.find('T'); t != std::string::npos) {
                std::string clock = text.substr(t + 1, 8);
                text = text.substr(0, t);
                if (clock != "00:00:00") text += " " + clock;
            }
            return text;
        }
        // A cell that has a style but no value is empty, and must not reach the number
        // conversions.
        if (value.empty()) return {};
        const auto style = c.attribute("s");
        // A cell without "s" uses format 0. An index beyond the loaded formats, or a workbook
        // without styles, is treated as a plain number.
        const std::size_t s = style ? style.as_uint() : 0;
        if (s < styleKinds.size() && styleKinds[s] != NumberKind::Plain) {
            return dateTimeText(value, styleKinds[s], date1904);
        }
        return numberText(value);
    }

    // Sheet parts are read one row element at a time, so that the memory of the parsed form
    // stays that of one row however large the part is.
    SheetRows readRows(const std::string& part, std::size_t maxRows) const {
        auto data = readPart(part);
        if (!data) throw XlsxError("the workbook part " + part + " is missing");
        SheetRows out;
        std::size_t rowNumber = 0;
        forEachElement(part, *data, "row", [&](const pugi::xml_node& row) {
            std::size_t number = 0;
            // A row without a usable number follows the one before it: after r="5" comes 6. The
            // check below matters for this counted case, since parseCount already limits a written
            // number.
            rowNumber =
                parseCount(row.attribute("r").value(), kMaxRows, number) ? number : rowNumber + 1;
            if (rowNumber > kMaxRows) throw XlsxError("a row lies beyond the sheet's last row");
            std::size_t column = 0;
            std::vector<std::string>* cells = nullptr;
            forEachChild(row, "c", [&](const pugi::xml_node& c) {
                std::size_t col = 0, r = 0;
                const char* ref = c.attribute("r").value();
                if (*ref) {
                    if (!parseReference(ref, col, r)) {
                        throw XlsxError(std::string("a cell has the bad reference ") + ref);
                    }
                } else {
                    // A cell without a reference goes right after the previous cell, so one
                    // following "C4" lands in column 4. The row element alone decides the row; the
                    // row part of a reference is checked for form and range but not used for
                    // placing.
                    col = column + 1;
                }
                if (col > kMaxColumns)
                    throw XlsxError("a cell lies beyond the sheet's last column");
                column = col;
                std::string text = cellText(c);
                if (text.empty()) return;
                // Updated before the maxRows cut, so totalRows also counts rows that are not
                // returned. Rows past the cut are still parsed, and a bad cell there still throws.
                out.totalRows = std::max(out.totalRows, rowNumber);
                if (rowNumber > maxRows) return;
                // Rows are made on the first non-empty cell, so trailing blank rows take no space.
                // The pointer stays valid because out.rows is not resized again while this row
                // element is handled.
                if (!cells) {
                    if (out.rows.size() < rowNumber) {
                        // Charged before the resize, so that a distant row number is refused
                        // before its memory is taken. Going from 2 rows to row 10 charges 8 row
                        // objects, the gap included.
                        charge((rowNumber - out.rows.size()) * sizeof(out.rows.front()));
                        out.rows.resize(rowNumber);
                    }
                    cells = &out.rows[rowNumber - 1];
                }
                if (cells->size() < col) {
                    // Gaps are paid for too: a lone cell in XFD charges 16384 string objects.
                    charge((col - cells->size()) * sizeof(std::string));
                    cells->resize(col);
                }
                charge(text.size());
                (*cells)[col - 1] = std::move(text);
            });
        });
        // Fills up with empty rows to the promised length. If rows 1 and 50 hold text and maxRows
        // is 10, only one row was stored, and this makes it 10.
        out.rows.resize(std::min(out.totalRows, maxRows));
        return out;
    }

    // Calls f with each parsed element of the local name `element` (<row> of a sheet part, <si>
    // of the shared strings), in document order. These elements do not nest and their start
    // tags hold no ">", so each one is cut out as text and parsed on its own.
    template <class F>
    void forEachElement(const std::string& part, std::string_view xml, std::string_view element,
                        F&& f) const {
        const auto damaged = [&] { return XlsxError("the workbook part " + part + " is damaged"); };
        std::size_t pos = 0;
        while ((pos = xml.find('<', pos)) != std::string_view::npos) {
            // Comments, and CDATA sections below, are jumped over whole, so that a tag written
            // inside one is not taken for an element.
            if (xml.substr(pos, 4) == "<!--") {
                pos = xml.find("-->", pos);
                if (pos == std::string_view::npos) throw damaged();
                continue;
            }
            if (xml.substr(pos, 9) == "<![CDATA[") {
                pos = xml.find("]]>", pos);
                if (pos == std::string_view::npos) throw damaged();
                continue;
            }
            std::size_t nameEnd = pos + 1;
            while (nameEnd < xml.size() && isNameChar(xml[nameEnd])) ++nameEnd;
            const std::string_view qname = xml.substr(pos + 1, nameEnd - pos - 1);
            // The name must match in full and end at ">", "/" or a blank, so "<rowBreaks" is no
            // "row". Closing tags and declarations give an empty name and are passed over. The
            // temporary string lives until the comparison is done, which the view from localName
            // needs.
            if (nameEnd >= xml.size() || localName(std::string(qname).c_str()) != element ||
                !(xml[nameEnd] == '>' || xml[nameEnd] == '/' || isBlank(xml[nameEnd]))) {
                pos = nameEnd;
                continue;
            }
            const std::size_t tagEnd = xml.find('>', nameEnd);
            if (tagEnd == std::string_view::npos) throw damaged();
            std::size_t end = tagEnd + 1;
            // A self-closing element such as <row r="3"/> ends at its own tag; searching for a
            // closing tag would swallow the next element.
            if (xml[tagEnd - 1] != '/') {
                // The closing tag is sought with the same prefix as the opening one, so "<x:row>"
                // ends at "</x:row>".
                const std::string closer = "</" + std::string(qname) + ">";
                const std::size_t close = xml.find(closer, tagEnd);
                if (close == std::string_view::npos) throw damaged();
                end = close + closer.size();
            }
            pugi::xml_document doc;
            // load_buffer parses a copy, which leaves xml unchanged for the rest of the scan. An
            // undeclared prefix in the fragment does no harm, as pugixml does not resolve
            // namespaces.
            const auto result = doc.load_buffer(xml.data() + pos, end - pos,
                                                pugi::parse_default | pugi::parse_ws_pcdata_single);
            if (!result) {
                throw XlsxError("the workbook part " + part +
                                " is not valid XML: " + result.description());
            }
            // The document dies at the end of this pass, so f must copy what it wants to keep.
            f(doc.first_child());
            pos = end;
        }
    }
};

XlsxReader::XlsxReader(std::string bytes, XlsxLimits limits) : impl_(std::make_unique<Impl>()) {
    impl_->bytes = std::move(bytes);
    impl_->limits = limits;
    // The buffer and the limits have to be in place first, since opening already reads parts and
    // charges for them.
    impl_->open();
}

XlsxReader::~XlsxReader() = default;

std::vector<std::string> XlsxReader::sheetNames() const {
    std::vector<std::string> names;
    for (const auto& [name, part] : impl_->sheets) names.push_back(name);
    return names;
}

std::optional<SheetRows> XlsxReader::readSheet(std::string_view name, std::size_t maxRows) const {
    for (const auto& [sheetName, part] : impl_->sheets) {
        // With duplicate names the first sheet in workbook order is the one read.
        if (sheetName == name) return impl_->readRows(part, maxRows);
    }
    return std::nullopt;
}

std::optional<SheetLayout> XlsxReader::readLayout(std::string_view name) const {
    for (const auto& [sheetName, part] : impl_->sheets) {
        if (sheetName != name) continue;
        auto data = impl_->readPart(part);
        if (!data) throw XlsxError("the workbook part " + part + " is missing");
        // Declared after data, so it is destroyed first; its nodes point into that buffer.
        pugi::xml_document doc;
        impl_->parse(part, *data, doc);
        SheetLayout out;
        const auto ws = firstChild(doc, "worksheet");
        forEachChild(firstChild(ws, "sheetData"), "row", [&](const pugi::xml_node& row) {
            forEachChild(row, "c", [&](const pugi::xml_node& c) {
                std::string text = impl_->cellText(c);
                if (text.empty()) return;
                const std::string_view type(c.attribute("t").value());
                // The flag follows the cell type, not the look of the text: a date-styled number
                // gives a date as text and still counts as a number.
                out.cells[c.attribute("r").value()] =
                    SheetCell{std::move(text), type.empty() || type == "n"};
            });
        });
        forEachChild(firstChild(ws, "mergeCells"), "mergeCell", [&](const pugi::xml_node& m) {
            out.merges.emplace_back(m.attribute("ref").value());
        });
        // An active tab beyond the sheet list leaves activeSheet empty.
        if (impl_->activeTab < impl_->sheets.size()) {
            out.activeSheet = impl_->sheets[impl_->activeTab].first;
        }
        return out;
    }
    return std::nullopt;
}

}  // namespace eq::sheets
