/*
 * Reads workbooks built in memory with XlsxReader and compares the text of their cells, then
 * checks the helpers that turn raw cell values into text. Ordinary workbooks come from
 * writeWorkbook; minimalParts with makeZip supplies hand-written XML for markup that library does
 * not produce. The reader's constructor refuses bytes that are no workbook, while readSheet finds
 * a sheet by name, keeps rows up to a limit and refuses a sheet that unpacks too large. Both
 * refusals are XlsxError, whereas an unknown sheet name gives an empty optional.
 */
#include "sheets/xlsx_reader.h"

#include <gtest/gtest.h>

#include "sheets/xlsx_cell_text.h"
#include "workbook_files.h"

namespace eq::sheets {
namespace {

using testing::makeZip;
using testing::minimalParts;
using testing::writeWorkbook;
using Rows = std::vector<std::vector<std::string>>;

// The default namespace attribute, placed in the root tag of each hand-written part that uses
// unprefixed names.
const char* kMain = R"(xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main")";

// The data goes in as raw XML, so it must already be escaped and consist of row elements.
std::string sheetXml(const std::string& data) {
    return std::string(R"(<?xml version="1.0" encoding="UTF-8"?><worksheet )") + kMain +
           "><sheetData>" + data + "</sheetData></worksheet>";
}

// A missing sheet is recorded as a failure and gives empty rows, so the caller's comparison still
// runs without dereferencing an empty optional.
Rows rowsOf(const std::string& bytes, const std::string& sheet, std::size_t maxRows = 100) {
    XlsxReader reader(bytes);
    auto rows = reader.readSheet(sheet, maxRows);
    EXPECT_TRUE(rows.has_value());
    return rows ? rows->rows : Rows{};
}

TEST(XlsxReader, SheetListAndTheSheetsOwnCells) {
    const auto bytes = writeWorkbook([](lxw_workbook* wb) {
        lxw_worksheet* a = workbook_add_worksheet(wb, "设备");
        lxw_worksheet* b = workbook_add_worksheet(wb, "Second");
        worksheet_write_string(a, 0, 0, "first sheet", nullptr);
        worksheet_write_string(b, 0, 0, "second sheet", nullptr);
        // The text repeats one of the other sheet, so both cells refer to one entry of the shared
        // string table.
        worksheet_write_string(b, 0, 1, "first sheet", nullptr);  // shared with sheet 1
    });
    XlsxReader reader(bytes);
    EXPECT_EQ(reader.sheetNames(), (std::vector<std::string>{"设备", "Second"}));
    EXPECT_EQ(rowsOf(bytes, "设备"), (Rows{{"first sheet"}}));
    EXPECT_EQ(rowsOf(bytes, "Second"), (Rows{{"second sheet", "first sheet"}}));
    EXPECT_FALSE(reader.readSheet("second", 10).has_value());  // names compare exactly
    EXPECT_FALSE(reader.readSheet("Missing", 10).has_value());
}

// Decision: numbers give their shortest plain decimal; numbers under a date or time format
// give YYYY-MM-DD, YYYY-MM-DD hh:mm:ss or hh:mm:ss; booleans TRUE/FALSE; formulas their
// cached result.
TEST(XlsxReader, NumbersDatesBooleansAndFormulaResults) {
    const auto bytes = writeWorkbook([](lxw_workbook* wb) {
        lxw_worksheet* ws = workbook_add_worksheet(wb, "S");
        lxw_format* date = workbook_add_format(wb);
        format_set_num_format(date, "yyyy-mm-dd");
        lxw_format* dateTime = workbook_add_format(wb);
        format_set_num_format(dateTime, "yyyy/m/d h:mm");
        lxw_format* time = workbook_add_format(wb);
        format_set_num_format(time, "hh:mm:ss");
        lxw_format* builtinDate = workbook_add_format(wb);
        // A built-in format is stored by its number alone, without a format string, so the reader
        // has to know 14 as a date.
        format_set_num_format_index(builtinDate, 14);
        lxw_format* money = workbook_add_format(wb);
        format_set_num_format(money, "#,##0.00 \"d\"");  // a literal d is no date part
        worksheet_write_number(ws, 0, 0, 3.5, nullptr);
        // Without a date format this stays a number, though it would also be a valid date serial.
        worksheet_write_number(ws, 0, 1, 45000, nullptr);
        worksheet_write_number(ws, 0, 2, 0.1, nullptr);
        worksheet_write_number(ws, 0, 3, -2, nullptr);
        // Must come out as a 1 with twenty zeros, with no exponent.
        worksheet_write_number(ws, 0, 4, 1e20, nullptr);
        // The text is the stored value, 1234.5, not the displayed form with its separator, second
        // decimal and literal.
        worksheet_write_number(ws, 0, 5, 1234.5, money);
        lxw_datetime d{2024, 3, 5, 0, 0, 0};
        worksheet_write_datetime(ws, 1, 0, &d, date);
        lxw_datetime dt{2024, 3, 5, 14, 30, 15};
        // The format shows no seconds, yet the expected text has them: the format only decides the
        // kind of value, not its layout.
        worksheet_write_datetime(ws, 1, 1, &dt, dateTime);
        // The same moment under a format with time parts only gives 14:30:15 and loses its date.
        worksheet_write_datetime(ws, 1, 2, &dt, time);
        worksheet_write_number(ws, 1, 3, 45356, builtinDate);
        worksheet_write_boolean(ws, 2, 0, 1, nullptr);
        worksheet_write_boolean(ws, 2, 1, 0, nullptr);
        // libxlsxwriter does not calculate, so the result to be cached is passed in; the reader
        // returns it without evaluating the formula.
        worksheet_write_formula_num(ws, 2, 2, "=1+1", nullptr, 2);
        worksheet_write_formula_str(ws, 2, 3, "=\"a\"&\"b\"", nullptr, "ab");
    });
    EXPECT_EQ(rowsOf(bytes, "S"),
              (Rows{{"3.5", "45000", "0.1", "-2", "100000000000000000000", "1234.5"},
                    {"2024-03-05", "2024-03-05 14:30:15", "14:30:15", "2024-03-05"},
                    {"TRUE", "FALSE", "2", "ab"}}));
}

TEST(XlsxReader, SparseCellsArePlacedByTheirReference) {
    const auto bytes = writeWorkbook([](lxw_workbook* wb) {
        lxw_worksheet* ws = workbook_add_worksheet(wb, "S");
        worksheet_write_string(ws, 0, 0, "a1", nullptr);
        worksheet_write_string(ws, 2, 3, "d3", nullptr);
        worksheet_write_string(ws, 2, 1, "", nullptr);  // an empty string is an empty cell
        worksheet_write_string(ws, 4, 1, "b5", nullptr);
        worksheet_write_blank(ws, 4, 5, workbook_add_format(wb));  // formatted, no value
        worksheet_write_blank(ws, 7, 0, workbook_add_format(wb));  // trailing empty row
    });
    XlsxReader reader(bytes);
    const auto sheet = reader.readSheet("S", 100);
    ASSERT_TRUE(sheet);
    // Gaps before a value are filled, so D3 comes after three empty strings, and skipped rows 2
    // and 4 stay as empty rows. Nothing is kept after the last value: the blank F5 does not
    // lengthen row 5, and the blank A8 does not raise the total above 5.
    EXPECT_EQ(sheet->rows, (Rows{{"a1"}, {}, {"", "", "", "d3"}, {}, {"", "b5"}}));
    EXPECT_EQ(sheet->totalRows, 5u);
}

TEST(XlsxReader, RichTextAndInlineStrings) {
    const auto rich = writeWorkbook([](lxw_workbook* wb) {
        lxw_worksheet* ws = workbook_add_worksheet(wb, "S");
        lxw_format* bold = workbook_add_format(wb);
        format_set_bold(bold);
        lxw_rich_string_tuple a{nullptr, const_cast<char*>("plain ")};
        lxw_rich_string_tuple b{bold, const_cast<char*>("bold")};
        lxw_rich_string_tuple c{nullptr, const_cast<char*>(" 尾")};
        // libxlsxwriter finds the end of the runs by the closing null pointer.
        lxw_rich_string_tuple* runs[] = {&a, &b, &c, nullptr};
        worksheet_write_rich_string(ws, 0, 0, runs, nullptr);
        worksheet_write_string(ws, 0, 1, "  padded  ", nullptr);
    });
    // The runs are joined into one text without their formatting, and spaces at the edges survive.
    EXPECT_EQ(rowsOf(rich, "S"), (Rows{{"plain bold 尾", "  padded  "}}));

    // The constant-memory writer stores its strings inline in the sheet.
    const auto inlined = writeWorkbook(
        [](lxw_workbook* wb) {
            lxw_worksheet* ws = workbook_add_worksheet(wb, "S");
            worksheet_write_string(ws, 0, 0, "inline", nullptr);
            worksheet_write_string(ws, 1, 2, "行二", nullptr);
        },
        true);
    EXPECT_EQ(rowsOf(inlined, "S"), (Rows{{"inline"}, {"", "", "行二"}}));
}

// Parts written by other producers: prefixed names, cells without a reference, phonetic runs,
// escapes, error and ISO date cells, the 1904 date system.
TEST(XlsxReader, PartsOfOtherProducers) {
    // Item 0 holds _x000D_, the escape for a carriage return. Item 1 joins its two runs but must
    // leave out the phonetic text in rPh. Item 2 is a single space, which must not be trimmed to
    // nothing.
    const std::string sst = std::string(R"(<sst )") + kMain +
                            R"(><si><t>line_x000D_one</t></si>)"
                            R"(<si><r><t>漢</t></r><r><t xml:space="preserve"> 字</t></r>)"
                            R"(<rPh sb="0" eb="1"><t>かん</t></rPh></si>)"
                            R"(<si><t xml:space="preserve"> </t></si></sst>)";
    // The bracketed locale, the escaped hyphens and the second section must not hide that d, mmm
    // and yy make a date. Cells pick a format by position in cellXfs counted from 0, so s="1"
    // means format 164.
    const std::string styles =
        std::string(R"(<styleSheet )") + kMain +
        R"(><numFmts count="1"><numFmt numFmtId="164" formatCode="[$-409]d\-mmm\-yy;@"/></numFmts>)"
        R"(<cellXfs count="2"><xf numFmtId="0"/><xf numFmtId="164"/></cellXfs></styleSheet>)";
    // Cells without a reference follow the one before them: the first row fills A to C, and after
    // B3 the rest go to C3 through F3. The jump to r="3" leaves row 2 empty.
    const std::string sheet = sheetXml(
        R"(<row><c t="s"><v>0</v></c><c t="s"><v>1</v></c><c t="s"><v>2</v></c></row>)"
        R"(<row r="3"><c r="B3" t="e"><v>#DIV/0!</v></c><c t="d"><v>2024-05-01T00:00:00</v></c>)"
        R"(<c t="d"><v>2024-05-01T08:30:00</v></c><c s="1"><v>0</v></c><c t="str"><f>A1</f><v>x</v></c></row>)");
    const auto bytes = makeZip(minimalParts(sheet, sst, styles, R"(<x:workbookPr date1904="1"/>)"));
    // Serial 0 reads 1904-01-01 because the workbook part sets date1904. The ISO date at midnight
    // loses its time, while the one at 08:30 keeps it.
    EXPECT_EQ(rowsOf(bytes, "S"),
              (Rows{{"line\rone", "漢 字", " "},
                    {},
                    {"", "#DIV/0!", "2024-05-01", "2024-05-01 08:30:00", "1904-01-01", "x"}}));
}

TEST(XlsxReader, PrefixedRowsCommentsAndEmptyRowElements) {
    // The row inside the XML comment must not be read, and rowBreaks must not pass for a row
    // although its name starts the same way. Rows 2 and 3 are empty in the two ways XML allows.
    const std::string sheet =
        R"(<?xml version="1.0"?><x:worksheet xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
        R"(<x:sheetData><!-- <row r="9"><c><v>9</v></c></row> --><x:row r="1" spans="1:2">)"
        R"(<x:c r="A1" t="inlineStr"><x:is><x:t>a &lt;b&gt; &amp; c</x:t></x:is></x:c>)"
        R"(<x:c r="B1"><x:v>2</x:v></x:c></x:row><x:row r="2"/><x:row r="3"></x:row>)"
        R"(</x:sheetData><x:rowBreaks count="0"/></x:worksheet>)";
    XlsxReader reader(makeZip(minimalParts(sheet)));
    const auto rows = reader.readSheet("S", 10);
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->rows, (Rows{{"a <b> & c", "2"}}));
    // Neither form of empty row at the end counts towards the total.
    EXPECT_EQ(rows->totalRows, 1u);
}

