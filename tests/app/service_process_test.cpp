// The built eqserver run as a child process from a temporary base folder.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "app/process.h"
#include "support/test_db.h"

namespace eq::test {
namespace {

namespace fs = std::filesystem;

// Checks what an operator sees of the service: exit status, output, log files, open ports and the
// systemd unit it installs. Each test prepares a base folder with its settings, starts the
// executable there as a child, and either waits for it to end by itself or waits for its port,
// sends requests and stops it with a signal. Output is compared in full where it is fixed and
// searched for fragments where times or other lines surround it. The install tests put a recording
// script in place of systemctl.
std::string readFile(const fs::path& p) {
    std::ifstream in(p);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The assertion on the result returns from this helper only, so a missing answer is reported
// without dereferencing it and the calling test carries on.
void expectNotFound(httplib::Result r) {
    ASSERT_TRUE(r) << httplib::to_string(r.error());
    EXPECT_EQ(r->status, 404);
    EXPECT_EQ(r->body, "404 page not found");
    EXPECT_EQ(r->get_header_value("Content-Type"), "text/plain; charset=utf-8");
}

// Standard output carries the access log lines, then the stop line last.
void expectStopLine(const std::string& out) {
    const std::string stop = "程序被关闭\n";
    // The subtractions below are unsigned, so output shorter than the stop line has to end the
    // check here.
    ASSERT_GE(out.size(), stop.size()) << out;
    EXPECT_EQ(out.substr(out.size() - stop.size()), stop) << out;
    // The stop line must stand on a line of its own: either it is the whole output or a newline
    // comes right before it.
    EXPECT_TRUE(out.size() == stop.size() || out[out.size() - stop.size() - 1] == '\n') << out;
}

TEST(Startup, MissingAppIniEndsWithStatus1AndNamesTheBaseFolder) {
    // No app.ini is written, so the folder holds only the executable and an empty conf.
    ServiceFolder f;
    Child c(f, {});
    EXPECT_EQ(c.wait(), 1);
    const std::string base = f.path().string() + "/";
    EXPECT_NE(c.err().find(" setting.Setup, fail to parse 'conf/app.ini': " + base + "\n"),
              std::string::npos)
        << c.err();
    EXPECT_EQ(c.out(), "");
}

TEST(Startup, EmptyJwtSecretRefusesToStart) {
    ServiceFolder f;
    // Written directly, because writeAppIni would supply a working secret.
    f.write("conf/app.ini", "[app]\nJwtSecret =\n[server]\nServerName = eqtest\n");
    Child c(f, {});
    EXPECT_EQ(c.wait(), 1);
    EXPECT_NE(c.err().find("JwtSecret of section app in '" + f.path().string() +
                           "/conf/app.ini' is empty: refusing to start"),
              std::string::npos)
        << c.err();
}

TEST(Startup, BadOptionShowsUsageAndEmptyServiceNameStops) {
    ServiceFolder f;
    f.writeAppIni("HttpPort = " + std::to_string(freePort()));
    // An unknown option is refused with status 2, unlike the status 1 of the set-up errors, and
    // the usage text repeats the path the child was started by.
    Child bad(f, {"-config", "x"});
    EXPECT_EQ(bad.wait(), 2);
    EXPECT_EQ(bad.err(), "flag provided but not defined: -config\nUsage of " + f.executable() +
                             ":\n  -iconf string\n    \tdefault config path\n");

    f.writeAppIni("ServerName =\n");  // the last value of a repeated key counts
    Child noName(f, {"install"});
    EXPECT_EQ(noName.wait(), 1);
    // The same message appears twice on one line, once by itself and once behind the service.New()
    // prefix.
    EXPECT_EQ(noName.out(),
              "service name (ServerName) is empty service.New() err service name (ServerName) is "
              "empty\n");
}

TEST(Startup, UnknownRunModeStops) {
    ServiceFolder f;
    f.writeAppIni("RunMode = fast\n");
    // Even the install word does not get past a bad run mode: the process ends before anything
    // reaches standard output.
    Child c(f, {"install"});
    EXPECT_EQ(c.wait(), 1);
    EXPECT_NE(c.err().find(" http mode unknown: fast (available mode: debug release test)\n"),
              std::string::npos)
        << c.err();
    EXPECT_EQ(c.out(), "");
}

// Started without conf.toml, serving plain HTTP; each stop signal (a closed terminal's SIGHUP
// too) prints the stop line.
TEST(Startup, RunsWithoutConfTomlAndStopsOnSignal) {
    // Every signal gets a fresh folder, port and child, so that one round's logs cannot satisfy
    // the checks of the next.
    for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(sig);
        ServiceFolder f;
        const int port = freePort();
        f.writeAppIni("HttpPort = " + std::to_string(port) + "\nReadTimeout = 0\n");
        // iconf is accepted without effect; the word after it is not the first argument.
        Child c(f, {"-iconf", "/elsewhere", "install"});
        // Had the word install been taken as the command, the child would have ended instead of
        // opening its port.
        ASSERT_TRUE(waitForPort(port)) << c.err();
        httplib::Client http("127.0.0.1", port);
        expectNotFound(http.Get("/anything"));
        // The route table is wired: a guarded route without a token.
        const auto guarded = http.Post("/authdata/GetDataByName", "{}", "application/json");
        ASSERT_TRUE(guarded);
        // The refusal travels in the body: HTTP status 200 with code 400 inside. A route missing
        // from the table would give the 404 text instead.
        EXPECT_EQ(guarded->status, 200);
        EXPECT_EQ(guarded->body, "{\"code\":400,\"msg\":\"登录超时\",\"data\":null}");
        c.signal(sig);
        // wait() gives -1 for a child killed by a signal, so 0 shows that the signal was handled
        // and the process ended by itself.
        EXPECT_EQ(c.wait(), 0);
        expectStopLine(c.out());
        const auto err = c.err();
        EXPECT_NE(err.find(" config Init : %v: "), std::string::npos) << err;
        EXPECT_NE(
            err.find(" [info] start http server listening port :" + std::to_string(port) + "\n"),
            std::string::npos)
            << err;
        // The log folder lies below the executable's folder, which is the link's folder.
        EXPECT_NE(err.find(f.path().string() + "/runtime/logs/\n"), std::string::npos) << err;
        EXPECT_TRUE(fs::is_directory(f.path() / "runtime/logs"));
    }
}

// MailStart exactly "1" starts the report scheduler (an empty CronFormula falls back to
// "0 9 * * *"); any other value starts nothing. Stopping joins it.
TEST(Startup, MailStartStartsTheReportScheduler) {
    // "01" equals 1 as a number but not as text, so it tells an exact text comparison from a
    // numeric one.
    for (const std::string mailStart : {"1", "01"}) {
        SCOPED_TRACE(mailStart);
        ServiceFolder f;
        const int port = freePort();
        f.writeAppIni("HttpPort = " + std::to_string(port) + "\nMailStart = " + mailStart +
                      "\nCronFormula =\n");
        Child c(f, {});
        ASSERT_TRUE(waitForPort(port)) << c.err();
        c.signal(SIGTERM);
        EXPECT_EQ(c.wait(), 0);
        const auto err = c.err();
        const bool started = mailStart == "1";
        // Comparing presence with the flag tests both directions: each line must appear for "1"
        // and must be absent for "01".
        EXPECT_EQ(err.find(" Starting Cron...\n") != std::string::npos, started) << err;
        EXPECT_EQ(err.find("cron1 err ") != std::string::npos, started) << err;
        EXPECT_EQ(err.find("\n开始启动定时任务发送邮件 0 9 * * *\n") != std::string::npos, started)
            << err;
    }
}

// Sends `n` requests one after another on one TCP connection; returns how many were answered
// before the server closed it.
int answersOnOneConnection(int port, int n) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int answered = 0;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        const std::string request = "GET /anything HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        const std::string tail = "404 page not found";
        // The count rises only after a complete answer, since each break skips the increment. If
        // the server closes after five answers, the sixth request ends the loop and 5 is returned.
        for (; answered < n; ++answered) {
            // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
            // SIGPIPE could end the whole test process.
            if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0) break;
            std::string reply;
            char buf[4096];
            // TCP may deliver an answer in pieces, so reading goes on until the text ends with the
            // known body. The next request is sent only then, which keeps answers from running
            // together.
            while (reply.size() < tail.size() ||
                   reply.compare(reply.size() - tail.size(), tail.size(), tail) != 0) {
                const ssize_t got = ::recv(fd, buf, sizeof buf, 0);
                if (got <= 0) break;
                reply.append(buf, static_cast<size_t>(got));
            }
            // The break in the reading loop leaves that loop only; this check tells a closed
            // connection from a finished answer.
            if (reply.find(tail) == std::string::npos) break;
        }
    }
    ::close(fd);
    return answered;
}

