// .xlsx uploads as the Excel import reads them: the upload through the sheet reader with the
// service's unpacked budget, its sheet names, and the first rows of each sheet.
//
// Two shapes of input. An upload as it comes (anything not starting with the byte 0x00), or
// 0x00 followed by five parts separated by 0xFF (workbook, workbook relationships, sheet,
// shared strings, styles) that this program packs into an archive first: the archive's
// checksums would otherwise refuse nearly every change the fuzzer makes to the XML inside.
#include <unistd.h>
#include <zip.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_input.h"
#include "sheets/import_excel.h"
#include "sheets/xlsx_reader.h"

namespace fs = std::filesystem;
using eq::sheets::XlsxReader;

namespace {

fs::path scratch;

std::string packed(const std::vector<std::pair<std::string, std::string_view>>& entries) {
    const fs::path path = scratch / "packed.xlsx";
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (z == nullptr) std::abort();
    for (const auto& [name, content] : entries) {
        zip_source_t* src = zip_source_buffer(z, content.data(), content.size(), 0);
        const zip_int64_t index =
            src != nullptr ? zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE) : -1;
        if (index < 0 ||
            zip_set_file_compression(z, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0) != 0) {
            std::abort();
        }
    }
    if (zip_close(z) != 0) std::abort();
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    eq::fuzz::quietLogs();
    scratch = eq::fuzz::scratchFolder("xlsx");
    fs::create_directories(scratch);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string upload;
    if (size > 0 && data[0] == 0) {
        const auto parts = eq::fuzz::fields(eq::fuzz::text(data + 1, size - 1), 5);
        upload = packed({
            {"[Content_Types].xml", "<Types/>"},
            {"_rels/.rels",
             R"(<Relationships><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>)"},
            {"xl/workbook.xml", parts[0]},
            {"xl/_rels/workbook.xml.rels", parts[1]},
            {"xl/worksheets/sheet1.xml", parts[2]},
            {"xl/sharedStrings.xml", parts[3]},
            {"xl/styles.xml", parts[4]},
        });
    } else {
        upload.assign(eq::fuzz::text(data, size));
    }
    try {
        const XlsxReader reader(std::move(upload));
        const auto names = reader.sheetNames();
        // The import reads the one sheet it is told; a few of them are enough here.
        for (std::size_t i = 0; i < names.size() && i < 4; ++i) {
            (void)reader.readSheet(names[i], eq::sheets::kImportMaxRows);
        }
        (void)reader.readSheet("Sheet1", eq::sheets::kImportMaxRows);
    } catch (const eq::sheets::XlsxError&) {
    }
    return 0;
}