TEST(XlsxReader, RowsBeyondTheLimitAreCountedNotKept) {
    const auto bytes = writeWorkbook(
        [](lxw_workbook* wb) {
            lxw_worksheet* ws = workbook_add_worksheet(wb, "S");
            for (lxw_row_t r = 0; r < 25; ++r) worksheet_write_number(ws, r, 0, r + 1, nullptr);
        },
        true);
    XlsxReader reader(bytes);
    const auto sheet = reader.readSheet("S", 10);
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->rows.size(), 10u);
    // Row r holds r + 1, so "10" in last place shows that the first ten rows were kept, in order.
    EXPECT_EQ(sheet->rows.back(), (std::vector<std::string>{"10"}));
    EXPECT_EQ(sheet->totalRows, 25u);
}

TEST(XlsxReader, RefusesWhatIsNoWorkbook) {
    // A proper zip without a workbook part gets its own message, while empty input is reported
    // like any other bytes that are no zip.
    const struct {
        const char* what;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"plain text", "name,qty\nbolt,3\n",
         "the upload is not an .xlsx workbook (not a zip archive)"},
        {"empty", "", "the upload is not an .xlsx workbook (not a zip archive)"},
        {"a zip without workbook", makeZip({{"readme.txt", "hello"}}),
         "the upload is not an .xlsx workbook (no workbook part)"},
    };
    for (const auto& c : cases) {
        try {
            // The refusal has to come from the constructor, before a sheet is asked for. An
            // exception of another type is not caught here and fails the test.
            XlsxReader reader(c.bytes);
            ADD_FAILURE() << c.what << " was accepted";
        } catch (const XlsxError& e) {
            EXPECT_STREQ(e.what(), c.message) << c.what;
        }
    }
}

