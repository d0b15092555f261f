// The real eqserver with two event loops: logins held inside their password check and WeChat
// calls held by a peer that does not answer fill the login and public shares, and a logged-in
// read and a logged-in outside call are still answered, unchanged. The held work never takes
// more threads than its share has; beyond its bounds it is refused at once; logins are served
// by address in turn, and those whose client has gone are dropped unchecked. No timing is
// asserted; the order of events is ("answered while the others are still held").
#include <gtest/gtest.h>
#include <httplib.h>
#include <mysql.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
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

std::string bodyOf(const std::string& answer) {
    const auto end = answer.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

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
            "PublicThreads = 2\nPublicQueue = 4\n"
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
    std::string adminToken() {
        const auto login = post("/auth", R"({"username":"admin","password":"admin123"})");
        return login ? nlohmann::json::parse(login->body)["data"].value("token", std::string())
                     : std::string();
    }
    // The statuses of the stopped service's answers to `path`, in the order of its access log.
    std::vector<int> answeredInOrder(const std::string& path) {
        std::vector<int> out;
        std::istringstream lines(child_->out());
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("[HTTP] ", 0) != 0 ||
                line.find("\"" + path + "\"") == std::string::npos) {
                continue;
            }
            const auto bar = line.find(" | ");
            out.push_back(std::stoi(line.substr(bar + 3, 3)));
        }
        return out;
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
    std::atomic<int> refused_{0};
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
    }
    // Two WeChat calls take the public share's threads; four more then wait for them. (Sent
    // together, the six could find the threads not yet started and the queue's four places
    // taken.)
    Address wechat("127.0.0.1", port_);
    const std::string openId = postText("/getopenid/code-x", "text/plain", "");
    for (int i = 0; i < 2; ++i) wechat.send(openId);
    ASSERT_TRUE(waitUntil([&] { return heldByPeer() == 2; })) << heldByPeer();
    for (int i = 0; i < 4; ++i) {
        const int fd = wechat.send(openId);
        ASSERT_TRUE(waitUntil([&] { return unreadByServer(fd) == 0; })) << unreadByServer(fd);
    }
    ASSERT_TRUE(waitUntil([&] { return loginsWaiting() == 2; })) << loginsWaiting();

    const auto busy = post("/authdata/GetDataByName", read, token);
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->status, 200);
    EXPECT_EQ(busy->body, quiet->body);
    // Answered while every login and WeChat call was still held, each share at its bound.
    EXPECT_EQ(refused_.load(), 0);
    EXPECT_EQ(wechat.answeredNow(), 0);
    EXPECT_EQ(loginsWaiting(), 2);
    EXPECT_EQ(heldByPeer(), 2);

    locker.exec("UNLOCK TABLES");
    releasePeer();
    for (auto& t : clients_) t.join();
    clients_.clear();
    EXPECT_EQ(refused_.load(), 6);
    const auto answers = wechat.rest();
    ASSERT_EQ(answers.size(), 6u);
    for (const auto& answer : answers) {
        EXPECT_EQ(bodyOf(answer), R"({"code":200,"msg":"ok","data":{"openid":"o-1"}})");
    }
    EXPECT_EQ(heldByPeer(), 6);
}

std::string loginText(const std::string& password) {
    return postText("/auth", "application/json",
                    R"({"username":"admin","password":")" + password + R"("})");
}