// A keep-alive client is not cut off after a handful of requests (the framework's default is
// five, which made busy clients reconnect all the time).
TEST(Listener, KeepsAConnectionForManyRequests) {
    ServiceFolder f;
    const int port = freePort();
    f.writeAppIni("HttpPort = " + std::to_string(port) + "\n");
    Child c(f, {});
    ASSERT_TRUE(waitForPort(port)) << c.err();
    // Fifty is well above a limit of five, and equality requires that not one request was dropped.
    EXPECT_EQ(answersOnOneConnection(port, 50), 50);
    c.signal(SIGTERM);
    EXPECT_EQ(c.wait(), 0);
}

TEST(Startup, PortInUseEndsWithNonZeroStatus) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero in the zeroed address, so the kernel picks a free one, which getsockname
    // reads back below.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(s, 1), 0);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    const int port = ntohs(a.sin_port);

    ServiceFolder f;
    f.writeAppIni("HttpPort = " + std::to_string(port));
    Child c(f, {});
    // The test's own socket must stay open until the child has ended, or the child could bind the
    // port and run on.
    EXPECT_EQ(c.wait(), 1);
    ::close(s);
    EXPECT_NE(c.err().find(" net  http listen error: listen tcp :" + std::to_string(port) +
                           ": bind: Address already in use\n"),
              std::string::npos)
        << c.err();
    EXPECT_EQ(c.out(), "");
}

