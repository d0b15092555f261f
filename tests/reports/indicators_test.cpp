// The indicator workbooks laid out from the fixture's named SQL rows: header rows, blocks,
// month cells (0 as numbers, values as text), merges, skipped rows, sheet names and saves.
#include "reports/indicators.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>

#include "db/handles.h"
#include "report_env.h"

namespace eq::reports {
namespace {

using testing::layoutOf;
using testing::localTime;
using testing::readFile;
using testing::sheetNamesOf;

// One expected cell. Because number defaults to false, a case without the third value also
// requires the cell to be stored as text: {"M4", "11"} fails if 11 was written as a number.
struct Expect final {
    const char* ref;
    const char* text;  // nullptr: the cell is empty
    bool number = false;
};

// Checks the listed cells and ignores all others, so a cell that must stay empty needs its own
// nullptr case. The ASSERT below leaves just this helper: the remaining cases are skipped, but the
// calling test goes on.
void expectCells(const sheets::SheetLayout& l, const std::vector<Expect>& cases) {
    for (const auto& e : cases) {
        const auto it = l.cells.find(e.ref);
        if (e.text == nullptr) {
            // Empty means that the layout has no entry for the cell; an entry with empty text
            // fails too. The message dereferences the iterator, which is valid because gtest
            // evaluates it when the check fails, and then an entry was found.
            EXPECT_TRUE(it == l.cells.end()) << e.ref << " holds " << it->second.text;
            continue;
        }
        ASSERT_TRUE(it != l.cells.end()) << e.ref << " is empty, expected " << e.text;
        EXPECT_EQ(it->second.text, e.text) << e.ref;
        EXPECT_EQ(it->second.number, e.number)
            << e.ref << (e.number ? " not a number" : " not text");
    }
}

// Compares the range as text, so the corners must be written as the layout gives them, top left
// first.
bool hasMerge(const sheets::SheetLayout& l, const std::string& range) {
    return std::find(l.merges.begin(), l.merges.end(), range) != l.merges.end();
}

// One environment serves the whole suite, and SetUp puts the data and folders back before each
// test. Inside eq::reports a bare testing:: means eq::reports::testing, so gtest's own names need
// the leading colons here.
class Indicators : public ::testing::Test {
protected:
    static void SetUpTestSuite() { env_ = new testing::ReportEnv("eq_test_reports_layout"); }
    static void TearDownTestSuite() {
        delete env_;
        env_ = nullptr;
    }
    void SetUp() override {
        // The tests rename, insert and delete pastures, so the fixture is loaded again each time;
        // without this the results would depend on the order of the tests.
        env_->db().execFile("db/fixtures/reports.sql");
        // Removes the workbooks of earlier tests and brings back the folder that
        // NoUploadsFolderFailsTheSave deletes. Tests that check for a missing or single file rely
        // on this.
        std::filesystem::remove_all(env_->base() + "uploads");
        std::filesystem::create_directory(env_->base() + "uploads");
    }
    // Builds the argument of the report functions, a different type from the testing::ReportEnv
    // behind env_. The time is passed in, so each test picks its own day.
    reports::ReportEnv run(TimePoint now) {
        return reports::ReportEnv{db::dbs(), env_->base(), now};
    }
    // Gives an empty string when no workbook was saved for the date, since readFile doesn't fail
    // on a missing file.
    std::string mailWorkbook(const std::string& date) {
        return readFile(mailWorkbookPath(env_->base(), date));
    }
    static testing::ReportEnv* env_;
};
testing::ReportEnv* Indicators::env_ = nullptr;

TEST_F(Indicators, MailWorkbookWithTwoPastures) {
    GetMailData(run(localTime(2025, 3, 10, 8, 1)));
    const std::string bytes = mailWorkbook("2025-03-10");
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(sheetNamesOf(bytes),
              (std::vector<std::string>{"集团设备指标", "东区牧场", "西区牧场"}));

    const auto g = layoutOf(bytes, "集团设备指标");
    // Row 1 has twelve yearly columns, B to M, then seven per month from N (column 14). Month m
    // starts at column 14 + 7 * (m - 1): month 2 at 21 = U, month 3 at 28 = AB, month 12 at 91 =
    // CM, which ends at CS. Each block takes eight rows from row 3, with its name in the first
    // row: 3, 11, then 19 for the group. A cost item keeps its offset within the block, so 电费 is
    // in rows 4, 12 and 20.
    expectCells(
        g,
        {
            // header rows
            {"A1", "时间"},
            {"B1", "2025年"},
            {"C1", nullptr},
            {"N1", "1月"},
            {"O1", nullptr},
            {"U1", "2月"},
            {"CM1", "12月"},
            {"CS1", nullptr},
            {"A2", "牧场"},
            {"B2", "成本项目"},
            {"C2", "预算"},
            {"I2", "年度达成率"},
            {"J2", "迄今饲养头日"},
            {"M2", "迄今实际公斤奶成本（元/公斤）"},
            {"N2", "预算"},
            {"T2", "月度达成率"},
            {"U2", "预算"},
            {"CS2", "月度达成率"},
            {"CT2", nullptr},
            // pasture block 东区牧场 at row 3: no yearly row for 维修费, 电费 from getMailReportMY
            // with blanks around its parameter names and "date" bound as NULL
            {"A3", "东区牧场"},
            {"B3", "维修费（万元）"},
            {"C3", nullptr},
            {"N3", "0", true},
            {"B4", "电费（万元）"},
            {"C4", "MY 2025-03-10"},
            {"D4", "p1"},
            {"E4", "null-date"},
            {"M4", "11"},
            {"N4", "0", true},
            {"CL4", "0", true},
            {"CM4", "m1"},
            {"CS4", "g"},
            {"A4", nullptr},
            {"B10", "柴油用量（L）"},
            // pasture block 西区牧场 at row 11
            {"A11", "西区牧场"},
            {"D12", "p2"},
            {"CM12", "m2"},
            // group block at row 19: ASCII brackets never written, the later 水费 row shown
            {"A19", "集团"},
            {"B19", "维修费（万元）"},
            {"C19", "JY 2025-03-10"},
            {"M19", "11"},
            {"B20", "电费（万元）"},
            {"C20", nullptr},
            {"C22", "new"},
            {"D22", "w2"},
            {"M22", "1234.5"},
            {"B23", "设备指标（万元）"},
            // group months: month 1 of 维修费 as text; 0, 13 and a word skipped; the later of two
            // month-3 rows; a row without num skipped
            {"N19", "a1"},
            {"T19", "a7"},
            {"U19", "0", true},
            {"CS19", "0", true},
            {"AB26", "new"},
            {"AC26", "c2"},
            {"AD26", nullptr},
            {"AH26", "c7"},
            {"N20", "0", true},
            {"U20", "0", true},
            {"A27", nullptr},
        });
    for (const char* m : {"B1:M1", "N1:T1", "U1:AA1", "CM1:CS1", "A3:A10", "A11:A18", "A19:A26"}) {
        EXPECT_TRUE(hasMerge(g, m)) << m;
    }
    // One merge for the year, twelve for the months and one for each of the three blocks. The
    // exact total catches stray merges that the list above can't show; another pasture would add
    // one.
    EXPECT_EQ(g.merges.size(), 16u);

    const auto p = layoutOf(bytes, "东区牧场");
    // A pasture's own sheet has eight yearly columns, B to I, so its months start at J (column 10)
    // and month 12 at 10 + 77 = 87 = CI. References from the group sheet therefore don't carry
    // over. The rows hold one block for each department and then the pasture's total, here at 3,
    // 11 and 19.
    expectCells(p, {
                       {"A1", "时间"},
                       {"B1", "2025年"},
                       {"J1", "1月"},
                       {"CI1", "12月"},
                       {"A2", "部门"},
                       {"B2", "成本项目"},
                       {"I2", "年度达成率"},
                       {"J2", "预算"},
                       {"CO2", "月度达成率"},
                       {"CP2", nullptr},
                       // departments 11 and 12 (1 has the pasture's id, 13 is disabled, 14 deleted)
                       {"A3", "挤奶厅"},
                       {"B6", "水费（万元）"},
                       {"C6", "BY 2025-03-10 1 11"},
                       {"I6", "7"},
                       {"J6", "d11"},
                       {"P6", "x7"},
                       {"Q6", "0", true},
                       {"A11", "饲料车间"},
                       {"C14", "BY 2025-03-10 1 12"},
                       {"J14", "d12"},
                       // pasture total block: the row without num is skipped here
                       {"A19", "东区牧场"},
                       {"C20", "MY 2025-03-10"},
                       {"J20", "0", true},
                       {"CI20", "m1"},
                       {"A27", nullptr},
                   });
    for (const char* m : {"B1:I1", "J1:P1", "CI1:CO1", "A3:A10", "A11:A18", "A19:A26"}) {
        EXPECT_TRUE(hasMerge(p, m)) << m;
    }

    // A pasture without departments: the total block alone, rows 3 to 10.
    const auto w = layoutOf(bytes, "西区牧场");
    expectCells(w, {{"A3", "西区牧场"}, {"D4", "p2"}, {"A11", nullptr}});
    EXPECT_TRUE(hasMerge(w, "A3:A10"));
}

// Checks that the group block moves with the number of pastures: 3 + 18 * 8 = 147. The last
// pasture starts at 3 + 17 * 8 = 139, and row 155 is the first row below the group block.
TEST_F(Indicators, EighteenPasturesPutTheGroupBlockAtRow147) {
    env_->db().exec("DELETE FROM pasture WHERE id IN (1, 2)");
    std::string values;
    for (int i = 1; i <= 18; ++i) {
        // Builds "(101, 'P1', 0, 1),(102, 'P2', 0, 2)" and so on, with a comma before each row but
        // the first. The rising sort values go with the block order checked below, P1 first and
        // P18 last.
        values += std::string(values.empty() ? "" : ",") + "(" + std::to_string(100 + i) + ", 'P" +
                  std::to_string(i) + "', 0, " + std::to_string(i) + ")";
    }
    env_->db().exec("INSERT INTO pasture (id, name, isdel, sort) VALUES " + values);
    GetMailData(run(localTime(2025, 3, 10)));
    const std::string bytes = mailWorkbook("2025-03-10");
    EXPECT_EQ(sheetNamesOf(bytes).size(), 19u);
    const auto g = layoutOf(bytes, "集团设备指标");
    expectCells(g, {{"A3", "P1"},
                    {"A139", "P18"},
                    {"A147", "集团"},
                    {"C147", "JY 2025-03-10"},
                    {"A155", nullptr}});
    EXPECT_TRUE(hasMerge(g, "A147:A154"));
}

TEST_F(Indicators, NoPastureLeavesTheGroupBlockAtRow3) {
    env_->db().exec("DELETE FROM pasture");
    GetMailData(run(localTime(2025, 3, 10)));
    const std::string bytes = mailWorkbook("2025-03-10");
    EXPECT_EQ(sheetNamesOf(bytes), std::vector<std::string>{"集团设备指标"});
    // The group block takes row 3 and still has its own figures: N3 holds the "a1" that stands in
    // N19 when there are two pastures.
    expectCells(layoutOf(bytes, "集团设备指标"), {{"A3", "集团"}, {"N3", "a1"}, {"A11", nullptr}});
}

TEST_F(Indicators, SharedAndLongPastureNames) {
    // Pasture 2 takes pasture 1's name: one sheet, the second pasture's blocks over the
    // first's from row 3. Pasture 4's name is cleaned and cut for its sheet only.
    const std::string longName =
        "第四牧场:名字[很长]很长很长很长很长很长很长很长很长很长很长很长很长的牧场";
    env_->db().exec("UPDATE pasture SET name = '东区牧场' WHERE id = 2");
    env_->db().exec("INSERT INTO pasture (id, name, isdel, sort) VALUES (4, '" + longName +
                    "', 0, 4), (6, '[]', 0, 5)");
    GetMailData(run(localTime(2025, 3, 10)));
    const std::string bytes = mailWorkbook("2025-03-10");
    const std::string cut = "第四牧场名字很长很长很长很长很长很长很长很长很长很长很长很长很";
    // The pasture whose name leaves no sheet name gets no sheet; its group block stays.
    EXPECT_EQ(sheetNamesOf(bytes), (std::vector<std::string>{"集团设备指标", "东区牧场", cut}));
    // Four pasture blocks put the group at 3 + 4 * 8 = 35. The two pastures with one name keep
    // separate blocks here, and A19 and A27 show the names uncleaned.
    expectCells(layoutOf(bytes, "集团设备指标"), {{"A3", "东区牧场"},
                                                  {"A11", "东区牧场"},
                                                  {"D12", "p2"},
                                                  {"A19", longName.c_str()},
                                                  {"D20", "p4"},
                                                  {"A27", "[]"},
                                                  {"A35", "集团"}});
    const auto shared = layoutOf(bytes, "东区牧场");
    // The second pasture has no departments, so it writes just a total block, over rows 3 to 10 of
    // the first pasture's sheet. The first pasture's second department (row 11) and total (row 19)
    // stay, which is why D4 holds p2 while D20 holds p1.
    expectCells(shared, {{"A3", "东区牧场"},
                         {"D4", "p2"},
                         {"A11", "饲料车间"},
                         {"A19", "东区牧场"},
                         {"D20", "p1"}});
    // The tab holds the name without : [ ] and cut to the 31 characters Excel allows, while cell
    // A3 keeps the full name.
    expectCells(layoutOf(bytes, cut), {{"A3", longName.c_str()}});
}

// The label isn't simply the year of the date: 2024-06-15 gives 2023, and 2025-01-01 gives 2024
// when asked for in March but 2025 on the day itself. Replacing the calculation by the date's
// first four digits would break these cases.
TEST_F(Indicators, YearLabels) {
    struct Case {
        TimePoint now;
        const char* date;
        int label;
    };
    const Case cases[] = {
        {localTime(2025, 3, 10), "2025-01-01", 2024},
        {localTime(2025, 3, 10), "2025-01-02", 2025},
        {localTime(2025, 3, 10), "2024-06-15", 2023},
        {localTime(2025, 1, 1, 0, 30), "2025-01-01", 2025},
        {localTime(2025, 3, 10), "2025-3-5", 2025},
    };
    for (const auto& c : cases) EXPECT_EQ(downloadYearLabel(c.date, c.now), c.label) << c.date;

    // The mail workbook made on 1 January is labelled with the past year, although
    // downloadYearLabel gives 2025 for a download on that same day. The SQL still gets 2025-01-01,
    // as C19 shows; from 2 January the label is the new year.
    GetMailData(run(localTime(2025, 1, 1, 0, 1)));
    expectCells(layoutOf(mailWorkbook("2025-01-01"), "集团设备指标"),
                {{"B1", "2024年"}, {"C19", "JY 2025-01-01"}});
    GetMailData(run(localTime(2025, 1, 2, 0, 1)));
    expectCells(layoutOf(mailWorkbook("2025-01-02"), "集团设备指标"), {{"B1", "2025年"}});

    // A date without leading zeros is used as given: SQL, label and file name.
    std::string error;
    auto saved = DownloadDataJT(run(localTime(2025, 3, 10)), "2025-3-5", error);
    ASSERT_TRUE(saved.has_value()) << error;
    // The saved result has to be published before the test reads the workbook under its download
    // name.
    saved->publish();
    const std::string bytes =
        readFile(env_->base() + "uploads/Downloadmailreport/2025-3-5集团设备指标.xlsx");
    expectCells(layoutOf(bytes, "集团设备指标"), {{"B1", "2025年"}, {"C19", "JY 2025-3-5"}});
}

TEST_F(Indicators, RefusedDownloadInput) {
    // The date becomes part of a file name, so separators must be refused. The explicit length 9
    // keeps the NUL byte and the x behind it; built from the bare literal, the string would end at
    // "2025-01" and test something else.
    for (const std::string& date :
         std::vector<std::string>{"", "202", "20a5-01-01", "2025/01/01", "2025\\01",
                                  std::string("2025-01\0x", 9), "abcd"}) {
        EXPECT_TRUE(refusedDate(date)) << date;
        std::string error;
        EXPECT_FALSE(DownloadDataJT(run(localTime(2025, 3, 10)), date, error).has_value());
        EXPECT_FALSE(error.empty());
    }
    // Besides separators and NUL, names are refused that leave nothing for a sheet name, such as
    // ":[]". The same kind of name in the pasture table just costs that pasture its sheet in the
    // mail workbook.
    for (const std::string& name :
         std::vector<std::string>{"a/b", "a\\b", std::string("a\0b", 3), "", ":[]", "''"}) {
        EXPECT_TRUE(refusedPastureName(name)) << name;
        std::string error;
        EXPECT_FALSE(DownloadDataMC(run(localTime(2025, 3, 10)), name, "2025-03-10", "1", error)
                         .has_value());
    }
    EXPECT_TRUE(refusedDate("2025"));  // a year alone is no calendar date
    // SetUp emptied uploads, so this folder could exist only if one of the refused calls above had
    // got as far as saving.
    EXPECT_FALSE(std::filesystem::exists(env_->base() + "uploads/Downloadmailreport"));
}

TEST_F(Indicators, PastureDownload) {
    std::string error;
    auto saved = DownloadDataMC(run(localTime(2025, 3, 10)), "东区牧场", "2025-01-01", "1", error);
    ASSERT_TRUE(saved.has_value()) << error;
    saved->publish();
    const std::string bytes =
        readFile(env_->base() + "uploads/Downloadmailreport/2025-01-01东区牧场设备指标.xlsx");
    // The download holds the pasture's sheet alone, without the group sheet, in the same layout as
    // in the mail workbook. Its year label follows the download rule, hence 2024 for 2025-01-01.
    EXPECT_EQ(sheetNamesOf(bytes), std::vector<std::string>{"东区牧场"});
    expectCells(layoutOf(bytes, "东区牧场"), {{"B1", "2024年"},
                                              {"C6", "BY 2025-01-01 1 11"},
                                              {"A19", "东区牧场"},
                                              {"C20", "MY 2025-01-01"}});
}

TEST_F(Indicators, NoUploadsFolderFailsTheSave) {
    std::filesystem::remove_all(env_->base() + "uploads");
    std::string error;
    EXPECT_FALSE(DownloadDataJT(run(localTime(2025, 3, 10)), "2025-03-10", error).has_value());
    EXPECT_FALSE(error.empty());
    // GetMailData hands back no error to check, so the test looks at the disk: a save must not
    // create the missing uploads folder itself.
    GetMailData(run(localTime(2025, 3, 10)));
    EXPECT_FALSE(std::filesystem::exists(env_->base() + "uploads"));
}

TEST_F(Indicators, FailedSaveKeepsTheEarlierWorkbook) {
    GetMailData(run(localTime(2025, 3, 10, 8)));
    const std::string first = mailWorkbook("2025-03-10");
    ASSERT_FALSE(first.empty());
    // Makes the second workbook differ from the first. With equal data, the comparison at the end
    // couldn't tell a kept file from a rewritten one.
    env_->db().exec("UPDATE pasture SET name = '改名牧场' WHERE id = 1");

    // Files may not grow beyond 1 KiB while the second run saves: its save fails.
    signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, a write past the limit returns an error; by default the signal would
    // end the test process. The workbook must be larger than 1 KiB for the save to fail.
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    // Lowers just the soft limit. The hard limit stays as it was, so the process may raise the
    // soft one again afterwards.
    small.rlim_cur = 1024;
    setrlimit(RLIMIT_FSIZE, &small);
    GetMailData(run(localTime(2025, 3, 10, 9)));
    // The limit holds for the whole process, so it is lifted before the checks, whose output may
    // itself go to a file.
    setrlimit(RLIMIT_FSIZE, &old);

    // Both runs fall on 10 March and so share one file name; the run at 9 must leave the bytes of
    // the run at 8 untouched.
    EXPECT_EQ(mailWorkbook("2025-03-10"), first);
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e :
         std::filesystem::directory_iterator(env_->base() + "uploads/mailreport")) {
        ++files;
    }
    EXPECT_EQ(files, 1u);  // no temporary file left behind
}

}  // namespace
}  // namespace eq::reports
