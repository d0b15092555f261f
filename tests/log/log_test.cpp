/*
 * Follows a log line from the macro call to the dated file it ends up in. A time layout and the
 * settings give the folder and file name, setup() opens that file, and reopenNow() moves to a new
 * one while callers go on writing, either directly or through the background writer. Settings and
 * the open log are shared by the whole process, so the settings must be in place before setup(),
 * and each file test shuts the log down before its temporary folder is removed.
 */
#include "log/log.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <numeric>
#include <regex>
#include <set>
#include <thread>

#include "config/settings.h"
#include "log/file_log.h"
#include "log/time_layout.h"
#include "log/writer.h"
#include "support/local_time.h"

namespace eq::logging {
namespace {

namespace fs = std::filesystem;

// The fields are set by hand and nothing normalises them, so they must agree with each other: 1
// August 2022 was a Monday, and tm_yday counts from 0, so the 212 days of January to July make it
// day 213 of the year.
std::tm referenceTime(int hour) {
    std::tm tm{};
    tm.tm_year = 2022 - 1900;
    tm.tm_mon = 7;  // August
    tm.tm_mday = 1;
    tm.tm_wday = 1;
    tm.tm_yday = 212;
    tm.tm_hour = hour;
    tm.tm_min = 4;
    tm.tm_sec = 9;
    // Seconds east of UTC: 28800, which the layouts print as +0800 or +08:00.
    tm.tm_gmtoff = 8 * 3600;
    tm.tm_zone = "CST";
    return tm;
}

TEST(TimeLayout, ReadsReferenceDateLayouts) {
    // A layout is an example date, the moment Monday 2 January 2006 15:04:05 -0700, as in Go's
    // time package. Leading zeros in the layout ask for padding: at 13:04:09, 3:4:5 gives 1:4:9.
    // _2 pads with a space, 002 is the day of the year, and text that is no part of the date is
    // copied.
    const struct {
        const char* layout;
        int hour;
        const char* want;
    } cases[] = {
        {"20060102", 9, "20220801"},
        {"2006-01-02", 9, "2022-08-01"},
        {"2006-01-02 15:04:05", 21, "2022-08-01 21:04:09"},
        {"060102_150405", 0, "220801_000409"},
        {"Jan _2 3:4:5 PM", 13, "Aug  1 1:4:9 PM"},
        {"15 3 PM pm", 12, "12 12 PM pm"},  // noon is already afternoon
        {"15 03 PM", 11, "11 11 AM"},
        {"Monday January 2 03pm", 0, "Monday August 1 12am"},
        {"2006.002 -0700 -07:00 MST", 9, "2022.213 +0800 +08:00 CST"},
        {"", 9, ""},
        {"log", 9, "log"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatTimeLayout(c.layout, referenceTime(c.hour)), c.want) << c.layout;
    }
}

// The file's name carries the local date: in Asia/Shanghai the UTC date is the day before until
// 08:00, so a name made from it would go to the previous day's file every night.
TEST(LogPlace, NamesTheFileByTheLocalDateAndTime) {
    const test::ScopedTimeZone zone("Asia/Shanghai");
    config::Settings s;
    // The folder parts bring their own slashes: the expected folder is the three strings joined as
    // they are. The name is LogSaveName, the formatted time, a dot and LogFileExt.
    s.ExecutableFolder = "/srv/eqserver/";
    s.app.RuntimeRootPath = "runtime/";
    s.app.LogSavePath = "logs/";
    s.app.LogSaveName = "log";
    s.app.LogFileExt = "log";
    // At eight hours ahead, 16:30 UTC is 00:30 on the 18th and 15:59 UTC is 23:59 on the 17th, so
    // the first two cases lie on either side of local midnight. 04:05 UTC is 12:05 local, hence
    // 12PM.
    const struct {
        const char* layout;
        std::chrono::system_clock::time_point at;
        const char* name;
    } cases[] = {
        {"20060102", test::utcTime(2026, 12, 17, 16, 30), "log20261218.log"},
        {"20060102", test::utcTime(2026, 12, 17, 15, 59), "log20261217.log"},
        {"2006-01-02_03PM_-0700", test::utcTime(2026, 12, 18, 4, 5),
         "log2026-12-18_12PM_+0800.log"},
        {"2006-01-02_03PM", test::utcTime(2026, 12, 17, 16, 30), "log2026-12-18_12AM.log"},
    };
    for (const auto& c : cases) {
        s.app.TimeFormat = c.layout;
        const LogPlace place = logPlace(s, c.at);
        EXPECT_EQ(place.folder, "/srv/eqserver/runtime/logs/");
        EXPECT_EQ(place.name, c.name) << c.layout;
    }
}

// Gives each test its own temporary folder and settings that point into it. It leaves calling
// setup() to the tests, because some must change the settings or block the file name first.
class FileLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the six X in place, so the template has to be a writable string.
        std::string t = (fs::temp_directory_path() / "eqlog.XXXXXX").string();
        dir_ = ::mkdtemp(t.data());
        config::Settings s;
        s.ExecutableFolder = dir_.string() + "/";
        s.app.RuntimeRootPath = "runtime/";
        s.app.LogSavePath = "logs/";
        s.app.LogSaveName = "log";
        s.app.LogFileExt = "log";
        s.app.TimeFormat = "20060102";
        config::setSettings(s);
    }
    void TearDown() override {
        // Must come before the folder is removed, and keeps this test's log from staying open into
        // the next one.
        shutdown();
        fs::remove_all(dir_);
    }
    fs::path logFolder() const { return dir_ / "runtime/logs"; }
    // The lines of every file, older files (by name) first.
    std::vector<std::string> allLines() const {
        std::vector<std::string> lines;
        std::vector<fs::path> files;
        for (const auto& e : fs::directory_iterator(logFolder())) files.push_back(e.path());
        // directory_iterator gives no fixed order. The time in the names runs from year down to
        // second, so sorting by name sorts by age.
        std::sort(files.begin(), files.end());
        for (const auto& e : files) {
            std::ifstream in(e);
            for (std::string l; std::getline(in, l);) lines.push_back(l);
        }
        return lines;
    }
    fs::path dir_;
};