TEST(Startup, SecondInstanceOnTheSamePortEnds) {
    ServiceFolder f;
    const int port = freePort();
    f.writeAppIni("HttpPort = " + std::to_string(port));
    Child first(f, {});
    // The second child may start only once the first holds the port; otherwise either of them
    // could win it.
    ASSERT_TRUE(waitForPort(port)) << first.err();
    Child second(f, {});
    EXPECT_EQ(second.wait(), 1);
    EXPECT_NE(second.err().find("bind: Address already in use"), std::string::npos) << second.err();
    first.signal(SIGTERM);
    EXPECT_EQ(first.wait(), 0);
}

// Base for the tests of the Https setting. A test calls ports() for the settings text, which also
// chooses the two port numbers, then starts a child and checks through the helpers which of the
// ports serve.
class ListenerModes : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string crt = (f_.path() / "conf/server.crt").string();
        const std::string key = (f_.path() / "conf/server.key").string();
        // The key is left without a passphrase (-nodes), as nobody could enter one. Both files go
        // into conf/, which the folder already has, and match the relative paths written by
        // ports().
        const std::string cmd =
            "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost -keyout '" +
            key + "' -out '" + crt + "' >/dev/null 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    // Must run before the expect helpers, which use the ports stored here. Each call takes new
    // ones, so a loop over modes never waits on a port of its previous child.
    std::string ports(int mode) {
        http_ = freePort();
        https_ = freePort();
        return "Https = " + std::to_string(mode) + "\nHttpPort = " + std::to_string(http_) +
               "\nHttpsPort = " + std::to_string(https_) +
               "\nCrtPath = conf/server.crt\nKeyPath = conf/server.key\n";
    }
    void expectHttps() const {
        httplib::SSLClient c("127.0.0.1", https_);
        // The certificate is self-signed, so verification would reject it before any request was
        // made.
        c.enable_server_certificate_verification(false);
        expectNotFound(c.Get("/x"));
    }
    void expectHttp() const {
        httplib::Client c("127.0.0.1", http_);
        expectNotFound(c.Get("/x"));
    }
    // The output is read after wait(), when the child can no longer add to it and the stop line
    // must be last.
    void stop(Child& c) {
        c.signal(SIGTERM);
        EXPECT_EQ(c.wait(), 0);
        expectStopLine(c.out());
    }
    ServiceFolder f_;
    int http_ = 0, https_ = 0;
};