// Eight wrong passwords in progress from one address (two held in their check, six queued),
// three more addresses whose eight each close before their turn: a ninth from any of them is
// refused at once; a login from yet another address is answered with its token after at most
// a few of the first address's, not after all of them, and the closed logins never run.
TEST_F(Shares, OneAddressFloodingLoginsNeitherQueuesAheadOfAnotherNorMakesWorkWhenGone) {
    Session locker(db_.name());
    locker.exec("LOCK TABLES `user` WRITE");
    Address flood("127.0.0.1", port_);
    std::vector<std::unique_ptr<Address>> gone;
    constexpr const char* kRefused =
        R"({"code":429,"msg":"too many logins from this address at once, try again later","data":null})";
    for (const char* source : {"127.0.0.1", "127.0.0.3", "127.0.0.4", "127.0.0.5"}) {
        Address& a = source == std::string("127.0.0.1")
                         ? flood
                         : *gone.emplace_back(std::make_unique<Address>(source, port_));
        const std::string refused = a.sendTogether(loginText("wrong"), 9);
        EXPECT_EQ(refused.rfind("HTTP/1.1 429 Too Many Requests\r\n", 0), 0u) << refused;
        EXPECT_NE(refused.find("\r\nRetry-After: 1\r\n"), std::string::npos) << refused;
        EXPECT_EQ(bodyOf(refused), kRefused);
        // The two login threads hold two of the first address's: the event loops may pass the
        // others' logins on before the rest of the first address's.
        if (&a == &flood) {
            ASSERT_TRUE(waitUntil([&] { return loginsWaiting() == 2; })) << loginsWaiting();
        }
    }
    for (auto& a : gone) a->closeAll();
    ASSERT_EQ(loginsWaiting(), 2);

    // The other login waits in the queue before the table opens (read by the service: queued
    // in the same step), as it would behind a flood that lasts.
    Address other("127.0.0.2", port_);
    const int otherLogin = other.send(loginText("admin123"));
    ASSERT_TRUE(waitUntil([&] { return unreadByServer(otherLogin) == 0; }));
    locker.exec("UNLOCK TABLES");
    const auto answers = other.rest();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answers[0];
    EXPECT_FALSE(nlohmann::json::parse(bodyOf(answers[0]))["data"].value("token", "").empty());
    for (const auto& answer : flood.rest()) {
        EXPECT_EQ(bodyOf(answer), R"({"code":401,"msg":"用户名或密码错误","data":null})");
    }
    stopService(child_);  // runs (or drops) whatever is still queued
    const auto logged = answeredInOrder("/auth");
    child_.reset();
    std::map<int, int> byStatus;
    for (const int status : logged) ++byStatus[status];
    EXPECT_EQ(byStatus, (std::map<int, int>{{200, 1}, {401, 8}, {429, 4}}));
    // Answered after a few of the first address's, not after all eight as in one queue, in the
    // service's own order (a count taken by the test once the answer arrived would also see
    // those answered meanwhile). Two were in their check when the table opened and one more
    // may start before the other login's turn; while that login (a hash and a token) runs, the
    // second thread may finish up to two more.
    const auto other200 = std::find(logged.begin(), logged.end(), 200);
    EXPECT_LE(std::count(logged.begin(), other200, 401), 6);
}

// The public share full of WeChat calls whose peer never answers (two held, four waiting):
// the next is refused at once, and a logged-in call on the outside share, which these calls
// once shared, is answered while they are all still held.
TEST_F(Shares, UnauthenticatedPeerCallsLeaveTheOutsideShareToLoggedInWork) {
    const std::string token = adminToken();
    ASSERT_FALSE(token.empty());
    Address wechat("127.0.0.1", port_);
    for (int i = 0; i < 2; ++i) wechat.send(postText("/getopenid/code-x", "text/plain", ""));
    ASSERT_TRUE(waitUntil([&] { return heldByPeer() == 2; })) << heldByPeer();
    const std::string refused =
        wechat.sendTogether(postText("/getopenid/code-x", "text/plain", ""), 5);
    EXPECT_EQ(refused.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << refused;
    EXPECT_NE(refused.find("\r\nRetry-After: 1\r\n"), std::string::npos) << refused;
    EXPECT_EQ(bodyOf(refused), "server busy, try again later");

    const auto partitions =
        post("/authdata/Testpartitions", R"({"databaseName":"not a name"})", token);
    ASSERT_TRUE(partitions);
    EXPECT_EQ(partitions->status, 200);
    EXPECT_EQ(partitions->body,
              R"({"code":200,"msg":"ok","data":"失败：数据库名只能由字母、数字和下划线组成"})");
    EXPECT_EQ(wechat.answeredNow(), 0);
    EXPECT_EQ(heldByPeer(), 2);

    releasePeer();
    const auto answers = wechat.rest();
    ASSERT_EQ(answers.size(), 6u);
    for (const auto& answer : answers) {
        EXPECT_EQ(bodyOf(answer), R"({"code":200,"msg":"ok","data":{"openid":"o-1"}})");
    }
}

}  // namespace
}  // namespace eq::test
