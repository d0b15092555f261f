#pragma once
// Runs the built eqserver as a child process from a temporary base folder.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/loopback.h"

namespace eq::test {

class TestDatabase;

// A temporary base folder with the executable linked into it and conf/ below.
class ServiceFolder final {
public:
    ServiceFolder();
    ~ServiceFolder();
    const std::filesystem::path& path() const { return dir_; }
    std::string executable() const { return (dir_ / "eqserver").string(); }
    void write(const std::string& relative, const std::string& text) const;
    // The dated file logs below runtime/logs/, in name order, as one text ("" without any).
    std::string fileLogText() const;
    // The token secret of every app.ini written below.
    static constexpr const char* kJwtSecret = "test-secret";
    // conf/app.ini with the given server section lines added to a working default.
    void writeAppIni(const std::string& serverLines, const std::string& appLines = "") const;
    // conf/app.ini of a service on `db` serving HTTP on `port`, the caller's lines added to the
    // defaults above, and conf/conf.toml naming the same database, `tomlLines` after it.
    void writeForDatabase(const TestDatabase& db, int port, const std::string& serverLines = "",
                          const std::string& appLines = "",
                          const std::string& tomlLines = "") const;

private:
    void writeAppIni(const std::string& serverLines, const std::string& appLines,
                     const std::string& databaseLines) const;

    std::filesystem::path dir_;
};

// How a child is started: by default as the folder's executable by its absolute path, in the
// test's working folder. An operator's `cd <folder> && ./eqserver` is {"./eqserver", <folder>}.
struct StartedAs final {
    std::string argv0;
    std::filesystem::path workingFolder;
};

class Child final {
public:
    Child(const ServiceFolder& folder, std::vector<std::string> args,
          std::map<std::string, std::string> env = {}, StartedAs as = {});
    ~Child();
    void signal(int sig) const;
    pid_t pid() const { return pid_; }
    // Waits (bounded) for the end; returns the exit status, -1 when killed by a signal.
    int wait();
    std::string out() const;
    std::string err() const;

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    std::filesystem::path outPath_, errPath_;
};

// A loopback port for a service of the test to listen on, claimed for this process alone
// (support/ports.h).
int freePort();
// True once something answers on 127.0.0.1:port (bounded wait).
bool waitForPort(int port);
bool portOpen(int port);

// Starts the service of `folder` into `child`; succeeds once `port` answers, else carries its
// error output.
::testing::AssertionResult startService(std::unique_ptr<Child>& child, const ServiceFolder& folder,
                                        int port, std::map<std::string, std::string> env = {});
// Stops a started service (none: nothing) and expects a clean exit.
void stopService(std::unique_ptr<Child>& child);

// A value of /proc/<pid>/status in kB ("VmRSS", "VmHWM"); -1 when missing.
long statusKb(pid_t pid, const std::string& key);
// A self-signed certificate and its key as conf/server.crt and conf/server.key of `folder`.
::testing::AssertionResult writeTestCertificate(const ServiceFolder& folder);

// POSTs `body` as JSON to the service on `port`, with the login token when there is one.
httplib::Result postJson(int port, const std::string& path, const std::string& body,
                         const std::string& token = "");
// Logs in as the demo's administrator; "" when that fails.
std::string loginAdmin(int port);

// The body of the README's ExecDataByConfig example (the demo's stock-in of code RK-0001), read
// from the README itself; "" when it is not found there.
std::string readmeBooking();
// The booking with its "laidCode" RK-0001 replaced by `code`.
std::string withLaidCode(std::string booking, const std::string& code);
// Sends `text` on a new connection and returns the answer without its Date line, which goes
// with the clock; expects the line to be there.
std::string exchangeUndated(int port, const std::string& text);
// The same from `source` (see connectFrom).
std::string exchangeUndatedFrom(const std::string& source, int port, const std::string& text);
// `answer` without its Date line; expects the line to be there.
std::string undated(std::string answer);

}  // namespace eq::test