TEST_F(ListenerModes, HttpsOnly) {
    f_.writeAppIni(ports(1));
    Child c(f_, {});
    ASSERT_TRUE(waitForPort(https_)) << c.err();
    expectHttps();
    // The HTTP port was configured too, so finding it closed shows that mode 1 leaves it unused.
    EXPECT_FALSE(portOpen(http_));
    EXPECT_NE(c.err().find(" [info] start https server listening port :" + std::to_string(https_)),
              std::string::npos);
    stop(c);
}

TEST_F(ListenerModes, HttpsAndHttp) {
    f_.writeAppIni(ports(2));
    Child c(f_, {});
    // The listeners may open at different moments, so both ports are awaited before either is
    // used.
    ASSERT_TRUE(waitForPort(https_)) << c.err();
    ASSERT_TRUE(waitForPort(http_)) << c.err();
    expectHttps();
    expectHttp();
    EXPECT_NE(c.err().find(" [info] start https & http  server listening port https :" +
                           std::to_string(https_) + ", http :" + std::to_string(http_) + "\n"),
              std::string::npos)
        << c.err();
    stop(c);
}

TEST_F(ListenerModes, AnyOtherValueIsPlainHttp) {
    // The values lie on either side of the two HTTPS modes, 1 and 2.
    for (const int mode : {0, 3}) {
        f_.writeAppIni(ports(mode));
        Child c(f_, {});
        ASSERT_TRUE(waitForPort(http_)) << c.err();
        expectHttp();
        EXPECT_FALSE(portOpen(https_));
        stop(c);
    }
}

TEST_F(ListenerModes, BadCertificateEndsTheProcessAndIsLogged) {
    // The second CrtPath overrides the one from ports(), because the last value of a repeated key
    // counts; the key file stays valid.
    f_.writeAppIni(ports(2) + "CrtPath = conf/missing.crt\n");
    Child c(f_, {});
    EXPECT_EQ(c.wait(), 1) << c.err();
    // Mode 2 asks for HTTP as well, yet a bad certificate must not leave the service half running
    // on HTTP alone.
    EXPECT_FALSE(portOpen(http_));
    EXPECT_FALSE(portOpen(https_));
    // The settings name relative paths; the message shows them resolved against the base folder.
    const std::string msg = "https set-up failed: cannot use certificate " + f_.path().string() +
                            "/conf/missing.crt with key " + f_.path().string() + "/conf/server.key";
    EXPECT_NE(c.err().find(msg), std::string::npos) << c.err();
    // Also in the file log.
    const std::string logs = f_.fileLogText();
    EXPECT_NE(logs.find("[ERROR][run_task.cpp:"), std::string::npos) << logs;
    EXPECT_NE(logs.find(msg), std::string::npos) << logs;
}

