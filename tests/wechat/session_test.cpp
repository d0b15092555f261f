// The login-code lookup against a local HTTPS stand-in with a certificate made by the test.
#include "wechat/session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>

#include "config/settings.h"
#include "http/client.h"
#include "support/endpoints.h"
#include "support/stand_in_server.h"

namespace {

using eq::json::Json;

// These two values go into the settings and must come back in the recorded query; the secret is
// also searched for in an error text.
constexpr const char* kAppId = "wx0123456789abcdef";
constexpr const char* kSecret = "0123456789abcdef0123456789abcdef";

// Each test gets its own HTTPS server and its own settings. A test picks the reply by the login
// code it sends, which is the key into replies_.
class WxSessionTest : public testing::Test {
protected:
    void SetUp() override {
        server_ = std::make_unique<eq::test::StandInServer>(true);
        server_->on("GET", "/sns/jscode2session",
                    [this](const httplib::Request& req, httplib::Response& res) {
                        const std::string code = req.get_param_value("js_code");
                        if (code == "slow") {
                            // The code "slow" holds its reply until release() is called. The limit
                            // of 20 seconds keeps the handler from waiting forever, and the
                            // predicate covers a release that came before the wait.
                            std::unique_lock<std::mutex> lock(mu_);
                            cv_.wait_for(lock, std::chrono::seconds(20),
                                         [this] { return released_; });
                        }
                        // A code that is not in the table, such as "slow" or the one with special
                        // characters, gets status 200 and an empty JSON object.
                        auto it = replies_.find(code);
                        res.status = it == replies_.end() ? 200 : it->second.first;
                        res.set_content(it == replies_.end() ? "{}" : it->second.second,
                                        "application/json");
                    });
        server_->start();
        // This comes last because the session URL is built from the server's base URL.
        configure(server_->caFile(), 30);
    }
    void TearDown() override {
        // Waiting handlers are let go first, so that none still sits on cv_ while the server is
        // being destroyed.
        release();
        server_.reset();
    }
    // The settings are replaced as a whole, so a test may call this again to change the CA file or
    // the time limit; the other fields return to the same values.
    void configure(const std::string& caFile, std::int64_t timeout) {
        eq::config::Settings s;
        s.server.WxAppId = kAppId;
        s.server.WxAppSecret = kSecret;
        s.server.WxSessionUrl = server_->baseUrl() + "/sns/jscode2session";
        s.server.CaFile = caFile;
        s.server.WxTimeout = timeout;
        eq::config::setSettings(s);
    }
    void release() {
        // The flag is set under the mutex so that a handler cannot test it, miss the notification
        // and then sleep on. It is never set back, so a later wait in the same test ends at once.
        std::lock_guard<std::mutex> lock(mu_);
        released_ = true;
        cv_.notify_all();
    }