TEST_F(FileLogTest, LineLayoutWithCallerFileAndLine) {
    ASSERT_EQ(setup(), "");
    // Holds the number of the line below it; EQ_INFO must stay directly underneath.
    const int line = __LINE__ + 1;
    EQ_INFO("GetDataByName", "getX", 3);
    EQ_ERROR("boom");

    const auto t = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    // The whole file name can serve as layout, since "log" and ".log" pass through unchanged.
    const auto name = formatTimeLayout("log20060102.log", tm);
    const auto file = logFolder() / name;
    ASSERT_TRUE(fs::exists(file)) << file;
    EXPECT_EQ(fs::status(logFolder()).permissions() & fs::perms::all, fs::perms(0755));

    std::ifstream in(file);
    std::string l1, l2;
    std::getline(in, l1);
    std::getline(in, l2);
    const std::regex head(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
    EXPECT_TRUE(std::regex_match(
        l1, std::regex(R"(\[INFO\]\[log_test\.cpp:)" + std::to_string(line) +
                       R"(\]\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} \[GetDataByName getX 3\])")))
        << l1;
    EXPECT_TRUE(std::regex_match(
        l2, std::regex(
                R"(\[ERROR\]\[log_test\.cpp:\d+\]\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} \[boom\])")))
        << l2;
}

TEST_F(FileLogTest, RestartAppendsToTheSameDaysFile) {
    ASSERT_EQ(setup(), "");
    EQ_INFO("first");
    // No shutdown() in between: a second setup() that truncated the file would leave only one
    // line.
    ASSERT_EQ(setup(), "");
    EQ_INFO("second");
    const auto lines = allLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("[first]"), std::string::npos);
    EXPECT_NE(lines[1].find("[second]"), std::string::npos);
}

