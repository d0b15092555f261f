// The listener's limits against hostile clients, on the real eqserver process: slow heads,
// bad Content-Length values, bodies over the route's limit, body-less POSTs, HTTPS time-outs.
// No timing is asserted; order of events is ("answered while the slow clients still wait").
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/process.h"

namespace eq::test {
namespace {

namespace fs = std::filesystem;

class Limits : public ::testing::Test {
protected:
    // Starts the service; waits for `waitPort` (the HTTP port when 0).
    void start(const std::string& extra = "", int waitPort = 0,
               std::map<std::string, std::string> env = {}) {
        port_ = freePort();
        f_.writeAppIni("HttpPort = " + std::to_string(port_) + "\nEventLoops = 2\n" + extra);
        ASSERT_TRUE(startService(child_, f_, waitPort > 0 ? waitPort : port_, std::move(env)));
    }
    void TearDown() override { stopService(child_); }
    ServiceFolder f_;
    int port_ = 0;
    std::unique_ptr<Child> child_;
};

// Many more trickling heads than event loops and workers: a normal request is answered while
// they all still wait, and each of them is answered once its head is complete.
TEST_F(Limits, SlowHeadsDoNotStarveNormalRequests) {
    start();
    std::vector<int> slow;
    for (int i = 0; i < 80; ++i) {
        const int fd = connectTo(port_);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(sendAll(fd, "GET /slow HTTP/1.1\r\nHost: x\r\n"));
        slow.push_back(fd);
    }
    const int normal = connectTo(port_);
    ASSERT_TRUE(sendAll(normal, "GET /normal HTTP/1.1\r\nHost: x\r\n\r\n"));
    const std::string answer = readAnswer(normal);
    EXPECT_EQ(answer.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << answer;
    EXPECT_NE(answer.find("404 page not found"), std::string::npos) << answer;
    ::close(normal);
    for (const int fd : slow) EXPECT_TRUE(stillOpen(fd));
    for (const int fd : slow) ASSERT_TRUE(sendAll(fd, "X-Late: 1\r\n\r\n"));
    for (const int fd : slow) {
        EXPECT_EQ(readAnswer(fd).rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u);
        ::close(fd);
    }
}

// 200 clients dribble one header line after another and never end their head: the header
// deadline covers the whole head (a new line does not renew it), so each of them is closed
// without an answer while it is still sending, and a normal request meanwhile and afterwards
// is answered in full. Both loop models.
class LoopModels : public Limits, public ::testing::WithParamInterface<std::string> {};

TEST_P(LoopModels, DribblingHeadsAreCutByTheHeaderDeadline) {
    start("HeaderTimeout = 2\nEventLoopModel = " + GetParam() + "\n");
    constexpr int kSlow = 200;
    std::vector<int> slow;
    for (int i = 0; i < kSlow; ++i) {
        const int fd = connectTo(port_);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(sendAll(fd, "GET /slow HTTP/1.1\r\nHost: x\r\n"));
        slow.push_back(fd);
    }
    const std::string expected =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\n"
        "Content-Length: 18\r\n\r\n\"Options Request!\"";
    auto normalRequest = [&] {
        return exchangeUndated(port_,
                               "OPTIONS /authdata/GetDataByName HTTP/1.1\r\nHost: x\r\n\r\n");
    };

    // One more line on every open slow connection each quarter second, far more often than the
    // deadline; a connection counts as closed when the server ends it (end of stream or reset).
    std::vector<bool> closed(kSlow, false);
    std::vector<std::string> received(kSlow);
    int open = kSlow;
    for (int round = 0; round < 80 && open > 0; ++round) {
        if (round == 2) {
            EXPECT_EQ(normalRequest(), expected);
        }
        for (int i = 0; i < kSlow; ++i) {
            if (closed[i]) continue;
            char buf[4096];
            ssize_t n;
            while ((n = ::recv(slow[i], buf, sizeof buf, MSG_DONTWAIT)) > 0) {
                received[i].append(buf, static_cast<std::size_t>(n));
            }
            const bool ended = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
            if (ended || !sendAll(slow[i], "X-Line-" + std::to_string(round) + ": 1\r\n")) {
                closed[i] = true;
                --open;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    EXPECT_EQ(open, 0) << "slow heads still open after 20 s of dribbling";
    for (int i = 0; i < kSlow; ++i) {
        EXPECT_EQ(received[i], "") << "connection " << i;
        ::close(slow[i]);
    }
    EXPECT_EQ(normalRequest(), expected);
}

INSTANTIATE_TEST_SUITE_P(Limits, LoopModels, ::testing::Values("shared", "per-thread"),
                         [](const auto& info) {
                             return info.param == "shared" ? std::string("Shared")
                                                           : std::string("PerThread");
                         });

// A head that never ends is cut after HeaderTimeout; an idle keep-alive connection after
// IdleTimeout.
TEST_F(Limits, StalledHeadsAndIdleConnectionsAreClosed) {
    start("HeaderTimeout = 1\nIdleTimeout = 1\n");
    const int stalled = connectTo(port_);
    ASSERT_TRUE(sendAll(stalled, "GET / HTTP/1.1\r\n"));
    const int idle = connectTo(port_);
    ASSERT_TRUE(sendAll(idle, "GET /x HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_NE(readAnswer(idle).find("404 page not found"), std::string::npos);
    EXPECT_TRUE(closedByServer(stalled));
    EXPECT_TRUE(closedByServer(idle));
    ::close(stalled);
    ::close(idle);
}

// The whole head, request line and fields together, is held to 64 KiB: a head of exactly that
// is served, one byte more is refused with 431, also when the bytes are in a long request line
// beside fields that are each within the limit.
TEST_F(Limits, HeadsAreHeldTo64KiB) {
    start();
    const std::string refused =
        "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain; "
        "charset=utf-8\r\nContent-Length: 24\r\nConnection: close\r\n\r\n"
        "request header too large";
    // A head of `size` bytes whose request target takes `targetShare` of them.
    auto headOf = [](std::size_t size, std::size_t target) {
        const std::string line = "GET /" + std::string(target, 't') + " HTTP/1.1\r\n";
        const std::string fixed = line + "Host: x\r\nX-Pad: \r\n\r\n";
        return line + "Host: x\r\nX-Pad: " + std::string(size - fixed.size(), 'p') + "\r\n\r\n";
    };
    struct Row final {
        std::size_t size;
        std::size_t target;
        bool served;
    };
    for (const Row& row : std::vector<Row>{{65535, 10, true},
                                           {65536, 10, true},
                                           {65537, 10, false},
                                           {65536, 60000, true},
                                           {65537, 60000, false},
                                           {118 * 1024, 60000, false},
                                           {300000, 10, false}}) {
        SCOPED_TRACE(std::to_string(row.size) + " bytes, target " + std::to_string(row.target));
        const std::string head = headOf(row.size, row.target);
        ASSERT_EQ(head.size(), row.size);
        const int fd = connectTo(port_);
        // A refused head may be answered before all of it is sent.
        const bool sent = sendAll(fd, head);
        const std::string answer = readAnswer(fd);
        if (row.served) {
            EXPECT_TRUE(sent);
            EXPECT_EQ(answer.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << answer.substr(0, 200);
            EXPECT_NE(answer.find("404 page not found"), std::string::npos);
        } else {
            EXPECT_EQ(undated(answer), refused);
            EXPECT_TRUE(closedByServer(fd));
        }
        ::close(fd);
    }
}

// A head or a body that comes in below MinReceiveRate is cut once it has had FirstByteTimeout
// to get going, long before HeaderTimeout and ReadTimeout, without an answer; one that keeps
// up the rate is served however long it takes within those time-outs.
TEST_F(Limits, HeadsAndBodiesBelowTheMinimumRateAreCut) {
    start("MinReceiveRate = 100\nFirstByteTimeout = 1\nHeaderTimeout = 300\nReadTimeout = 300\n");
    struct Row final {
        std::string what;
        std::string opening;  // sent at once
        std::string piece;    // then sent every 100 ms, 20 times
        std::string closing;  // then, when it was not cut
        bool cut;
    };
    const std::string headOpening = "GET /none HTTP/1.1\r\n";
    const std::string bodyOpening =
        "POST /none HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
        "Content-Length: 2000\r\n\r\n";
    const std::vector<Row> rows = {
        {"head at 40 B/s", headOpening, "X:\r\n", "\r\n", true},
        {"body at 20 B/s", bodyOpening, "  ", std::string(1960, ' '), true},
        {"head at 410 B/s", headOpening, "X-" + std::string(34, 'a') + ": b\r\n", "\r\n", false},
        {"body at 1000 B/s", bodyOpening, std::string(100, ' '), "", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const int fd = connectTo(port_);
        ASSERT_TRUE(sendAll(fd, row.opening));
        for (int i = 0; i < 20; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (!sendAll(fd, row.piece)) break;  // cut
        }
        if (row.cut) {
            // Cut within seconds (the time-outs are 300 s), without an answer.
            EXPECT_EQ(readAnswer(fd, 60000), "");
            EXPECT_TRUE(closedByServer(fd, 1000));
        } else {
            ASSERT_TRUE(sendAll(fd, row.closing));
            EXPECT_NE(readAnswer(fd).find("404 page not found"), std::string::npos);
        }
        ::close(fd);
    }
}

// Bad or too large Content-Length values are refused at once, before any body byte is sent.
TEST_F(Limits, BadContentLengthIsRefusedAtOnce) {
    start("BodyMaxSize = 1000\n");
    struct Row {
        std::string length;
        std::string statusLine;
    };
    const std::vector<Row> rows = {
        {"-1", "HTTP/1.1 400 Bad Request\r\n"},
        {"abc", "HTTP/1.1 400 Bad Request\r\n"},
        {"99999999999999999999", "HTTP/1.1 400 Bad Request\r\n"},
        {"1001", "HTTP/1.1 413 Payload Too Large\r\n"},
        {"60000000", "HTTP/1.1 413 Payload Too Large\r\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.length);
        const int fd = connectTo(port_);
        ASSERT_TRUE(sendAll(fd,
                            "POST /auth HTTP/1.1\r\nHost: x\r\nContent-Type: application/json"
                            "\r\nContent-Length: " +
                                row.length + "\r\n\r\n"));
        const std::string answer = readAnswer(fd);
        EXPECT_EQ(answer.rfind(row.statusLine, 0), 0u) << answer;
        EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos) << answer;
        EXPECT_TRUE(closedByServer(fd));
        ::close(fd);
    }
}

// Chunked bodies over the limit are cut when they pass it: a few parallel 40 MB bodies add far
// less than one of them to the process's peak memory. Measured from the peak of the started
// service, so that the bound holds under the sanitizers too: AddressSanitizer keeps freed blocks
// in a quarantine (256 MB by default) before reusing them, which a small quarantine keeps out of
// the measure (the variable is ignored by a build without it).
TEST_F(Limits, BodiesOverTheLimitAreNotReadWhole) {
    const char* asan = std::getenv("ASAN_OPTIONS");
    start("", 0,  // BodyMaxSize default: 1 MiB
          {{"ASAN_OPTIONS", std::string(asan ? asan : "") +
                                ":quarantine_size_mb=4:thread_local_quarantine_size_kb=256"}});
    {
        const int fd = connectTo(port_);
        ASSERT_TRUE(sendAll(fd, "GET /x HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
        EXPECT_EQ(readAnswer(fd).rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u);
        ::close(fd);
    }
    const long idle = statusKb(child_->pid(), "VmHWM");
    ASSERT_GT(idle, 0);
    std::vector<std::thread> senders;
    std::atomic<int> refused{0};
    for (int i = 0; i < 4; ++i) {
        senders.emplace_back([&] {
            const int fd = connectTo(port_);
            if (!sendAll(fd,
                         "POST /auth HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                         "Transfer-Encoding: chunked\r\n\r\n")) {
                return;
            }
            const std::string piece(1 << 20, 'a');
            char size[32];
            std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
            for (int k = 0; k < 40; ++k) {
                if (!sendAll(fd, std::string(size) + piece + "\r\n")) break;
            }
            const std::string answer = readAnswer(fd, 5000);
            if (answer.rfind("HTTP/1.1 413 Payload Too Large\r\n", 0) == 0) ++refused;
            ::close(fd);
        });
    }
    for (auto& t : senders) t.join();
    // The answer may be lost when the server closes while the client still sends; what matters
    // is that the bodies were not kept.
    const long peak = statusKb(child_->pid(), "VmHWM");
    EXPECT_LT(peak - idle, 32 * 1024)
        << "peak RSS " << peak << " kB, started " << idle << " kB; refused " << refused;
}

// A POST without Content-Length and not chunked is an empty body: the middleware (CORS, access
// log) runs and the route answers.
TEST_F(Limits, BodylessPostReachesTheRoute) {
    start();
    const int fd = connectTo(port_);
    ASSERT_TRUE(
        sendAll(fd, "POST /authdata/logout HTTP/1.1\r\nHost: x\r\nOrigin: http://a\r\n\r\n"));
    const std::string answer = readAnswer(fd);
    ::close(fd);
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
    EXPECT_NE(answer.find("Access-Control-Allow-Origin: *\r\n"), std::string::npos) << answer;
    EXPECT_NE(answer.find("{\"code\":400,\"msg\":\"登录超时\",\"data\":null}"), std::string::npos)
        << answer;
    child_->signal(SIGTERM);
    EXPECT_EQ(child_->wait(), 0);
    EXPECT_NE(child_->out().find("POST    \"/authdata/logout\"\n"), std::string::npos)
        << child_->out();
    child_.reset();
}

// HTTPS has the same time-outs as HTTP: a request that trickles in over longer than the old
// silent 5 seconds is served; a head that stalls is cut after HeaderTimeout.
TEST_F(Limits, HttpsTimeOuts) {
    ASSERT_TRUE(writeTestCertificate(f_));
    const int https = freePort();
    start("Https = 1\nHttpsPort = " + std::to_string(https) +
              "\nCrtPath = conf/server.crt\nKeyPath = conf/server.key\nHeaderTimeout = 20\n",
          https);

    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    auto open = [&](int& fd) {
        fd = connectTo(https);
        timeval bound{60, 0};  // never hang the test when the server fails to close
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
        SSL* ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        EXPECT_EQ(SSL_connect(ssl), 1);
        return ssl;
    };
    auto write = [](SSL* ssl, const std::string& t) {
        return SSL_write(ssl, t.data(), static_cast<int>(t.size())) == static_cast<int>(t.size());
    };
    auto readAll = [](SSL* ssl) {
        std::string out;
        char buf[4096];
        int n;
        while ((n = SSL_read(ssl, buf, sizeof buf)) > 0) {
            out.append(buf, static_cast<std::size_t>(n));
            if (out.find("404 page not found") != std::string::npos) break;
        }
        return out;
    };
    // Trickled over about 6 seconds: beyond the old 5, and far enough within HeaderTimeout that
    // a loaded machine cannot push it past.
    int fd1 = -1;
    SSL* slow = open(fd1);
    ASSERT_TRUE(write(slow, "GET /x HTTP/1.1\r\n"));
    for (int i = 0; i < 6; ++i) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        ASSERT_TRUE(write(slow, "X-Line: " + std::to_string(i) + "\r\n"));
    }
    ASSERT_TRUE(write(slow, "\r\n"));
    EXPECT_NE(readAll(slow).find("404 page not found"), std::string::npos);
    // A head that never ends is closed by the server.
    int fd2 = -1;
    SSL* stalled = open(fd2);
    ASSERT_TRUE(write(stalled, "GET /x HTTP/1.1\r\n"));
    char c;
    EXPECT_LE(SSL_read(stalled, &c, 1), 0);  // returns once the server closes
    for (SSL* s : {slow, stalled}) SSL_free(s);
    ::close(fd1);
    ::close(fd2);
    SSL_CTX_free(ctx);
}

}  // namespace
}  // namespace eq::test
