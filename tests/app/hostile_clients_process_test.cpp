// Hostile clients on the real eqserver process, without a login: uploads answered from their
// head (the guard's answer, the upload route's own refusal) while the body is never read, the
// memory that bodies in flight may take, one address that floods the connection slots, a
// connection that never sends a byte, and an upload whose temporary file cannot be made.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/process.h"

namespace eq::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kGuardAnswer = R"({"code":400,"msg":"登录超时","data":null})";

std::string bodyOf(const std::string& answer) {
    const auto end = answer.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

long statusKb(pid_t pid, const std::string& key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
    }
    return -1;
}

std::string token(const std::string& secret) {
    const std::string code =
        "import jwt, time\nprint(jwt.encode({'username':'admin','exp':"
        "int(time.time())+3600}, '" +
        secret + "', algorithm='HS256'))\n";
    std::string out;
    if (FILE* p = ::popen(("/usr/bin/python3 -c \"" + code + "\"").c_str(), "r")) {
        char buf[1024];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

std::string head(const std::string& path, const std::string& contentType, std::uint64_t length,
                 const std::string& extra = "") {
    return "POST " + path + " HTTP/1.1\r\nHost: x\r\nContent-Type: " + contentType +
           "\r\nContent-Length: " + std::to_string(length) + "\r\n" + extra + "\r\n";
}

const std::string kMultipart = "multipart/form-data; boundary=XyZ";

class HostileClients : public ::testing::Test {
protected:
    void start(const std::string& serverLines = "", const std::string& appLines = "",
               std::map<std::string, std::string> env = {}) {
        port_ = freePort();
        f_.writeAppIni("HttpPort = " + std::to_string(port_) + "\nEventLoops = 2\n" + serverLines,
                       appLines);
        ASSERT_TRUE(startService(child_, f_, port_, std::move(env)));
    }
    void TearDown() override { stopService(child_); }
    // Sends `text` on a new connection and reads the answer.
    std::string exchange(const std::string& text) { return exchangeUndated(port_, text); }

    ServiceFolder f_;
    int port_ = 0;
    std::unique_ptr<Child> child_;
};

// 20 parallel clients announce 65 MiB uploads without a token. Each gets the guard's answer
// before it has sent a byte of its body, and the connection ends; then each pushes its body
// anyway, as a flood would. The process's peak memory stays within 64 MB of its idle size.
TEST_F(HostileClients, UnauthenticatedUploadsAreAnsweredAtTheHeadWithBoundedMemory) {
    start();
    EXPECT_NE(exchange("GET /warm HTTP/1.1\r\nHost: x\r\n\r\n").find("404 page not found"),
              std::string::npos);
    const long idle = statusKb(child_->pid(), "VmRSS:");
    ASSERT_GT(idle, 0);

    constexpr std::uint64_t k65MiB = 65ull << 20;
    struct Case final {
        std::string path;
        std::string contentType;
    };
    const std::vector<Case> cases = {{"/authdata/uploads", kMultipart},
                                     {"/authdata/uploaderimage", kMultipart},
                                     {"/authdata/ImportExcel", "application/octet-stream"},
                                     {"/authdata/GetDataByName", "application/json"}};
    std::vector<std::string> answers(20);
    std::vector<bool> ended(20, false);
    std::vector<std::thread> clients;
    for (int i = 0; i < 20; ++i) {
        clients.emplace_back([&, i] {
            const Case& c = cases[static_cast<std::size_t>(i) % cases.size()];
            const int fd = connectTo(port_);
            if (fd < 0 || !sendAll(fd, head(c.path, c.contentType, k65MiB))) return;
            answers[static_cast<std::size_t>(i)] = readAnswer(fd);
            const std::string piece(1 << 20, 'a');
            for (int k = 0; k < 65; ++k) {
                if (!sendAll(fd, piece)) break;
            }
            ended[static_cast<std::size_t>(i)] = closedByServer(fd);
            ::close(fd);
        });
    }
    for (auto& t : clients) t.join();
    for (std::size_t i = 0; i < answers.size(); ++i) {
        SCOPED_TRACE(cases[i % cases.size()].path);
        const std::string& a = answers[i];
        EXPECT_EQ(a.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << a;
        EXPECT_NE(a.find("Connection: close\r\n"), std::string::npos) << a;
        EXPECT_EQ(bodyOf(a), kGuardAnswer);
        EXPECT_TRUE(ended[i]);
    }
    const long peak = statusKb(child_->pid(), "VmHWM:");
    std::printf("idle RSS %ld kB, peak %ld kB, growth %ld kB\n", idle, peak, peak - idle);
    EXPECT_LT(peak - idle, 64 * 1024) << "idle " << idle << " kB, peak " << peak << " kB";

    // The refused requests were logged like any other.
    child_->signal(SIGTERM);
    EXPECT_EQ(child_->wait(), 0);
    EXPECT_NE(child_->out().find("| 200 |"), std::string::npos);
    EXPECT_NE(child_->out().find("POST    \"/authdata/uploads\"\n"), std::string::npos);
    child_.reset();
}

// With a valid token: a body announced over an upload route's limit gets the route's own
// refusal, and a body that is not multipart/form-data the handler's own answer, both before a
// byte of the body is sent, and the connection closes; without a token the guard answers
// first. /data (NoAuth) has the
// same refusals without the guard.
TEST_F(HostileClients, UploadRoutesAnswerFromTheHead) {
    start("NoAuth = 1\n", "FileMaxSize = 2097152\nImageMaxSize = 1\n");
    const std::string tok = token("test-secret");
    ASSERT_FALSE(tok.empty());
    const std::string withToken = "token: " + tok + "\r\n";
    constexpr std::uint64_t kHuge = 200ull << 20;
    struct Row final {
        std::string path;
        std::string contentType;
        std::string extra;
        std::uint64_t length;
        std::string statusLine;
        std::string body;
    };
    const std::string tooManyFiles = R"({"code":200,"msg":"导入对象失败","data":)"
                                     R"("http: request body too large"})";
    const std::string notMultipart = R"({"code":200,"msg":"fail","data":)"
                                     R"("request Content-Type isn't multipart/form-data"})";
    const std::vector<Row> rows = {
        {"/authdata/upload/1/docs", kMultipart, withToken, kHuge, "HTTP/1.1 400 Bad Request\r\n",
         R"({"message":"上传文件太大, 最大限制为2(M): "})"},
        {"/data/upload", kMultipart, "", kHuge, "HTTP/1.1 400 Bad Request\r\n",
         R"({"message":"上传文件太大, 最大限制为2(M): "})"},
        {"/authdata/uploaderimage", kMultipart, withToken, kHuge, "HTTP/1.1 400 Bad Request\r\n",
         R"({"message":"上传文件太大, 最大文件大小限制为（byte）: 1048576"})"},
        {"/authdata/uploads", kMultipart, withToken, kHuge, "HTTP/1.1 200 OK\r\n", tooManyFiles},
        {"/authdata/upload/1/docs", kMultipart, "", kHuge, "HTTP/1.1 200 OK\r\n", kGuardAnswer},
        {"/authdata/uploaderimage", "application/json", withToken, 1000,
         "HTTP/1.1 400 Bad Request\r\n", R"({"message":"Can not parse form"})"},
        {"/data/uploaderimage", "application/json", "", 1000, "HTTP/1.1 400 Bad Request\r\n",
         R"({"message":"Can not parse form"})"},
        {"/authdata/ImportExcel", "text/plain", withToken, 1000, "HTTP/1.1 200 OK\r\n",
         notMultipart},
        {"/authdata/ImportExcel", kMultipart, withToken, kHuge, "HTTP/1.1 200 OK\r\n",
         R"({"code":200,"msg":"fail","data":"the upload is larger than the limit of 20971520 bytes"})"},
        {"/authdata/ImportExcel", "text/plain", "", 1000, "HTTP/1.1 200 OK\r\n", kGuardAnswer},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path + " " + row.contentType + (row.extra.empty() ? "" : " token"));
        const int fd = connectTo(port_);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(sendAll(fd, head(row.path, row.contentType, row.length, row.extra)));
        const std::string answer = readAnswer(fd);
        EXPECT_EQ(answer.rfind(row.statusLine, 0), 0u) << answer;
        EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos) << answer;
        EXPECT_EQ(bodyOf(answer), row.body);
        EXPECT_TRUE(closedByServer(fd));
        ::close(fd);
    }
}

// Bodies being read hold at most BodyMemoryMax together: while one body of that size is on
// its way, another request with a body gets 503 at once; a request without a body is served,
// and once the first body has arrived and been answered, bodies are taken again.
TEST_F(HostileClients, BodiesBeyondTheMemoryBudgetGet503) {
    start("BodyMemoryMax = 1048576\n");
    const int holder = connectTo(port_);
    // "100 Continue" comes once the head has been read and the body's share taken.
    ASSERT_TRUE(
        sendAll(holder, head("/none", "application/json", 1 << 20, "Expect: 100-continue\r\n")));
    char cont[64] = {};
    ASSERT_GT(::recv(holder, cont, sizeof cont - 1, 0), 0);
    EXPECT_EQ(std::string(cont), "HTTP/1.1 100 Continue\r\n\r\n");

    EXPECT_EQ(exchange(head("/none", "application/json", 2) + "{}"),
              "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
              "Retry-After: 1\r\nContent-Length: 28\r\nConnection: close\r\n\r\n"
              "server busy, try again later");
    EXPECT_NE(exchange("GET /none HTTP/1.1\r\nHost: x\r\n\r\n").find("404 page not found"),
              std::string::npos);

    ASSERT_TRUE(sendAll(holder, std::string(1 << 20, ' ')));
    EXPECT_NE(readAnswer(holder).find("404 page not found"), std::string::npos);
    ::close(holder);
    EXPECT_NE(exchange(head("/none", "application/json", 2) + "{}").find("404 page not found"),
              std::string::npos);
}

// One address opens more connections than its share: each newcomer ends that address's
// longest-waiting connection (kept alive after an answer, or never sent a byte), not itself,
// and a client of another address is served all along.
TEST_F(HostileClients, OneAddressOverItsCapCrowdsOutOnlyItself) {
    start("MaxConnections = 8\nMaxConnectionsPerAddress = 3\nFirstByteTimeout = 300\n");
    const std::string request = "GET /x HTTP/1.1\r\nHost: x\r\n\r\n";
    std::vector<int> flood;
    for (int i = 0; i < 10; ++i) {
        const int fd = connectFrom("127.0.0.1", port_);
        ASSERT_GE(fd, 0);
        if (i < 5) {  // kept alive after an answer
            ASSERT_TRUE(sendAll(fd, request));
            EXPECT_NE(readAnswer(fd).find("404 page not found"), std::string::npos) << i;
        }
        flood.push_back(fd);
    }
    // The newest is served: every connection before it has been accepted. Three stay open: the
    // newest and two more (which two depends on when the kept-alive ones began to wait), never
    // the three oldest.
    ASSERT_TRUE(sendAll(flood[9], request));
    EXPECT_NE(readAnswer(flood[9]).find("404 page not found"), std::string::npos);
    std::vector<int> open;
    for (int i = 0; i < 9; ++i) {
        if (i < 3) {
            EXPECT_TRUE(closedByServer(flood[i])) << i;
        } else if (!closedByServer(flood[i], 5000)) {
            open.push_back(flood[i]);
        }
    }
    EXPECT_EQ(open.size(), 2u);
    open.push_back(flood[9]);

    // Another address has slots of its own.
    for (int i = 0; i < 3; ++i) {
        const int other = connectFrom("127.0.0.2", port_);
        ASSERT_GE(other, 0);
        ASSERT_TRUE(sendAll(other, request));
        EXPECT_NE(readAnswer(other).find("404 page not found"), std::string::npos) << i;
        ::close(other);
    }
    for (const int fd : open) EXPECT_TRUE(stillOpen(fd));
    for (const int fd : flood) ::close(fd);
}

// A connection that sends nothing is closed after FirstByteTimeout, long before the head and
// idle time-outs; one that sends its request at once is served.
TEST_F(HostileClients, SilentConnectionsEndAfterTheFirstByteTimeout) {
    start("FirstByteTimeout = 1\nHeaderTimeout = 300\nIdleTimeout = 300\n");
    const int silent = connectTo(port_);
    ASSERT_GE(silent, 0);
    EXPECT_NE(exchange("GET /x HTTP/1.1\r\nHost: x\r\n\r\n").find("404 page not found"),
              std::string::npos);
    EXPECT_TRUE(closedByServer(silent, 60000));
    ::close(silent);
}

// An upload whose temporary file cannot be made (here: a temporary folder where no file can be
// created) answers 500, and the file log names the cause.
TEST_F(HostileClients, AnUploadWithoutATemporaryFileAnswers500) {
    start("NoAuth = 1\n", "", {{"TMPDIR", "/proc"}});
    const std::string body =
        "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.png\"\r\n"
        "Content-Type: image/png\r\n\r\npng\r\n--XyZ--\r\n";
    const std::string answer =
        exchange(head("/data/uploaderimage", kMultipart, body.size()) + body);
    EXPECT_EQ(answer,
              "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/plain; charset=utf-8\r\n"
              "Content-Length: 27\r\nConnection: close\r\n\r\nthe upload cannot be stored");
    child_->signal(SIGTERM);
    EXPECT_EQ(child_->wait(), 0);
    EXPECT_NE(
        f_.fileLogText().find("upload refused: the temporary file cannot be made: cannot create a "
                              "temporary file: "),
        std::string::npos)
        << f_.fileLogText();
    child_.reset();
}

}  // namespace
}  // namespace eq::test
