// Hostile clients on the real eqserver process, without a login: uploads answered from their
// head (the guard's answer, the upload route's own refusal) while the body is never read, the
// memory that bodies in flight may take, one address that floods the connection slots, a
// connection that never sends a byte, and an upload whose temporary file cannot be made.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/process.h"
#include "support/wait.h"

namespace eq::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kGuardAnswer = R"({"code":400,"msg":"登录超时","data":null})";

std::string bodyOf(const std::string& answer) {
    const auto end = answer.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : answer.substr(end + 4);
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

// The test's own descriptors for `needed` connections at once.
::testing::AssertionResult raiseOpenFiles(rlim_t needed) {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur >= needed) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "the open-file limit " << limit.rlim_cur << " is below " << needed;
}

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
    const long idle = statusKb(child_->pid(), "VmRSS");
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
    const long peak = statusKb(child_->pid(), "VmHWM");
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

// A connection from `source` that sends the head of a `length`-byte body and `part` of it.
int partBody(const std::string& source, int port, std::uint64_t length, std::uint64_t part,
             const std::string& path = "/none") {
    const int fd = connectFrom(source, port);
    if (fd >= 0 && !sendAll(fd, head(path, "application/json", length) + std::string(part, ' '))) {
        ::close(fd);
        return -1;
    }
    return fd;
}

const std::string kBusy =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
    "Retry-After: 1\r\nContent-Length: 28\r\nConnection: close\r\n\r\n"
    "server busy, try again later";

// Bodies in flight are charged for what has arrived of them: many connections that announce
// large bodies and send nothing hold nothing. One address is held to its share, and bodies of
// other addresses beyond the room outside the reserve get 503 at their head, while small
// bodies still pass; bodies are taken again once the held ones have been answered.
TEST_F(HostileClients, BodyMemoryIsChargedByArrivalPerAddressWithAReserve) {
    // FirstByteTimeout and ReadTimeout: the held bodies must neither fall below the minimum rate
    // nor reach their deadline during the test, however slowly a loaded machine runs it.
    start(
        "BodyMemoryMax = 4194304\nBodyMemoryPerAddress = 2097152\n"
        "BodyMemoryReserve = 1048576\nFirstByteTimeout = 300\nReadTimeout = 600\n");
    constexpr std::uint64_t kMiB = 1 << 20;
    const std::string small = head("/none", "application/json", 2) + "{}";
    const std::string large = head("/none", "application/json", 100000) + std::string(100000, ' ');
    auto answered = [](const std::string& a) {
        return a.find("404 page not found") != std::string::npos;
    };

    // Announced, not sent: each gets "100 Continue", far beyond what declared lengths would
    // have been allowed to hold.
    std::vector<int> silent;
    for (int i = 0; i < 20; ++i) {
        const int fd = connectFrom("127.0.0.5", port_);
        ASSERT_TRUE(
            sendAll(fd, head("/none", "application/json", kMiB, "Expect: 100-continue\r\n")));
        char cont[64] = {};
        ASSERT_GT(::recv(fd, cont, sizeof cont - 1, 0), 0) << i;
        EXPECT_EQ(std::string(cont), "HTTP/1.1 100 Continue\r\n\r\n") << i;
        silent.push_back(fd);
    }
    EXPECT_TRUE(answered(exchangeUndatedFrom(
        "127.0.0.6", port_, head("/none", "application/json", kMiB) + std::string(kMiB, ' '))));

    // Bodies are charged as the service reads them: a probe sent before it has read all of a
    // held body would be let in, and the rest of that body refused.
    auto readByService = [](int fd) { return waitUntil([&] { return unreadByServer(fd) == 0; }); };
    // 127.0.0.2 fills its share of 2 MiB: its next large body gets 503.
    std::vector<int> held;
    for (int i = 0; i < 2; ++i) {
        held.push_back(partBody("127.0.0.2", port_, kMiB, kMiB - 1));
        ASSERT_TRUE(readByService(held.back())) << unreadByServer(held.back());
    }
    EXPECT_EQ(exchangeUndatedFrom("127.0.0.2", port_, large), kBusy);
    // 127.0.0.3 takes the last MiB outside the reserve: large bodies of others get 503, small
    // ones pass.
    held.push_back(partBody("127.0.0.3", port_, kMiB, kMiB - 1));
    ASSERT_TRUE(readByService(held.back())) << unreadByServer(held.back());
    EXPECT_EQ(exchangeUndatedFrom("127.0.0.4", port_, large), kBusy);
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(answered(exchangeUndatedFrom("127.0.0.4", port_, small)));
    EXPECT_TRUE(answered(exchangeUndatedFrom("127.0.0.5", port_, small)));

    // The held bodies end and are answered; large bodies pass again.
    for (const int fd : held) {
        ASSERT_TRUE(sendAll(fd, " "));
        EXPECT_TRUE(answered(readAnswer(fd)));
        ::close(fd);
    }
    EXPECT_TRUE(answered(exchangeUndatedFrom("127.0.0.4", port_, large)));
    EXPECT_TRUE(answered(exchangeUndatedFrom("127.0.0.2", port_, small)));
    for (const int fd : silent) EXPECT_TRUE(stillOpen(fd));
    for (const int fd : silent) ::close(fd);
}

