/*
 * Builds workbooks and zip archives for tests and returns them as byte strings. The writing
 * libraries are given a path, so writeWorkbook and makeZip both reserve a temporary file, let the
 * library write and close it, then read it back and delete it. The close has to come before the
 * read, because it is what completes the file. minimalParts touches no file: it composes the XML
 * parts that makeZip can pack, which gives tests control over markup a workbook library would not
 * write.
 */
#include "workbook_files.h"

#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/test_db.h"

namespace eq::sheets::testing {
namespace {

// The file already exists, empty, when its path is returned; the caller overwrites it and
// slurpAndRemove deletes it.
std::string tempPath(const char* suffix) {
    std::string pattern = test::tempDir() + "/eq-sheets-XXXXXX";
    pattern += suffix;
    // mkstemps replaces the X characters in place, so it needs a writable, null-terminated copy.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    // The suffix length tells mkstemps where the X characters end: 5 for ".xlsx", 4 for ".zip".
    const int fd = mkstemps(buf.data(), static_cast<int>(std::char_traits<char>::length(suffix)));
    if (fd < 0) throw std::runtime_error("mkstemps failed");
    close(fd);
    return buf.data();
}

// A file that cannot be opened gives an empty string, not an exception.
std::string slurpAndRemove(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream os;
    os << in.rdbuf();
    std::remove(path.c_str());
    return os.str();
}

}  // namespace

// The callback only borrows the workbook and must not close it, since that happens here.
std::string writeWorkbook(const std::function<void(lxw_workbook*)>& fill, bool constantMemory) {
    const std::string path = tempPath(".xlsx");
    lxw_workbook_options options{};
    // In constant-memory mode a row is flushed once a later one begins, so the callback has to
    // write rows in ascending order.
    options.constant_memory = constantMemory ? LXW_TRUE : LXW_FALSE;
    // Held in a local because the options keep only the pointer, which must stay valid until the
    // workbook is closed.
    const std::string tmp = test::tempDir();
    options.tmpdir = const_cast<char*>(tmp.c_str());
    lxw_workbook* wb = workbook_new_opt(path.c_str(), &options);
    if (!wb) throw std::runtime_error("workbook_new_opt failed");
    fill(wb);
    // Closing writes the file and also frees wb, which must not be used afterwards.
    if (workbook_close(wb) != LXW_NO_ERROR) throw std::runtime_error("workbook_close failed");
    return slurpAndRemove(path);
}

std::string simpleWorkbook(const std::string& sheet,
                           const std::vector<std::vector<std::string>>& rows) {
    return writeWorkbook([&](lxw_workbook* wb) {
        lxw_worksheet* ws = workbook_add_worksheet(wb, sheet.c_str());
        for (std::size_t r = 0; r < rows.size(); ++r) {
            for (std::size_t c = 0; c < rows[r].size(); ++c) {
                // Empty strings are skipped, so such a cell is absent from the sheet instead of
                // present and empty.
                if (rows[r][c].empty()) continue;
                worksheet_write_string(ws, static_cast<lxw_row_t>(r), static_cast<lxw_col_t>(c),
                                       rows[r][c].c_str(), nullptr);
            }
        }
    });
}

std::string makeZip(const std::vector<std::pair<std::string, std::string>>& entries) {
    const std::string path = tempPath(".zip");
    int err = 0;
    // tempPath has already created the file, so ZIP_TRUNCATE makes libzip disregard what is there
    // and start a new archive.
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z) throw std::runtime_error("zip_open failed");
    for (const auto& [name, content] : entries) {
        // The 0 leaves the buffer with its owner. libzip reads it only in zip_close, so the
        // caller's strings must live until then; binding the entries by reference keeps the
        // pointers on those strings and not on copies.
        zip_source_t* src = zip_source_buffer(z, content.data(), content.size(), 0);
        if (!src || zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE) < 0) {
            throw std::runtime_error("zip_file_add failed");
        }
    }
    if (zip_close(z) != 0) throw std::runtime_error("zip_close failed");
    return slurpAndRemove(path);
}

std::vector<std::pair<std::string, std::string>> minimalParts(const std::string& sheetXml,
                                                              const std::string& sstXml,
                                                              const std::string& stylesXml,
                                                              const std::string& workbookPr) {
    const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    // rId1 must match the r:id of the sheet in xl/workbook.xml below. The targets differ in form
    // on purpose of coverage: the shared strings use an absolute path, the others one relative to
    // xl/.
    std::string wbRels =
        R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
        R"(<Relationship Id="rId1" Type=")" +
        rel + R"(/worksheet" Target="worksheets/sheet1.xml"/>)";
    if (!sstXml.empty()) {
        wbRels += R"(<Relationship Id="rId2" Type=")" + rel +
                  R"(/sharedStrings" Target="/xl/sharedStrings.xml"/>)";
    }
    if (!stylesXml.empty()) {
        wbRels += R"(<Relationship Id="rId3" Type=")" + rel + R"(/styles" Target="styles.xml"/>)";
    }
    wbRels += "</Relationships>";
    std::vector<std::pair<std::string, std::string>> parts = {
        {"[Content_Types].xml",
         R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>)"},
        {"_rels/.rels",
         R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type=")" +
             rel + R"(/officeDocument" Target="xl/workbook.xml"/></Relationships>)"},
        {"xl/workbook.xml",
         R"(<?xml version="1.0" encoding="UTF-8"?><x:workbook xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r=")" +
             rel + R"(">)" + workbookPr +
             R"(<x:sheets><x:sheet name="S" sheetId="1" r:id="rId1"/></x:sheets></x:workbook>)"},
        {"xl/_rels/workbook.xml.rels", wbRels},
        {"xl/worksheets/sheet1.xml", sheetXml},
    };
    // The same conditions as for the relationships above, so that no relationship points to an
    // absent part.
    if (!sstXml.empty()) parts.emplace_back("xl/sharedStrings.xml", sstXml);
    if (!stylesXml.empty()) parts.emplace_back("xl/styles.xml", stylesXml);
    return parts;
}

}  // namespace eq::sheets::testing