// What systemd itself makes of a unit file: "" when it would load it, else its complaint.
// `systemd-analyze verify` needs no running systemd, only the executable the unit names.
std::string systemdComplaint(const fs::path& unit) {
    const auto out = unit.parent_path() / "verify.txt";
    // The result is a wait status rather than a plain exit code: on Linux an exit with 1 arrives
    // as 256. Only zero or non-zero matters here.
    const int rc = std::system(
        ("systemd-analyze verify '" + unit.string() + "' >'" + out.string() + "' 2>&1").c_str());
    const std::string text = readFile(out);
    if (rc != 0) return "exit status " + std::to_string(rc) + ": " + text;
    // Other units of the machine may draw remarks; the unit's own lines name its file.
    return text.find(unit.filename().string()) == std::string::npos ? "" : text;
}

// Runs install and remove without touching the machine's systemd: units go to a folder of the
// test, and a script stands in for systemctl, noting its arguments in a file. No test here starts
// the listener, so the port number in the settings is never opened.
class OsService : public ::testing::Test {
protected:
    void SetUp() override {
        f_.writeAppIni("HttpPort = 1");
        fs::create_directory(units_);
        // The script appends its arguments as one line per call. It exits with 3 only for enable
        // while a file named fail exists, so a test switches the failure on by creating that file;
        // every other call succeeds.
        f_.write("systemctl", "#!/bin/sh\necho \"$@\" >> '" + calls().string() +
                                  "'\n[ \"$1\" = enable ] && [ -f '" +
                                  (f_.path() / "fail").string() + "' ] && exit 3\nexit 0\n");
        // The script was written as an ordinary text file and needs the execute permission to be
        // run.
        fs::permissions(f_.path() / "systemctl", fs::perms::owner_all);
    }
    fs::path calls() const { return f_.path() / "calls.txt"; }
    struct Outcome final {
        int status;
        std::string out;
        std::string err;
    };
    // `./eqserver <word>` in `folder`, as an operator types it there.
    Outcome run(const fs::path& folder, const std::string& word) const {
        // The two environment variables point the child at the test's unit folder and script.
        // Starting it by a relative path makes it work out its absolute folder itself.
        Child c(f_, {word},
                {{"EQ_SYSTEMD_DIR", units_.string()},
                 {"EQ_SYSTEMCTL", (f_.path() / "systemctl").string()}},
                StartedAs{"./eqserver", folder});
        const int status = c.wait();
        return {status, c.out(), c.err()};
    }
    // A second base folder below the test's, with the executable linked and the same settings.
    fs::path baseFolder(const std::string& name) const {
        // The settings are copied from the main folder, so they must have been written first, as
        // SetUp does. With the same settings, the unit is again eqtest.service, whatever the
        // folder is called.
        const auto dir = f_.path() / name;
        fs::create_directories(dir / "conf");
        fs::create_symlink(binaryDir() + "/eqserver", dir / "eqserver");
        fs::copy_file(f_.path() / "conf/app.ini", dir / "conf/app.ini");
        return dir;
    }

    // The two paths below are built from f_, and members are initialised in the order of
    // declaration, so f_ has to come first.
    ServiceFolder f_;
    const fs::path units_ = f_.path() / "units";
    const fs::path unit_ = units_ / "eqtest.service";
};

