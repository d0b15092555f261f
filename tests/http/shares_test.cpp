// The listener's thread shares: a route runs on the share of its mark, each share holds at most
// its own number of threads, and while the login and outside shares are full the event loops and
// the pool share still answer.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http/router.h"
#include "http/server.h"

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

}  // namespace
