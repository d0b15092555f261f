// The listener's thread shares: a route runs on the share of its mark, each share holds at most
// its own number of threads, and while the login and outside shares are full the event loops and
// the pool share still answer. The login share serves addresses in turn, refuses beyond its
// bound per address and drops logins whose client has gone; the public share refuses at once
// when its queue is full; uploads that decode wait for their slot without a pool thread.
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "config/settings.h"
#include "http/router.h"
#include "http/server.h"
#include "memory/decode_slots.h"
#include "support/loopback.h"

namespace {

using eq::http::Context;
using eq::http::Share;
using namespace std::chrono_literals;

// Handlers held until opened; counts how many are inside at once.
class Gate final {
public:
    eq::http::Handler handler(std::string answer) {
        return [this, answer](Context& c) {
            std::unique_lock lock(mu_);
            ++inside_;
            peak_ = std::max(peak_, inside_);
            cv_.notify_all();
            cv_.wait(lock, [&] { return open_; });
            --inside_;
            c.text(200, answer);
        };
    }
    // Waits (bounded) until n handlers are inside; false when they never came.
    bool awaitInside(int n) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, 60s, [&] { return inside_ >= n; });
    }
    int inside() {
        const std::lock_guard lock(mu_);
        return inside_;
    }
    int peak() {
        const std::lock_guard lock(mu_);
        return peak_;
    }
    void open() {
        const std::lock_guard lock(mu_);
        open_ = true;
        cv_.notify_all();
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    int inside_ = 0;
    int peak_ = 0;
    bool open_ = false;
};

TEST(Shares, EachShareIsBoundedAndTheOthersGoOn) {
    Gate logins, peers;
    auto router = std::make_shared<eq::http::Router>();
    router->post("/auth", logins.handler("login"));
    router->post("/peer", peers.handler("peer"));
    router->post("/upload", [](Context& c) { c.text(200, "upload"); });
    router->get("/read", [](Context& c) { c.text(200, "read"); });
    router->markLongRunning("POST", "/auth", Share::Login);
    router->markLongRunning("POST", "/peer", Share::Outside);
    router->markUpload("POST", "/upload", 1 << 20);

    eq::http::ServerOptions options;
    options.loops = 2;
    options.blockingThreads = 4;
    options.loginThreads = 2;
    options.outsideThreads = 3;
    eq::http::Server server(options, router);
    ASSERT_EQ(server.bind("127.0.0.1", 0), "");
    server.start();

    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
    // Opens the gates and takes every client back, also after a failed assertion.
    struct Release final {
        Gate& a;
        Gate& b;
        std::vector<std::thread>& threads;
        ~Release() {
            a.open();
            b.open();
            for (auto& t : threads) {
                if (t.joinable()) t.join();
            }
        }
    } release{logins, peers, clients};
    auto send = [&](const std::string& path, const std::string& expected, int n) {
        for (int i = 0; i < n; ++i) {
            clients.emplace_back([&, path, expected] {
                httplib::Client c("127.0.0.1", server.port());
                c.set_read_timeout(120, 0);
                const auto res = c.Post(path, "", "text/plain");
                if (res && res->status == 200 && res->body == expected) ++answered;
            });
        }
    };
    // More logins and peer calls than their shares have threads: the rest queue.
    send("/auth", "login", 5);
    send("/peer", "peer", 6);
    ASSERT_TRUE(logins.awaitInside(2));
    ASSERT_TRUE(peers.awaitInside(3));

    httplib::Client c("127.0.0.1", server.port());
    const auto read = c.Get("/read");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->body, "read");
    const auto upload = c.Post("/upload", "picture", "application/octet-stream");
    ASSERT_TRUE(upload);
    EXPECT_EQ(upload->body, "upload");
    // Answered while both shares were full, and neither grew past its threads.
    EXPECT_EQ(answered.load(), 0);
    EXPECT_EQ(logins.inside(), 2);
    EXPECT_EQ(peers.inside(), 3);

    logins.open();
    peers.open();
    for (auto& t : clients) t.join();
    EXPECT_EQ(answered.load(), 11);
    EXPECT_EQ(logins.peak(), 2);
    EXPECT_EQ(peers.peak(), 3);
    server.stop();
}