// Run twice: written by the callers (no background writer, as in tools and unit tests) and
// through the background writer. Every line lands whole in one file, once, and each thread's
// lines keep their order across the files (older file first).
TEST_F(FileLogTest, ConcurrentWritersAcrossReopenLoseNoLine) {
    for (const bool background : {false, true}) {
        SCOPED_TRACE(background ? "background writer" : "written by the callers");
        // Each round starts without files, so the counts below cover its own lines only. In the
        // first round there is no folder yet, which remove_all accepts.
        fs::remove_all(logFolder());
        // A layout with seconds: the reopens switch to new files while the writers run.
        auto s = config::settings();
        s.app.TimeFormat = "20060102150405";
        config::setSettings(s);
        ASSERT_EQ(setup(), "");
        if (background) startWriter();
        constexpr int kThreads = 8, kLines = 2000;
        // Declared before the threads that refer to it: if an ASSERT leaves the test early, the
        // jthreads are joined first and the counter is still alive.
        std::atomic<int> running{kThreads};
        std::vector<std::jthread> writers;
        for (int t = 0; t < kThreads; ++t) {
            writers.emplace_back([t, &running] {
                for (int i = 0; i < kLines; ++i) EQ_INFO("w", t, i);
                --running;
            });
        }
        int reopens = 0;
        // Reopens for as long as anyone writes, and at least three times should the writers finish
        // early.
        while (running > 0 || reopens < 3) {
            ASSERT_EQ(reopenNow(), "");
            ++reopens;
        }
        // Clearing the vector joins the callers, so no new line can come; then stopWriter() gets
        // the queued ones written. Reading the files before both steps could miss lines.
        writers.clear();
        stopWriter();
        std::set<std::string> seen;
        std::map<int, std::vector<int>> order;
        // Group 1 is the whole text, such as "w 3 17", group 2 the thread and group 3 the line's
        // number within that thread.
        const std::regex layout(
            R"(\[INFO\]\[log_test\.cpp:\d+\]\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} \[(w (\d+) (\d+))\])");
        for (const auto& l : allLines()) {
            std::smatch m;
            ASSERT_TRUE(std::regex_match(l, m, layout)) << l;
            seen.insert(m[1]);
            order[std::stoi(m[2])].push_back(std::stoi(m[3]));
        }
        // 8 * 2000 = 16000 different texts means none is lost. A set hides duplicates; those show
        // up in the comparison per thread below, which wants exactly 0 to 1999 in order.
        EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLines));
        std::vector<int> want(kLines);
        std::iota(want.begin(), want.end(), 0);
        for (const auto& [t, got] : order) EXPECT_EQ(got, want) << "thread " << t;
        shutdown();
    }
}

TEST_F(FileLogTest, FailedReopenKeepsTheOldFile) {
    ASSERT_EQ(setup(), "");
    EQ_INFO("before");
    // Make the next place unopenable: the folder becomes a plain file.
    auto s = config::settings();
    s.app.LogSavePath = "blocked/";
    config::setSettings(s);
    // The temporary stream closes at the end of this statement, so the plain file is on disk
    // before reopenNow() needs a folder of that name.
    std::ofstream(dir_ / "runtime/blocked") << "x";
    const auto err = reopenNow();
    EXPECT_NE(err.find("file.IsNotExistMkDir src: " + dir_.string() + "/runtime/blocked/"),
              std::string::npos)
        << err;
    EQ_INFO("after");
    // allLines() still reads runtime/logs, whatever the settings now say, so finding the second
    // line there shows that the old file stayed in use.
    const auto lines = allLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find("[after]"), std::string::npos);
}

// A fatal exit while the background writer holds lines writes them all first.
TEST_F(FileLogTest, FatalExitWritesTheQueuedLinesFirst) {
    constexpr int kLines = 5000;
    // The block runs in a child process, and the parent then reads the files it left behind. Exit
    // code 2 tells a failed setup() from the 1 expected of fatal(), and the last argument is
    // matched against the child's stderr.
    EXPECT_EXIT(
        {
            if (!setup().empty()) std::exit(2);
            startWriter();
            for (int i = 0; i < kLines; ++i) EQ_INFO("queued", i);
            console::fatal("dao Setup ", "boom");
        },
        ::testing::ExitedWithCode(1), "dao Setup  error: : boom");
    const auto lines = allLines();
    ASSERT_EQ(lines.size(), static_cast<size_t>(kLines));
    // One thread wrote them all, so line i must carry number i; the closing bracket keeps 1 from
    // matching 10.
    for (int i = 0; i < kLines; ++i) {
        EXPECT_NE(lines[i].find("[queued " + std::to_string(i) + "]"), std::string::npos)
            << lines[i];
    }
}

TEST_F(FileLogTest, SetupFailsWhenTheFileCannotBeOpened) {
    fs::create_directories(logFolder());
    const auto t = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    // A folder takes the name of today's log file, and a folder cannot be opened for writing.
    fs::create_directory(logFolder() / formatTimeLayout("log20060102.log", tm));
    const auto err = setup();
    // Only the start of the message is fixed; what follows is left open.
    EXPECT_EQ(err.rfind("Fail to OpenFile :", 0), 0u) << err;
}

}  // namespace
}  // namespace eq::logging