TEST_F(OsService, InstallWritesAUnitSystemdLoadsAndRemoveDeletesIt) {
    // Started as ./eqserver, the executable's path holds "/./", which WorkingDirectory= refuses.
    auto install = run(f_.path(), "install");
    EXPECT_EQ(install.status, 0);
    EXPECT_EQ(install.out, "install success\n");
    // The whole file is compared, so an added, missing or reordered line fails the test.
    EXPECT_EQ(readFile(unit_),
              "# EQ test\n[Unit]\nDescription=test service\nWants=network-online.target\n"
              "After=network-online.target mariadb.service mysql.service\n\n[Service]\n"
              "Type=simple\nExecStart=\"" +
                  f_.executable() + "\"\nWorkingDirectory=" + f_.path().string() +
                  "\nLimitNOFILE=65536\nRestart=always\nRestartSec=120\n\n[Install]\n"
                  "WantedBy=multi-user.target\n");
    EXPECT_EQ(systemdComplaint(unit_), "");
    EXPECT_EQ(readFile(calls()), "daemon-reload\nenable eqtest.service\n");

    // A second install must refuse rather than overwrite the unit. The call record checked after
    // the removal has no lines from this attempt, so it must not call systemctl either.
    auto again = run(f_.path(), "install");
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.out, "install err Init already exists: " + unit_.string() + "\n");

    auto remove = run(f_.path(), "remove");
    EXPECT_EQ(remove.status, 0);
    EXPECT_EQ(remove.out, "Uninstall success\n");
    EXPECT_FALSE(fs::exists(unit_));
    // The service is stopped and disabled first, and the last daemon-reload lets systemd notice
    // that the unit is gone.
    EXPECT_EQ(readFile(calls()),
              "daemon-reload\nenable eqtest.service\nstop eqtest.service\ndisable eqtest.service\n"
              "daemon-reload\n");

    auto removeAgain = run(f_.path(), "remove");
    EXPECT_EQ(removeAgain.status, 1);
    EXPECT_EQ(removeAgain.out, "Uninstall err Service is not installed: " + unit_.string() + "\n");
}

TEST_F(OsService, BlanksAndPercentSignsInTheFolderAreWrittenAsSystemdReadsThem) {
    // "%" starts a specifier in every value; "$" is a variable only in arguments, not in the
    // executable's path.
    const auto dir = baseFolder("eq srv 100% $HOME");
    auto install = run(dir, "install");
    EXPECT_EQ(install.status, 0) << install.err;
    EXPECT_EQ(install.out, "install success\n");
    // Only the percent sign is doubled: a folder ending in "100% $HOME" appears as "100%% $HOME",
    // with blanks and dollar sign unchanged.
    const std::string escaped = f_.path().string() + "/eq srv 100%% $HOME";
    const std::string text = readFile(unit_);
    EXPECT_NE(
        text.find("\nExecStart=\"" + escaped + "/eqserver\"\nWorkingDirectory=" + escaped + "\n"),
        std::string::npos)
        << text;
    // The text check fixes the spelling; this one asks systemd whether it accepts it.
    EXPECT_EQ(systemdComplaint(unit_), "");
}

TEST_F(OsService, AFailedInstallLeavesNoUnit) {
    // A quote cannot stand in a unit's executable path: refused before anything is written.
    const auto quoted = baseFolder("it's");
    auto refused = run(quoted, "install");
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "install err the executable's path " + quoted.string() +
                               "/eqserver holds a quote, a backslash or a control character, "
                               "which a systemd unit cannot name; move the base folder\n");
    EXPECT_FALSE(fs::exists(unit_));
    // The script creates this file on its first call, so its absence shows that systemctl was
    // never run.
    EXPECT_FALSE(fs::exists(calls()));

    // systemctl enable fails: the unit written before goes again, and systemd forgets it.
    f_.write("fail", "");
    auto failing = run(f_.path(), "install");
    EXPECT_EQ(failing.status, 1);
    EXPECT_EQ(failing.out, "install err " + (f_.path() / "systemctl").string() +
                               " enable eqtest.service: exit status 3\n");
    EXPECT_FALSE(fs::exists(unit_));
    // The second daemon-reload follows the removal of the unit; without it systemd would keep the
    // definition loaded by the first.
    EXPECT_EQ(readFile(calls()), "daemon-reload\nenable eqtest.service\ndaemon-reload\n");
    fs::remove(f_.path() / "fail");
    // Once the cause is gone, the same command must work: a unit left behind would make it stop
    // with "Init already exists".
    auto retried = run(f_.path(), "install");
    EXPECT_EQ(retried.status, 0);
    EXPECT_EQ(retried.out, "install success\n");
}

}  // namespace
}  // namespace eq::test