// Handlers held until opened, recording the order in which they were entered (by body).
class Turnstile final {
public:
    eq::http::Handler handler() {
        return [this](Context& c) {
            std::unique_lock lock(mu_);
            entered_.push_back(c.body());
            cv_.notify_all();
            cv_.wait(lock, [&] { return open_; });
            c.text(200, c.body());
        };
    }
    bool awaitEntered(std::size_t n) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, 60s, [&] { return entered_.size() >= n; });
    }
    std::vector<std::string> entered() {
        const std::lock_guard lock(mu_);
        return entered_;
    }
    void open() {
        const std::lock_guard lock(mu_);
        open_ = true;
        cv_.notify_all();
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::string> entered_;
    bool open_ = false;
};

std::string statusOf(const std::string& answer) {
    return answer.substr(0, answer.find("\r\n"));
}
std::string bodyOf(const std::string& answer) {
    const auto end = answer.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : answer.substr(end + 4);
}
bool hasLine(const std::string& answer, const std::string& line) {
    return answer.find("\r\n" + line + "\r\n") != std::string::npos;
}

// One login thread, three logins in progress per address. While the first login is held, two
// more addresses queue theirs, and the third closes its connections: the second address is
// served in turn with the first one (not after all of it), an address beyond its bound is told
// so at once, and the closed logins never run.
TEST(Shares, LoginsAreServedByAddressInTurnAndBoundedPerAddress) {
    Turnstile logins;
    auto router = std::make_shared<eq::http::Router>();
    router->post("/auth", logins.handler());
    router->markLongRunning("POST", "/auth", Share::Login,
                            [](Context& c) { c.text(429, "too many logins"); });
    eq::http::ServerOptions options;
    options.loops = 2;
    options.loginThreads = 1;
    options.loginsPerAddress = 3;
    eq::http::Server server(options, router);
    ASSERT_EQ(server.bind("127.0.0.1", 0), "");
    server.start();
    eq::test::Address a("127.0.0.1", server.port()), b("127.0.0.2", server.port()),
        c("127.0.0.3", server.port());
    struct Open final {
        Turnstile& t;
        ~Open() { t.open(); }
    } open{logins};

    a.send(eq::test::postText("/auth", "text/plain", "a1"));
    ASSERT_TRUE(logins.awaitEntered(1));
    // One more than each address may have in progress: exactly the extra one is answered at
    // once, and it is the refusal; the others wait their turn.
    for (auto [address, body, n] : {std::tuple{&a, "a", 3}, {&b, "b", 4}, {&c, "c", 4}}) {
        const std::string refused =
            address->sendTogether(eq::test::postText("/auth", "text/plain", body), n);
        EXPECT_EQ(statusOf(refused), "HTTP/1.1 429 Too Many Requests") << refused;
        EXPECT_TRUE(hasLine(refused, "Retry-After: 1")) << refused;
        EXPECT_EQ(bodyOf(refused), "too many logins");
    }
    c.closeAll();  // gone before their turn
    EXPECT_EQ(logins.entered(), std::vector<std::string>{"a1"});
    logins.open();
    for (auto [address, body] : {std::pair{&a, "a"}, {&b, "b"}}) {
        for (const auto& answer : address->rest()) {
            EXPECT_EQ(statusOf(answer), "HTTP/1.1 200 OK") << answer;
            EXPECT_EQ(bodyOf(answer).substr(0, 1), body);
        }
    }
    // In turn: the second address's logins between the first's, not after them; none of the
    // third's.
    EXPECT_EQ(logins.entered(), (std::vector<std::string>{"a1", "a", "b", "a", "b", "b"}));
    server.stop();
}

// The public share (one thread, two waiting) full: the next request is refused at once with
// the listener's 503, while the logged-in outside share and the loops still answer.
TEST(Shares, ThePublicShareRefusesAtOnceWhenFull) {
    Turnstile peers;
    auto router = std::make_shared<eq::http::Router>();
    router->post("/getopenid/:code", peers.handler());
    router->post("/sync", [](Context& c) { c.text(200, "synced"); });
    router->markLongRunning("POST", "/getopenid/:code", Share::Public);
    router->markLongRunning("POST", "/sync", Share::Outside);
    eq::http::ServerOptions options;
    options.loops = 2;
    options.outsideThreads = 1;
    options.publicThreads = 1;
    options.publicQueue = 2;
    eq::http::Server server(options, router);
    ASSERT_EQ(server.bind("127.0.0.1", 0), "");
    server.start();
    eq::test::Address a("127.0.0.1", server.port()), b("127.0.0.2", server.port());
    struct Open final {
        Turnstile& t;
        ~Open() { t.open(); }
    } open{peers};

    a.send(eq::test::postText("/getopenid/c", "text/plain", "held"));
    ASSERT_TRUE(peers.awaitEntered(1));
    const std::string refused =
        b.sendTogether(eq::test::postText("/getopenid/c", "text/plain", "waits"), 3);
    EXPECT_EQ(statusOf(refused), "HTTP/1.1 503 Service Unavailable") << refused;
    EXPECT_TRUE(hasLine(refused, "Retry-After: 1")) << refused;
    EXPECT_TRUE(hasLine(refused, "Content-Type: text/plain; charset=utf-8")) << refused;
    EXPECT_EQ(bodyOf(refused), "server busy, try again later");

    httplib::Client client("127.0.0.1", server.port());
    const auto synced = client.Post("/sync", "", "text/plain");
    ASSERT_TRUE(synced);
    EXPECT_EQ(synced->body, "synced");
    EXPECT_EQ(peers.entered(), std::vector<std::string>{"held"});

    peers.open();
    for (const auto& answer : b.rest()) EXPECT_EQ(bodyOf(answer), "waits") << answer;
    EXPECT_EQ(peers.entered(), (std::vector<std::string>{"held", "waits", "waits"}));
    server.stop();
}