    std::unique_ptr<eq::test::StandInServer> server_;
    // Login code to HTTP status and body.
    std::map<std::string, std::pair<int, std::string>> replies_ = {
        {"good", {200, R"({"openid":"oAbc123","session_key":"k=="})"}},
        {"both", {200, R"({"openid":"oBoth","errmsg":"ignored","errcode":0})"}},
        {"bad", {200, R"({"errcode":40029,"errmsg":"invalid code, rid: 1"})"}},
        {"none", {200, R"({"errcode":0})"}},
        {"numeric", {200, R"({"openid":5,"errmsg":7})"}},
        {"emptyid", {200, R"({"openid":""})"}},
        {"notjson", {502, "<html>bad gateway</html>"}},
        {"status500", {500, R"({"openid":"oStatus"})"}},
    };
    std::mutex mu_;
    std::condition_variable cv_;
    bool released_ = false;
};

TEST_F(WxSessionTest, ReplyShapes) {
    struct Case {
        std::string code;
        std::string openid;
        std::optional<std::string> error;
    };
    // A non-empty openid that is a text wins, even next to an errmsg or under status 500. Without
    // one, a text errmsg becomes the error. In "numeric" both values are numbers, so neither is
    // used and the fixed text for a missing openid appears.
    const std::vector<Case> cases = {
        {"good", "oAbc123", std::nullopt},
        {"both", "oBoth", std::nullopt},
        {"status500", "oStatus", std::nullopt},
        {"bad", "", "invalid code, rid: 1"},
        {"none", "", "openid为空"},
        {"numeric", "", "openid为空"},
        {"emptyid", "", "openid为空"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        auto r = eq::wechat::SendWxAuthAPI(c.code);
        EXPECT_EQ(r.openid, c.openid);
        EXPECT_EQ(r.error, c.error);
    }
    // The wording for a body that cannot be parsed is left open; the error only has to be there
    // and say something.
    auto r = eq::wechat::SendWxAuthAPI("notjson");
    EXPECT_EQ(r.openid, "");
    ASSERT_TRUE(r.error);
    EXPECT_FALSE(r.error->empty());
}

TEST_F(WxSessionTest, SendsTheQueryInOrderWithTheCodeEscaped) {
    // Unescaped, the & and = in the code would split it into further parameters. They have to
    // arrive as %26 and %3D, and the space as %20, not as a plus sign.
    eq::wechat::SendWxAuthAPI("a&b=c d");
    auto reqs = server_->requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "GET");
    EXPECT_EQ(reqs[0].target, std::string("/sns/jscode2session?appid=") + kAppId + "&secret=" +
                                  kSecret + "&js_code=a%26b%3Dc%20d&grant_type=authorization_code");
    EXPECT_EQ(reqs[0].body, "");
}

TEST_F(WxSessionTest, HandlerAnswers) {
    const eq::test::Endpoints api({.settings = std::nullopt});
    // The login code is the last part of the path. A failed lookup also answers status 200 and
    // code 200; only the key err in place of openid tells it apart.
    auto call = [&](const std::string& path) {
        const auto res = api.request("POST", path);
        EXPECT_EQ(res.status, 200);
        EXPECT_EQ(res.contentType, eq::test::kJson);
        return res.body;
    };
    EXPECT_EQ(call("/getopenid/good"), R"({"code":200,"msg":"ok","data":{"openid":"oAbc123"}})");
    EXPECT_EQ(call("/getopenid/bad"),
              R"({"code":200,"msg":"ok","data":{"err":"openid 获取失败 :invalid code, rid: 1"}})");
    EXPECT_EQ(call("/getopenid/none"),
              R"({"code":200,"msg":"ok","data":{"err":"openid 获取失败 :openid为空"}})");
}

TEST_F(WxSessionTest, TimeOutGivesTransportErrorWithoutAddressOrSecret) {
    // The limit of 1 runs out while the handler is still holding the reply.
    configure(server_->caFile(), 1);
    auto r = eq::wechat::SendWxAuthAPI("slow");
    // Frees the handler as soon as the client has given up, so it does not sit out its 20 seconds.
    release();
    EXPECT_EQ(r.openid, "");
    ASSERT_TRUE(r.error);
    EXPECT_EQ(*r.error, "Timeout was reached");
}

TEST_F(WxSessionTest, UntrustedCertificateIsRefused) {
    configure("", 30);
    auto r = eq::wechat::SendWxAuthAPI("good");
    EXPECT_EQ(r.openid, "");
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->find("127.0.0.1"), std::string::npos) << *r.error;
    EXPECT_EQ(r.error->find(kSecret), std::string::npos) << *r.error;
    // The connection ends before a request is sent, so the query with the secret never reached the
    // server.
    EXPECT_TRUE(server_->requests().empty());
}

TEST(Client, PostWithHeadersAndBasicAuthOverPlainHttp) {
    eq::test::StandInServer server;
    server.on("POST", "/echo", [](const httplib::Request& req, httplib::Response& res) {
        res.status = 201;
        res.set_header("X-Reply", "yes");
        res.set_content(req.body, "application/json");
    });
    server.start();
    eq::http::Client client;
    eq::http::ClientRequest req;
    req.method = "POST";
    req.url = server.baseUrl() + "/echo";
    req.body = R"({"a":1})";
    req.headers = {{"Content-Type", "application/json"}};
    // The pair is joined with a colon and base64-coded into the Authorization header checked
    // below.
    req.basicAuth = std::make_pair(std::string("user"), std::string("pw"));
    auto res = client.perform(req);
    ASSERT_TRUE(res.ok) << res.error;
    EXPECT_EQ(res.status, 201);
    EXPECT_EQ(res.body, R"({"a":1})");
    // The server sent X-Reply, so header names are matched without regard to case.
    EXPECT_EQ(res.header("x-reply"), "yes");
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].header("Authorization"), "Basic dXNlcjpwdw==");
    EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");

    // Nothing is expected to listen on this port. The same client and request are used again, and
    // the failure comes back as ok = false with a text that does not name the address.
    req.url = "http://127.0.0.1:1/nothing";
    res = client.perform(req);
    EXPECT_FALSE(res.ok);
    EXPECT_EQ(res.error, "Couldn't connect to server");
}

}  // namespace
