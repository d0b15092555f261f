/*
 * Runs the real eqserver binary for the process tests: builds a temporary folder with its
 * configuration, spawns it there as a child process, talks to it over loopback and collects its
 * output. A test first writes the ini through a ServiceFolder, then starts a Child on it and waits
 * for the port, sends requests, and finally signals and reaps the child. The folder has to outlive
 * the child, whose executable link, configuration and captured output are inside it. Helpers for
 * requests, answers, certificates and process memory build on that running service.
 */
#include "app/process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/ports.h"
#include "support/test_db.h"
#include "support/wait.h"

extern char** environ;

namespace eq::test {
namespace fs = std::filesystem;

namespace {
std::string readFile(const fs::path& p) {
    std::ifstream in(p);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}
}  // namespace

ServiceFolder::ServiceFolder() {
    // mkdtemp replaces the X's in place, so t holds the real folder name afterwards.
    std::string t = (fs::temp_directory_path() / "eqapp.XXXXXX").string();
    if (!::mkdtemp(t.data())) throw std::runtime_error("mkdtemp");
    dir_ = t;
    fs::create_symlink(binaryDir() + "/eqserver", dir_ / "eqserver");
    fs::create_directory(dir_ / "conf");
}

std::string ServiceFolder::fileLogText() const {
    const std::filesystem::path logs = dir_ / "runtime/logs";
    if (!std::filesystem::exists(logs)) return {};
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(logs)) files.push_back(e.path());
    // Directory iteration has no defined order; sorting by path makes the joined text repeatable.
    std::sort(files.begin(), files.end());
    std::string text;
    for (const auto& file : files) {
        std::ifstream in(file);
        text += std::string(std::istreambuf_iterator<char>(in), {});
    }
    return text;
}

ServiceFolder::~ServiceFolder() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

void ServiceFolder::write(const std::string& relative, const std::string& text) const {
    fs::create_directories((dir_ / relative).parent_path());
    std::ofstream(dir_ / relative) << text;
}

// Each argument lands in its own section: appLines at the end of [app], serverLines at the end of
// [server], databaseLines as the whole of [database]. A newline is added after the first two, so
// their last line needs none.
void ServiceFolder::writeAppIni(const std::string& serverLines, const std::string& appLines,
                                const std::string& databaseLines) const {
    write("conf/app.ini",
          std::string("[app]\nJwtSecret = ") + kJwtSecret +
              "\nRuntimeRootPath = runtime/\nLogSavePath = logs/\n"
              "LogSaveName = log\nLogFileExt = log\nTimeFormat = 20060102\n" +
              appLines +
              "\n[server]\nRunMode = release\nServerName = eqtest\nDisplayName = EQ test\n"
              "Description = test service\n" +
              serverLines + "\n[database]\n" + databaseLines);
}

// Configuration for tests that need no database: port 1 on loopback stands for an unreachable
// server, and the user and password are dummies.
void ServiceFolder::writeAppIni(const std::string& serverLines, const std::string& appLines) const {
    writeAppIni("WorkerThreads = 4\n" + serverLines, appLines,
                "User = nobody\nPassword = none\nHost = 127.0.0.1:1\nName = none\n");
}

// Names the same test database twice, as separate fields in app.ini and as a DSN in conf.toml.
// tomlLines continue the [db] table unless they open one of their own.
void ServiceFolder::writeForDatabase(const TestDatabase& db, int port,
                                     const std::string& serverLines, const std::string& appLines,
                                     const std::string& tomlLines) const {
    const DbServer& s = dbServer();
    writeAppIni("HttpPort = " + std::to_string(port) + "\n" + serverLines, appLines,
                "User = " + s.user + "\nPassword = " + s.password + "\nHost = " + s.host + ":" +
                    std::to_string(s.port) + "\nName = " + db.name() + "\n");
    write("conf/conf.toml", "[db]\ndsn = \"" + db.dsn() + "\"\n" + tomlLines);
}

Child::Child(const ServiceFolder& folder, std::vector<std::string> args,
             std::map<std::string, std::string> env, StartedAs as) {
    // Numbers the output files, so that several children started in one folder don't overwrite
    // each other's.
    static int counter = 0;
    const auto stem = folder.path() / ("child" + std::to_string(++counter));
    outPath_ = stem.string() + ".out";
    errPath_ = stem.string() + ".err";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Output goes to files rather than pipes: the child can't block on a full pipe, and the text
    // is still readable after it has exited.
    posix_spawn_file_actions_addopen(&fa, 1, outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!as.workingFolder.empty()) {
        posix_spawn_file_actions_addchdir_np(&fa, as.workingFolder.c_str());
    }
    std::vector<std::string> all{as.argv0.empty() ? folder.executable() : as.argv0};
    all.insert(all.end(), args.begin(), args.end());
    // These pointers refer into the strings of `all`, which therefore must not change before the
    // spawn.
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Keyed by name, so an entry in env replaces the inherited one instead of appearing beside it.
    // Only the first '=' splits: "A=b=c" gives A with the value "b=c".
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        const auto eq = kv.find('=');
        vars[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (auto& [k, v] : env) vars[k] = v;
    std::vector<std::string> envStrings;
    for (auto& [k, v] : vars) envStrings.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    // posix_spawn does not search PATH, so argv[0] must be a usable path. It reports failure
    // through its return value, not errno.
    const int rc = posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) throw std::runtime_error("posix_spawn failed");
}