TEST(XlsxReader, RefusesAnArchiveThatUnpacksBeyondTheLimit) {
    // 4 MiB of one repeated row deflates to a few kilobytes.
    std::string data;
    // Rows are numbered upwards from 1, so the sheet stays well formed however many it takes to
    // pass 4194304 bytes.
    for (int r = 1; data.size() < (4u << 20); ++r) {
        data += R"(<row r=")" + std::to_string(r) +
                R"("><c t="inlineStr"><is><t>0000000000</t></is></c></row>)";
    }
    const auto bytes = makeZip(minimalParts(sheetXml(data)));
    // Makes sure the archive itself, under 204800 bytes, is far below the 1 MiB limit, so that
    // only its unpacked size can cause the refusal.
    ASSERT_LT(bytes.size(), 200u << 10);
    // Stands outside the try block: construction must succeed, since the large part is the sheet
    // and that is unpacked only by readSheet.
    XlsxReader reader(bytes, XlsxLimits{1u << 20});
    try {
        reader.readSheet("S", 10);
        ADD_FAILURE() << "the archive was unpacked";
    } catch (const XlsxError& e) {
        EXPECT_STREQ(e.what(), "the workbook unpacks to more than 1048576 bytes; it is refused");
    }
    // Within a larger budget the same workbook reads.
    XlsxReader roomy(bytes, XlsxLimits{8u << 20});
    // 8 MiB leaves room for the sheet of just over 4 MiB, and the row limit keeps two of its rows.
    EXPECT_EQ(roomy.readSheet("S", 2)->rows, (Rows{{"0000000000"}, {"0000000000"}}));
}