// 256 connections from two addresses announce 1 MiB bodies to /auth (no login needed) and
// send one byte: another address's requests and a 5 MB body are answered all along.
TEST_F(HostileClients, AnnouncedBodiesDoNotTakeTheBudgetOfOthers) {
    start(
        "BodyMemoryMax = 8388608\nBodyMaxSize = 6000000\nFirstByteTimeout = 300\n"
        "ReadTimeout = 600\n");
    std::vector<int> flood;
    for (int i = 0; i < 256; ++i) {
        const int fd = partBody(i % 2 == 0 ? "127.0.0.2" : "127.0.0.3", port_, 1 << 20, 1, "/auth");
        ASSERT_GE(fd, 0) << i;
        flood.push_back(fd);
    }
    for (int i = 0; i < 20; ++i) {
        EXPECT_NE(
            exchangeUndatedFrom("127.0.0.4", port_, head("/none", "application/json", 2) + "{}")
                .find("404 page not found"),
            std::string::npos)
            << i;
    }
    const std::string upload =
        head("/none", "application/octet-stream", 5000000) + std::string(5000000, 'u');
    EXPECT_NE(exchangeUndatedFrom("127.0.0.4", port_, upload).find("404 page not found"),
              std::string::npos);
    for (const int fd : flood) EXPECT_TRUE(stillOpen(fd));
    for (const int fd : flood) ::close(fd);
}