// A child that was already waited for is left alone, since its pid may belong to another process
// by then. Otherwise it is killed and reaped, leaving no zombie.
Child::~Child() {
    if (!reaped_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

void Child::signal(int sig) const {
    ::kill(pid_, sig);
}

// Returns the exit code, -1 when a signal ended the child, or -2 when it was still running after a
// minute and had to be killed. Comparing with 0 thus catches all three kinds of failure.
int Child::wait() {
    int status = 0;
    if (waitUntil([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; },
                  std::chrono::minutes(1), std::chrono::milliseconds(10))) {
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    reaped_ = true;
    return -2;
}

std::string Child::out() const {
    return readFile(outPath_);
}
std::string Child::err() const {
    return readFile(errPath_);
}

int freePort() {
    return claimPort();
}

// The probe is a real connection that the service sees opened and closed without a byte sent.
bool portOpen(int port) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
}

bool waitForPort(int port) {
    return waitUntil([&] { return portOpen(port); }, std::chrono::seconds(30),
                     std::chrono::milliseconds(10));
}

::testing::AssertionResult startService(std::unique_ptr<Child>& child, const ServiceFolder& folder,
                                        int port, std::map<std::string, std::string> env) {
    // Stored before the wait, so that after a failed start the caller still owns the child and can
    // stop it.
    child = std::make_unique<Child>(folder, std::vector<std::string>{}, std::move(env));
    if (waitForPort(port)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << child->err();
}

void stopService(std::unique_ptr<Child>& child) {
    // A test that has stopped the service itself resets the pointer, which makes a later call from
    // TearDown do nothing.
    if (!child) return;
    child->signal(SIGTERM);
    EXPECT_EQ(child->wait(), 0) << child->err();
}

httplib::Result postJson(int port, const std::string& path, const std::string& body,
                         const std::string& token) {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(60);
    httplib::Headers headers;
    // An empty token sends no header at all, rather than an empty one.
    if (!token.empty()) headers.emplace("token", token);
    return client.Post(path.c_str(), headers, body, "application/json");
}

std::string readmeBooking() {
    std::ifstream in(sourceDir() + "/README.md");
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    // What follows "-d '" up to the closing quote at the end of the block.
    const auto call = text.find("/authdata/ExecDataByConfig\" -H");
    if (call == std::string::npos) return {};
    const auto start = text.find("-d '", call);
    const auto end = text.find("'\n```", start);
    if (start == std::string::npos || end == std::string::npos) return {};
    // Skips the four characters of "-d '" and stops before the closing quote.
    return text.substr(start + 4, end - start - 4);
}

std::string withLaidCode(std::string booking, const std::string& code) {
    const std::string from = R"("laidCode": "RK-0001")";
    const auto at = booking.find(from);
    // Only the first match is replaced, and a text without it comes back unchanged. The code is
    // inserted without JSON escaping.
    if (at != std::string::npos) booking.replace(at, from.size(), R"("laidCode": ")" + code + "\"");
    return booking;
}

std::string loginAdmin(int port) {
    const auto r = postJson(port, "/auth", R"({"username": "admin", "password": "admin123"})");
    // No answer gives an empty token, as does a data object without one.
    if (!r) return {};
    return nlohmann::ordered_json::parse(r->body)["data"].value("token", std::string());
}

long statusKb(pid_t pid, const std::string& key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        // The colon keeps a key from matching a longer name. For "VmHWM:   5120 kB" the rest after
        // the colon is parsed, where stol skips the blanks and stops at the unit, giving 5120. A
        // missing key or process gives -1.
        if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
    }
    return -1;
}

::testing::AssertionResult writeTestCertificate(const ServiceFolder& folder) {
    const std::string crt = (folder.path() / "conf/server.crt").string();
    const std::string key = (folder.path() / "conf/server.key").string();
    // -nodes leaves the key unencrypted, so nothing asks for a passphrase.
    const std::string cmd =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost -keyout '" + key +
        "' -out '" + crt + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return ::testing::AssertionFailure() << cmd << " failed";
    return ::testing::AssertionSuccess();
}

std::string exchangeUndated(int port, const std::string& text) {
    return exchangeUndatedFrom("127.0.0.1", port, text);
}

std::string exchangeUndatedFrom(const std::string& source, int port, const std::string& text) {
    const int fd = connectFrom(source, port);
    EXPECT_GE(fd, 0);
    EXPECT_TRUE(sendAll(fd, text));
    std::string answer = readAnswer(fd);
    ::close(fd);
    return undated(std::move(answer));
}

std::string undated(std::string answer) {
    const auto date = answer.find("\r\nDate: ");
    EXPECT_NE(date, std::string::npos) << answer;
    // Removes from the line break before Date up to the next one: "A: 1\r\nDate: x\r\nB: 2"
    // becomes "A: 1\r\nB: 2". Searching from date + 2 steps over the first break.
    if (date != std::string::npos) answer.erase(date, answer.find("\r\n", date + 2) - date);
    return answer;
}

}  // namespace eq::test
