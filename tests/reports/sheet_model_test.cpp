// The sheet model: sheet names as a workbook may hold them, merges, row writes, and the
// written file read back.
#include "reports/sheet_model.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "report_env.h"
#include "reports/xlsx_save.h"

namespace eq::reports {
namespace {

// Case holds a raw name and the text cleanSheetName must return for it; a result of "" means that
// nothing usable is left of the name.
TEST(SheetModel, SheetNames) {
    std::string forty;
    // One "牧" is three bytes in UTF-8, so forty has 120 bytes. The case below expects its first 31
    // * 3 = 93 bytes, which shows that the limit of 31 counts characters and that the cut never
    // splits one.
    for (int i = 0; i < 40; ++i) forty += "牧";
    struct Case {
        std::string raw;
        std::string clean;
    };
    const Case cases[] = {
        {"东区:牧场", "东区牧场"},
        {"a[1]/b\\c?d*e", "a1bcde"},
        {"'quoted'", "quoted"},
        {"''x'y''", "x'y"},
        {forty, forty.substr(0, 31 * 3)},
        {"[]:", ""},
        {"'", ""},
        {"bad\xff", "bad\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) EXPECT_EQ(Workbook::cleanSheetName(c.raw), c.clean) << c.raw;
    // The cut name ends with an apostrophe after 31 characters: trimmed once more.
    EXPECT_EQ(Workbook::cleanSheetName(std::string(30, 'a') + "'b"), std::string(30, 'a'));
}

// Names are compared after cleaning and without regard to case: "PASTURE" and "pas:ture" both lead
// back to the sheet "Pasture" instead of adding one.
TEST(SheetModel, CaseOnlyDuplicatesAndEmptyNames) {
    Workbook wb;
    Sheet* a = wb.addSheet("Pasture");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(wb.addSheet("PASTURE"), a);
    EXPECT_EQ(wb.addSheet("pas:ture"), a);
    // A new Workbook already holds a sheet named Sheet1, which is why the count at the end is 2
    // after a single sheet was added.
    EXPECT_EQ(wb.find("sheet1"), wb.sheets().front().get());
    EXPECT_EQ(wb.addSheet("[]"), nullptr);
    // A rename fails when another sheet holds the name or when nothing is left after cleaning. A
    // change of case in the sheet's own name is no clash with itself, so the third rename
    // succeeds.
    EXPECT_FALSE(wb.renameSheet(*a, "Sheet1"));
    EXPECT_FALSE(wb.renameSheet(*a, "::"));
    EXPECT_TRUE(wb.renameSheet(*a, "pasture"));
    EXPECT_EQ(wb.sheets().size(), 2u);
}

TEST(SheetModel, MergesAndRowWrites) {
    Sheet s("S");
    s.merge(*parseRange("A3:A10"));
    s.merge(*parseRange("A3:A10"));
    s.merge(*parseRange("B1:M1"));
    s.merge(*parseRange("A5:B6"));  // overlaps A3:A10: replaces it
    ASSERT_EQ(s.merges().size(), 2u);
    EXPECT_EQ(rangeName(s.merges()[0]), "B1:M1");
    EXPECT_EQ(rangeName(s.merges()[1]), "A5:B6");

    // C is 3 and S is 19, so CS is column 3 * 26 + 19 = 97 and the four values fall on columns 97
    // to 100. An empty RowValue and an empty string both leave no cell behind, so at() gives
    // nullptr for them.
    EXPECT_EQ(SetSheetRow(s, "CS154",
                          {RowValue(std::string("x")), RowValue(std::int64_t{7}), RowValue(),
                           RowValue(std::string())}),
              "");
    EXPECT_EQ(std::get<std::string>(*s.at(154, 97)), "x");
    EXPECT_EQ(std::get<std::int64_t>(*s.at(154, 98)), 7);
    EXPECT_EQ(s.at(154, 99), nullptr);
    EXPECT_EQ(s.at(154, 100), nullptr);
    // A refused cell name yields a non-empty error text. The largest cell is XFD1048576, so XFE1
    // is one column too far and A1048577 one row too far; lower case, row 0 and a missing row
    // number are refused as well.
    for (const char* bad : {"", "1A", "a1", "A0", "A", "XFE1", "A1048577"}) {
        EXPECT_NE(SetSheetRow(s, bad, {RowValue(std::string("x"))}), "") << bad;
    }
    EXPECT_EQ(columnLetters(97), "CS");
    EXPECT_EQ(columnLetters(26), "Z");
    EXPECT_EQ(columnLetters(27), "AA");
}

TEST(SheetModel, WrittenFileReadsBack) {
    const std::string dir = std::filesystem::temp_directory_path() / "eq-sheet-model-test";
    std::filesystem::create_directories(dir);
    Workbook wb;
    Sheet* second = wb.addSheet("第二");
    SetSheetRow(*wb.sheets().front(), "A1",
                {RowValue(std::string("t")), RowValue(std::int64_t{0})});
    SetSheetRow(*second, "B2", {RowValue(std::string(40000, 'z'))});
    second->merge(*parseRange("B2:C3"));
    second->centre(*parseRange("A1:CS154"));
    second->setColumnWidth(1, 14, 20);
    wb.setActive(*second);
    const std::string target = dir + "/out.xlsx";
    {
        // The workbook is first written under a temporary name, and the target appears with
        // publish(). The inner scope ends the SavedFile before the target is read.
        SavedFile saved = writeXlsx(wb, target);
        EXPECT_FALSE(std::filesystem::exists(target));
        EXPECT_EQ(saved.tempPath().substr(saved.tempPath().size() - 5), ".xlsx");
        saved.publish();
    }
    const std::string bytes = testing::readFile(target);
    EXPECT_EQ(testing::sheetNamesOf(bytes), (std::vector<std::string>{"Sheet1", "第二"}));
    const auto s1 = testing::layoutOf(bytes, "Sheet1");
    EXPECT_EQ(s1.cells.at("A1").text, "t");
    EXPECT_FALSE(s1.cells.at("A1").number);
    // The zero is written as a number cell; it does not count as empty the way a blank RowValue
    // does.
    EXPECT_TRUE(s1.cells.at("B1").number);
    const auto s2 = testing::layoutOf(bytes, "第二");
    EXPECT_EQ(s2.cells.at("B2").text.size(), 32767u);  // cut to what a cell holds
    EXPECT_EQ(s2.merges, std::vector<std::string>{"B2:C3"});
    EXPECT_EQ(s2.activeSheet, "第二");
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace eq::reports