TEST(XlsxCellText, DateSerialsAndFormats) {
    EXPECT_EQ(dateTimeText("1", NumberKind::Date, false), "1900-01-01");
    EXPECT_EQ(dateTimeText("59", NumberKind::Date, false), "1900-02-28");
    // Serial 60 is the 29 February 1900 that spreadsheets count although that day never existed,
    // so 59 is 28 February and 61 is 1 March. From there on the serials run one ahead of the true
    // day count.
    EXPECT_EQ(dateTimeText("61", NumberKind::Date, false), "1900-03-01");
    // The fraction is a part of a day, so .5 adds 12:00:00 even though the kind is Date.
    EXPECT_EQ(dateTimeText("45356.5", NumberKind::Date, false), "2024-03-05 12:00:00");
    // A negative serial has no date and comes back as its own text.
    EXPECT_EQ(dateTimeText("-1", NumberKind::Date, false), "-1");
    EXPECT_EQ(classifyNumberFormat(164, "0.00%"), NumberKind::Plain);
    // Brackets around h mean elapsed hours, so they must not be skipped the way a locale bracket
    // is.
    EXPECT_EQ(classifyNumberFormat(164, "[h]:mm"), NumberKind::Time);
    EXPECT_EQ(classifyNumberFormat(164, "yyyy\"年\"m\"月\""), NumberKind::Date);
    EXPECT_EQ(classifyNumberFormat(164, "General"), NumberKind::Plain);
    // The shortest decimal that stands for the same double is chosen, which drops the trailing
    // digits.
    EXPECT_EQ(numberText("0.10000000000000001"), "0.1");
    EXPECT_EQ(numberText("1E-7"), "0.0000001");
    // _x005F_ is an escaped underscore. Decoding goes over the text once: the underscore it yields
    // must not join the following x0041_ to form a new escape, which would give "aAb".
    EXPECT_EQ(decodeEscapes("a_x005F_x0041_b"), "a_x0041_b");
}

}  // namespace
}  // namespace eq::sheets
