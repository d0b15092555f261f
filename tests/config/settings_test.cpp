/*
 * Checks how INI and TOML settings are read and how the folder of a program is found. Most INI
 * cases run in memory: mapText parses a text, maps it onto fresh Settings and hands them to the
 * check stored beside the text. The tests on real files work in a TempDir, removed with its
 * contents at the end of the test. The last test changes the working folder and PATH of the whole
 * process and restores them by plain statements, so its checks must stay non-fatal.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "config/ini.h"
#include "config/load.h"

namespace eq::config {
namespace {

namespace fs = std::filesystem;

// A parse error is recorded as a failure, yet the caller still gets default Settings, because
// mapAppIni needs a parsed file. The base goes directly before relative paths, so it must end with
// a slash.
Settings mapText(const std::string& text, const std::string& base = "/srv/app/") {
    const auto r = parseIni(text);
    EXPECT_TRUE(r.file) << r.error;
    Settings s;
    if (r.file) mapAppIni(*r.file, base, s);
    return s;
}

struct Case {
    const char* name;
    const char* ini;
    std::function<void(const Settings&)> check;
};

TEST(AppIni, MapsKeysWithUnitsAndZeroValues) {
    const std::vector<Case> cases = {
        {"image size in MiB, file size in bytes", "[app]\nImageMaxSize = 2\nFileMaxSize = 2\n",
         [](const Settings& s) {
             // 2 MiB is 2 * 1024 * 1024 = 2097152 bytes.
             EXPECT_EQ(s.app.ImageMaxSize, 2097152);
             EXPECT_EQ(s.app.FileMaxSize, 2);
         }},
        {"time-outs in whole seconds", "[server]\nReadTimeout = 60\nWriteTimeout = 120\n",
         [](const Settings& s) {
             EXPECT_EQ(s.server.ReadTimeout, std::chrono::seconds(60));
             EXPECT_EQ(s.server.WriteTimeout, std::chrono::seconds(120));
         }},
        {"a unit makes it unreadable", "[server]\nReadTimeout = 60s\n",
         [](const Settings& s) { EXPECT_EQ(s.server.ReadTimeout.count(), 0); }},
        {"bad number leaves 0", "[server]\nHttpPort = abc\nHttpsPort = 12x\nHttps = 2\n",
         [](const Settings& s) {
             EXPECT_EQ(s.server.HttpPort, 0);
             // A number with trailing letters is refused whole: 12x gives 0, not 12.
             EXPECT_EQ(s.server.HttpsPort, 0);
             EXPECT_EQ(s.server.Https, 2);
         }},
        {"negative and overflowing numbers",
         "[server]\nNoAuth = -3\n[comm]\nBaudRate = -1\nDataBits = 99999999999999999999\n",
         [](const Settings& s) {
             EXPECT_EQ(s.server.NoAuth, -3);
             // -1 must read as 0 and not wrap round to a huge unsigned value.
             EXPECT_EQ(s.comm.BaudRate, 0u);
             EXPECT_EQ(s.comm.DataBits, 0u);
         }},
        {"certificate paths below the base folder",
         "[server]\nCrtPath = conf/server.crt\nKeyPath = conf/server.key\n",
         [](const Settings& s) {
             EXPECT_EQ(s.server.CrtPath, "/srv/app/conf/server.crt");
             EXPECT_EQ(s.server.KeyPath, "/srv/app/conf/server.key");
         }},
        {"lists drop blanks around items", "[app]\nFileAllowType = .pdf , .doc,.xls ,, \n",
         [](const Settings& s) {
             // Empty items go too: the two commas after .xls add nothing to the list.
             EXPECT_EQ(s.app.FileAllowType, (std::vector<std::string>{".pdf", ".doc", ".xls"}));
             EXPECT_TRUE(s.app.ImageAllowExts.empty());
         }},
        {"report mail server and schedule",
         "[server]\nMailHost = smtp.example.com:2525\nCronFormula = 0 30 8 * *\n",
         [](const Settings& s) {
             EXPECT_EQ(s.server.MailHost, "smtp.example.com:2525");
             EXPECT_EQ(s.server.CronFormula, "0 30 8 * *");
         }},
        {"switches are texts, not numbers", "[server]\nMailStart = 01\nWXworkStart = 1\n",
         [](const Settings& s) {
             EXPECT_EQ(s.server.MailStart, "01");
             EXPECT_EQ(s.server.WXworkStart, "1");
         }},
        {"booleans",
         "[database]\nShowGetSqllog = true\nShowXormlog = yes\nCacheApiSql = "
         "maybe\n[comm]\nRs485Enable = 1\n",
         [](const Settings& s) {
             EXPECT_TRUE(s.database.ShowGetSqllog);
             EXPECT_TRUE(s.database.ShowXormlog);
             EXPECT_FALSE(s.database.CacheApiSql);
             EXPECT_TRUE(s.comm.Rs485Enable);
         }},
        {"missing sections and keys read as zero", "",
         [](const Settings& s) {
             EXPECT_EQ(s.app.JwtSecret, "");
             EXPECT_EQ(s.server.HttpPort, 0);
             EXPECT_EQ(s.server.MailStart, "");
             EXPECT_FALSE(s.database.ShowGetSqllog);
             EXPECT_EQ(s.comm.PortName, "");
             // The base is put before an empty path as well, so a missing CrtPath reads as the
             // base folder and a test for empty text would not detect it.
             EXPECT_EQ(s.server.CrtPath, "/srv/app/");
             // These two hold fixed texts even when the file is empty, unlike the keys above.
             EXPECT_EQ(s.server.McsDeviceId, "apptest2");
             EXPECT_EQ(s.server.McsUserId, "PC");
         }},
        {"keys are case sensitive", "[server]\nhttpport = 80\n[Server]\nHttpPort = 81\n",
         [](const Settings& s) { EXPECT_EQ(s.server.HttpPort, 0); }},
        {"quotes stripped, inline ; and # kept",
         "[app]\nJwtSecret = \"a ; b # c\"\nLogSaveName = 'lo g'\nPrefixUrl = x ; y\n",
         [](const Settings& s) {
             // A ; or # inside a value does not start a comment, with or without quotes, so a
             // secret may contain either.
             EXPECT_EQ(s.app.JwtSecret, "a ; b # c");
             EXPECT_EQ(s.app.LogSaveName, "lo g");
             EXPECT_EQ(s.app.PrefixUrl, "x ; y");
         }},
        {"comments, CRLF, BOM, value with =",
         "\xEF\xBB\xBF; top\r\n# c\r\n[database]\r\n  ; User = no\r\nHost = "
         "127.0.0.1:3306\r\nPassword = a=b\r\n",
         [](const Settings& s) {
             // Blanks before the ; still leave a comment, so User stays empty. If the BOM were
             // kept, the first line would no longer start with ; and would fail for want of a
             // delimiter. The password is split at the first = only.
             EXPECT_EQ(s.database.User, "");
             EXPECT_EQ(s.database.Host, "127.0.0.1:3306");
             EXPECT_EQ(s.database.Password, "a=b");
         }},
        {"last repeated key wins, empty value", "[server]\nHttpPort = 1\nHttpPort = 2\nRunMode =\n",
         [](const Settings& s) {
             EXPECT_EQ(s.server.HttpPort, 2);
             EXPECT_EQ(s.server.RunMode, "");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.check(mapText(c.ini));
    }
}

TEST(AppIni, LongValuesAreKeptWhole) {
    // Longer than a 4096-byte line buffer, so a reader that cuts or splits long lines fails here.
    const std::string secret(5000, 'k');
    const auto s = mapText("[app]\nJwtSecret = " + secret + "\n");
    EXPECT_EQ(s.app.JwtSecret, secret);
}

TEST(AppIni, MalformedLinesAreErrorsWithLineNumbers) {
    EXPECT_EQ(parseIni("[app]\nJwtSecret\n").error,
              "line 2: key-value delimiter not found: JwtSecret");
    EXPECT_EQ(parseIni("[app\n").error, "line 1: unclosed section header");
    EXPECT_EQ(parseIni("= 3\n").error, "line 1: empty key");
}

struct TempDir {
    fs::path path;
    TempDir() {
        std::string t = (fs::temp_directory_path() / "eqcfg.XXXXXX").string();
        // mkdtemp replaces the X characters in place, so it needs the writable buffer of t.
        path = ::mkdtemp(t.data());
    }
    ~TempDir() { fs::remove_all(path); }
};

void writeFile(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // caller loads it.
    std::ofstream(p) << text;
}

TEST(AppIni, LoadsFromBaseFolderOrReportsMissingFile) {
    TempDir dir;
    const std::string base = dir.path.string() + "/";
    Settings s;
    auto r = loadAppIni(base, s);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("conf/app.ini"), std::string::npos) << r.error;

    writeFile(dir.path / "conf/app.ini", "[server]\nHttpPort = 8080\nKeyPath = k.pem\n");
    r = loadAppIni(base, s);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(s.CurrentPath, base);
    EXPECT_EQ(s.server.HttpPort, 8080);
    EXPECT_EQ(s.server.KeyPath, base + "k.pem");
}

TEST(ConfToml, ReadsTablesAndZeroesOnFailure) {
    TempDir dir;
    const auto path = (dir.path / "conf.toml").string();
    Config c;
    // A leftover value shows that a failed load clears the old settings: 9 must become 0.
    c.http.TimeOut = 9;
    auto r = loadConfToml(path, c);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(c.http.TimeOut, 0);
    // A TimeOut of 0 gives the default of 30 seconds; the 12 loaded below is used as it is.
    EXPECT_EQ(outgoingHttpTimeout(c.http), std::chrono::seconds(30));

    writeFile(path,
              "[db]\ndsn = \"u:p@tcp(h:1)/d?charset=utf8\"\nactive = 10\n[http]\ntimeout = "
              "12\nsapname = \"sap\"\nsapurl = \"https://sap:7443\"\n");
    r = loadConfToml(path, c);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(c.db.DSN, "u:p@tcp(h:1)/d?charset=utf8");
    EXPECT_EQ(c.db.Active, 10);
    EXPECT_EQ(c.http.TimeOut, 12);
    EXPECT_EQ(c.http.SapName, "sap");
    EXPECT_EQ(c.http.SapPwd, "");
    EXPECT_EQ(c.http.SapUrl, "https://sap:7443");
    EXPECT_EQ(outgoingHttpTimeout(c.http), std::chrono::seconds(12));

    writeFile(path, "[http]\ntimeout = \"x\"\n[db\n");
    r = loadConfToml(path, c);
    // The 12 of the previous load must not survive the failure.
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(c.http.TimeOut, 0);
}

TEST(ExecutableFolder, AbsoluteRelativeAndSearchPath) {
    TempDir dir;
    const std::string d = dir.path.string();
    writeFile(dir.path / "bin/tool", "#!/bin/sh\n");
    fs::permissions(dir.path / "bin/tool", fs::perms::owner_all);
    fs::create_directory_symlink(dir.path / "bin", dir.path / "link");

    EXPECT_EQ(executableFolder(d + "/bin/tool"), d + "/bin/");
    // Links are not resolved: the folder is the one named.
    EXPECT_EQ(executableFolder(d + "/link/tool"), d + "/link/");
    EXPECT_EQ(executableFolder(""), "");

    const auto oldCwd = fs::current_path();
    fs::current_path(dir.path);
    // The expected text comes from current_path() and not from d, because the system reports the
    // working folder with links resolved and the temporary folder may lie behind one.
    EXPECT_EQ(executableFolder("bin/tool"), fs::current_path().string() + "/bin/");
    fs::current_path(oldCwd);

    const char* oldPath = std::getenv("PATH");
    // Copied before setenv, which may invalidate the pointer from getenv.
    const std::string saved = oldPath ? oldPath : "";
    ::setenv("PATH", ("/nonexistent:" + d + "/link").c_str(), 1);
    // The folder that does not exist is passed over, and the hit keeps the link's name.
    EXPECT_EQ(executableFolder("tool"), d + "/link/");
    EXPECT_EQ(executableFolder("no-such-tool"), "");
    ::setenv("PATH", saved.c_str(), 1);
}

}  // namespace
}  // namespace eq::config
