// The real eqserver with two event loops: logins held inside their password check and WeChat
// calls held by a peer that does not answer fill the login and outside shares, and a logged-in
// read is still answered, unchanged. The held work never takes more threads than its share has.
// No timing is asserted; the order of events is ("answered while the others are still held").
#include <gtest/gtest.h>
#include <httplib.h>
#include <mysql.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "app/process.h"
#include "support/stand_in_server.h"
#include "support/test_db.h"
#include "support/wait.h"

namespace eq::test {
namespace {

using namespace std::chrono_literals;

// A session of its own on the test database, for a table lock that outlives one statement.
class Session final {
public:
    explicit Session(const std::string& database) : c_(mysql_init(nullptr)) {
        const DbServer& s = dbServer();
        if (!mysql_real_connect(c_, s.host.c_str(), s.user.c_str(), s.password.c_str(),
                                database.c_str(), s.port, nullptr, 0)) {
            throw std::runtime_error(mysql_error(c_));
        }
    }
    ~Session() { mysql_close(c_); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    void exec(const std::string& sql) {
        if (mysql_query(c_, sql.c_str()) != 0) throw std::runtime_error(mysql_error(c_));
    }

private:
    MYSQL* c_;
};

class Shares : public ::testing::Test {
protected:
    void SetUp() override {
        wechat_.on("GET", "/sns/jscode2session",
                   [this](const httplib::Request&, httplib::Response& res) {
                       std::unique_lock lock(mu_);
                       ++heldByPeer_;
                       cv_.wait(lock, [&] { return peerAnswers_; });
                       res.set_content(R"({"openid":"o-1"})", "application/json");
                   });
        wechat_.start();
        port_ = freePort();
        folder_.writeForDatabase(
            db_, port_,
            "EventLoops = 2\nWorkerThreads = 4\nLoginThreads = 2\nOutsideThreads = 2\n"
            "WxAppId = app\nWxTimeout = 600\nWxSessionUrl = " +
                wechat_.baseUrl() + "/sns/jscode2session\n");
        ASSERT_TRUE(startService(child_, folder_, port_));
    }
    void TearDown() override {
        // The table lock ended with the test's own session; the peer answers now, so every
        // held client comes back, also after a failed assertion.
        releasePeer();
        for (auto& t : clients_) t.join();
        stopService(child_);
    }
    void releasePeer() {
        const std::lock_guard lock(mu_);
        peerAnswers_ = true;
        cv_.notify_all();
    }
    int heldByPeer() {
        const std::lock_guard lock(mu_);
        return heldByPeer_;
    }
    // Sessions of this database waiting for the locked user table: the logins inside their check
    // (nothing else of this test reads that table).
    int loginsWaiting() {
        return std::stoi(
            db_.scalar("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = '" +
                       db_.name() + "' AND STATE = 'Waiting for table metadata lock'"));
    }
    httplib::Result post(const std::string& path, const std::string& body,
                         const std::string& token = "") {
        httplib::Client client("127.0.0.1", port_);
        client.set_read_timeout(120, 0);
        httplib::Headers headers;
        if (!token.empty()) headers.emplace("token", token);
        return client.Post(path.c_str(), headers, body, "application/json");
    }

    TestDatabase db_{"t_app_shares", {"db/demo.sql"}};
    StandInServer wechat_{false};
    ServiceFolder folder_;
    int port_ = 0;
    std::unique_ptr<Child> child_;
    std::vector<std::thread> clients_;
    std::atomic<int> refused_{0}, openIds_{0};
    std::mutex mu_;
    std::condition_variable cv_;
    int heldByPeer_ = 0;
    bool peerAnswers_ = false;
};

TEST_F(Shares, AReadIsAnsweredWhileLoginsAndPeerCallsHoldTheirShares) {
    const auto login = post("/auth", R"({"username":"admin","password":"admin123"})");
    ASSERT_TRUE(login);
    const std::string token =
        nlohmann::json::parse(login->body)["data"].value("token", std::string());
    ASSERT_FALSE(token.empty()) << login->body;
    const std::string read =
        R"({"name":"getEquipmentList","offset":1,"pagecount":10,"parammaps":{"pastureId":"1"}})";
    const auto quiet = post("/authdata/GetDataByName", read, token);
    ASSERT_TRUE(quiet);
    ASSERT_EQ(quiet->status, 200);

    // Logins stop inside their check while the user table is locked; WeChat never answers.
    Session locker(db_.name());
    locker.exec("LOCK TABLES `user` WRITE");
    for (int i = 0; i < 6; ++i) {
        clients_.emplace_back([&] {
            const auto r = post("/auth", R"({"username":"admin","password":"wrong"})");
            if (r && r->status == 401) ++refused_;
        });
        clients_.emplace_back([&] {
            const auto r = post("/getopenid/code-x", "");
            if (r && r->status == 200 && r->body.find("o-1") != std::string::npos) ++openIds_;
        });
    }
    ASSERT_TRUE(waitUntil([&] { return loginsWaiting() == 2; })) << loginsWaiting();
    ASSERT_TRUE(waitUntil([&] { return heldByPeer() == 2; })) << heldByPeer();

    const auto busy = post("/authdata/GetDataByName", read, token);
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->status, 200);
    EXPECT_EQ(busy->body, quiet->body);
    // Answered while every login and WeChat call was still held, each share at its bound.
    EXPECT_EQ(refused_.load(), 0);
    EXPECT_EQ(openIds_.load(), 0);
    EXPECT_EQ(loginsWaiting(), 2);
    EXPECT_EQ(heldByPeer(), 2);

    locker.exec("UNLOCK TABLES");
    releasePeer();
    for (auto& t : clients_) t.join();
    clients_.clear();
    EXPECT_EQ(refused_.load(), 6);
    EXPECT_EQ(openIds_.load(), 6);
    EXPECT_EQ(heldByPeer(), 6);
}

}  // namespace
}  // namespace eq::test