// Addresses that each hold many connections sending their heads a line at a time (some 8 B/s)
// and reopen every connection the service ends, more of them together than MaxConnections:
// the slowest heads give way, and another address's requests are answered, each within 2 s
// (a generous bound: they take milliseconds).
TEST_F(HostileClients, SlowHeadsFromManyAddressesLeaveOthersServed) {
    struct Case final {
        int addresses;
        int perAddress;
    };
    for (const Case c : {Case{4, 250}, Case{40, 60}}) {
        SCOPED_TRACE(std::to_string(c.addresses) + " x " + std::to_string(c.perAddress));
        ASSERT_TRUE(raiseOpenFiles(static_cast<rlim_t>(c.addresses * c.perAddress) + 200));
        start("MaxConnections = 400\n");
        const std::string opening = "GET /slow HTTP/1.1\r\nHost: x\r\n";
        struct Slow final {
            std::string source;
            int fd = -1;
        };
        std::vector<Slow> slow;
        for (int a = 0; a < c.addresses; ++a) {
            for (int i = 0; i < c.perAddress; ++i) {
                slow.push_back({"127.0.1." + std::to_string(a + 1), -1});
            }
        }
        std::atomic<bool> stop{false};
        std::atomic<int> reopened{0};
        // Opens what is closed, and sends every open connection one more line each second.
        std::thread driver([&] {
            for (int round = 0; !stop; ++round) {
                for (auto& s : slow) {
                    if (stop) break;
                    if (s.fd >= 0) {
                        char buf[256];
                        const ssize_t n = ::recv(s.fd, buf, sizeof buf, MSG_DONTWAIT);
                        const bool ended = n == 0 || (n < 0 && errno != EAGAIN);
                        if (!ended && (round % 10 != 0 || sendAll(s.fd, "X-a: b\r\n"))) continue;
                        ::close(s.fd);
                        s.fd = -1;
                        if (round > 0) ++reopened;
                    }
                    s.fd = connectFrom(s.source, port_);
                    if (s.fd >= 0 && !sendAll(s.fd, opening)) {
                        ::close(s.fd);
                        s.fd = -1;
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
        // The flood is there once the service has begun to end its connections.
        EXPECT_TRUE(waitUntil([&] { return reopened.load() > 0; }));
        int answeredInTime = 0;
        std::string missed;  // what each read that missed got, for the failure's message
        for (int i = 0; i < 40; ++i) {
            const auto begin = std::chrono::steady_clock::now();
            const int fd = connectFrom("127.0.0.2", port_);
            const int connectError = errno;
            const std::string answer =
                fd >= 0 && sendAll(fd, "GET /none HTTP/1.1\r\nHost: x\r\n\r\n") ? readAnswer(fd)
                                                                                : std::string();
            if (fd >= 0) ::close(fd);
            const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - begin);
            if (answer.find("404 page not found") != std::string::npos &&
                took < std::chrono::seconds(2)) {
                ++answeredInTime;
            } else {
                missed += "\nread " + std::to_string(i) + " after " + std::to_string(took.count()) +
                          " ms: " +
                          (fd < 0 ? "no connection: " + std::string(std::strerror(connectError))
                                  : answer.substr(0, answer.find('\r')));
            }
        }
        stop = true;
        driver.join();
        EXPECT_GE(answeredInTime, 39) << missed;
        for (auto& s : slow) {
            if (s.fd >= 0) ::close(s.fd);
        }
        stopService(child_);
        child_.reset();
    }
}

// 1000 TLS connections from four addresses send their ClientHello and then nothing, as
// half-open handshakes do. Once they are gone the memory they took goes back to the system:
// the process comes back to within 64 MB of its idle size. Measured from the process's own idle
// size after one whole exchange; AddressSanitizer keeps freed blocks in a quarantine and
// releases memory on its own schedule, which the settings below make small and short.
TEST_F(HostileClients, MemoryOfHalfOpenHandshakesIsHandedBack) {
    ASSERT_TRUE(writeTestCertificate(f_));
    ASSERT_TRUE(raiseOpenFiles(1300));
    const int https = freePort();
    const char* asan = std::getenv("ASAN_OPTIONS");
    start("Https = 2\nHttpsPort = " + std::to_string(https) +
              "\nCrtPath = conf/server.crt\nKeyPath = conf/server.key\n",
          "",
          {{"ASAN_OPTIONS", std::string(asan ? asan : "") +
                                ":quarantine_size_mb=4:thread_local_quarantine_size_kb=256"
                                ":allocator_release_to_os_interval_ms=500"}});
    ASSERT_TRUE(waitForPort(https));

    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    {  // one whole exchange first, so that what starts on first use is in the idle size
        const int fd = connectTo(https);
        SSL* ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        ASSERT_EQ(SSL_connect(ssl), 1);
        const std::string request = "GET /none HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
        ASSERT_EQ(SSL_write(ssl, request.data(), static_cast<int>(request.size())),
                  static_cast<int>(request.size()));
        std::string answer;
        char buf[4096];
        for (int n; (n = SSL_read(ssl, buf, sizeof buf)) > 0;) answer.append(buf, n);
        EXPECT_NE(answer.find("404 page not found"), std::string::npos);
        SSL_free(ssl);
        ::close(fd);
    }
    const pid_t pid = child_->pid();
    const long idle = statusKb(pid, "VmRSS");
    ASSERT_GT(idle, 0);

    std::vector<std::pair<int, SSL*>> half;
    for (int i = 0; i < 1000; ++i) {
        const int fd = connectFrom("127.0.2." + std::to_string(1 + i % 4), https);
        ASSERT_GE(fd, 0) << i;
        // The ClientHello goes out through memory, and the server's answer is never read: on a
        // socket, a loaded machine may let that answer arrive before SSL_connect reads, and the
        // client would finish its handshake.
        SSL* ssl = SSL_new(ctx);
        SSL_set_bio(ssl, BIO_new(BIO_s_mem()), BIO_new(BIO_s_mem()));
        ASSERT_EQ(SSL_get_error(ssl, SSL_connect(ssl)), SSL_ERROR_WANT_READ) << i;
        char* hello = nullptr;
        const long helloSize = BIO_get_mem_data(SSL_get_wbio(ssl), &hello);
        ASSERT_TRUE(sendAll(fd, std::string(hello, static_cast<std::size_t>(helloSize)))) << i;
        half.emplace_back(fd, ssl);
    }
    // The service has answered every ClientHello: it holds each handshake half done.
    for (const auto& [fd, ssl] : half) {
        pollfd p{fd, POLLIN, 0};
        EXPECT_EQ(::poll(&p, 1, 60000), 1);
    }
    const long peak = statusKb(pid, "VmHWM");
    for (const auto& [fd, ssl] : half) {
        SSL_free(ssl);
        ::close(fd);
    }
    SSL_CTX_free(ctx);
    long after = 0;
    const bool handedBack = waitUntil([&] {
        after = statusKb(pid, "VmRSS");
        return after - idle < 64 * 1024;
    });
    EXPECT_TRUE(handedBack) << "idle " << idle << " kB, peak " << peak << " kB, after " << after
                            << " kB";
    std::printf("half-open TLS handshakes: idle %ld kB, peak %ld kB, after %ld kB\n", idle, peak,
                after);
    // The service still answers.
    EXPECT_NE(exchange("GET /none HTTP/1.1\r\nHost: x\r\n\r\n").find("404 page not found"),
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