// One decode slot, a pool of two threads. While one picture decodes (held), others wait for the
// slot: they take no pool thread, so a document upload and a download still run; an address
// beyond its share of the decode queue gets the route's own refusal at once; the waiting
// pictures are then granted one at a time, the slot inside their handler being the grant.
TEST(Shares, DecodesWaitForTheirSlotWithoutAPoolThread) {
    eq::config::Settings settings;
    settings.server.MaxDecodes = 1;
    settings.server.DecodeQueue = 4;  // one address at most 2
    eq::config::setSettings(settings);
    std::mutex mu;
    int decoding = 0, peak = 0;
    Turnstile pictures;
    const auto picture = pictures.handler();
    auto router = std::make_shared<eq::http::Router>();
    router->post("/picture", [&](Context& c) {
        const eq::memory::DecodeSlot slot;
        {
            const std::lock_guard lock(mu);
            peak = std::max(peak, ++decoding);
        }
        picture(c);
        const std::lock_guard lock(mu);
        --decoding;
    });
    router->post("/document", [](Context& c) { c.text(200, "stored"); });
    router->post("/workbook", [](Context& c) { c.text(200, "workbook"); });
    router->markUpload("POST", "/picture", 1 << 20,
                       {nullptr, false, [](Context& c) { c.text(503, "decode queue full"); }});
    router->markUpload("POST", "/document", 1 << 20);
    router->markLongRunning("POST", "/workbook");
    eq::http::ServerOptions options;
    options.loops = 2;
    options.blockingThreads = 2;
    eq::http::Server server(options, router);
    ASSERT_EQ(server.bind("127.0.0.1", 0), "");
    server.start();
    eq::test::Address a("127.0.0.1", server.port()), b("127.0.0.2", server.port());
    struct Open final {
        Turnstile& t;
        ~Open() { t.open(); }
    } open{pictures};

    a.send(eq::test::postText("/picture", "text/plain", "a1"));
    ASSERT_TRUE(pictures.awaitEntered(1));
    // Three more waiting for the slot; with a pool thread each they would take both threads.
    for (auto [address, body, n] : {std::tuple{&a, "a", 2}, {&b, "b", 3}}) {
        const std::string refused =
            address->sendTogether(eq::test::postText("/picture", "text/plain", body), n);
        EXPECT_EQ(statusOf(refused), "HTTP/1.1 503 Service Unavailable") << refused;
        EXPECT_TRUE(hasLine(refused, "Retry-After: 1")) << refused;
        EXPECT_EQ(bodyOf(refused), "decode queue full");
    }
    httplib::Client client("127.0.0.1", server.port());
    for (auto [path, answer] : {std::pair{"/document", "stored"}, {"/workbook", "workbook"}}) {
        const auto r = client.Post(path, "x", "text/plain");
        ASSERT_TRUE(r) << path;
        EXPECT_EQ(r->body, answer);
    }
    EXPECT_EQ(pictures.entered(), std::vector<std::string>{"a1"});

    pictures.open();
    for (auto* address : {&a, &b}) {
        for (const auto& answer : address->rest()) {
            EXPECT_EQ(statusOf(answer), "HTTP/1.1 200 OK") << answer;
        }
    }
    EXPECT_EQ(pictures.entered(), (std::vector<std::string>{"a1", "a", "b", "b"}));
    EXPECT_EQ(peak, 1);
    server.stop();
}

}  // namespace
