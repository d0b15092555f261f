// The WeChat Work client against a local HTTPS stand-in: the message body byte for byte, one
// token for many calls, renewal after an expired-token answer, and failures that carry neither
// the secret, the token nor the address.
#include "wechat/work/client.h"

#include <gtest/gtest.h>

#include <string>

#include "support/wxwork_stand_in.h"
#include "wechat/work/user_msg.h"

namespace eq::wechat::work {
namespace {

using test::WXworkStandIn;

class WXworkClient : public ::testing::Test {
protected:
    // A working configuration returned by value; the failure tests change one field of their copy
    // so that only that field can cause the error.
    Config config() const {
        Config c;
        c.baseUrl = standIn.baseUrl();
        c.corpId = WXworkStandIn::kCorpId;
        c.agentId = WXworkStandIn::kAgentId;
        c.secret = WXworkStandIn::kSecret;
        c.caFile = standIn.caFile();
        return c;
    }
    // No secret, token or address in a text meant for logs.
    static void expectClean(const std::string& text) {
        EXPECT_EQ(text.find(WXworkStandIn::kSecret), std::string::npos) << text;
        // The prefix alone is searched for, so a token of any number is found.
        EXPECT_EQ(text.find("TOKEN-"), std::string::npos) << text;
        EXPECT_EQ(text.find("127.0.0.1"), std::string::npos) << text;
        EXPECT_EQ(text.find("cgi-bin"), std::string::npos) << text;
    }

    WXworkStandIn standIn;
};

TEST(WXworkUserMsg, KeysInOrderAndAgentIdAsText) {
    EXPECT_EQ(UserMsg("zhangsan", "1000002", "【eas】同步成功3条同步失败0条"),
              R"({"touser":"zhangsan","msgtype":"text","agentid":"1000002",)"
              R"("text":{"content":"【eas】同步成功3条同步失败0条"}})");
    // Quotes and line breaks are escaped, while <, > and & stay as they are. In the invalid text
    // below, the byte FF becomes the replacement character EF BF BD; the literals are split before
    // b because b would otherwise be read as one more hex digit.
    EXPECT_EQ(UserMsg("", "", "line 1\n\"quoted\" <b>&</b>"),
              R"({"touser":"","msgtype":"text","agentid":"",)"
              R"("text":{"content":"line 1\n\"quoted\" <b>&</b>"}})");
    // A text that is not valid UTF-8 still makes a message.
    EXPECT_EQ(UserMsg("u", "1", std::string("a\xff") + "b"),
              "{\"touser\":\"u\",\"msgtype\":\"text\",\"agentid\":\"1\","
              "\"text\":{\"content\":\"a\xEF\xBF\xBD"
              "b\"}}");
}

TEST_F(WXworkClient, OneTokenForManyCalls) {
    Client client(config());
    // The first send has to fetch a token; the other four and the member list use it again.
    for (int i = 0; i < 5; ++i) {
        Reply r = client.sendMessage(UserMsg("u" + std::to_string(i), "1000002", "hi"));
        EXPECT_TRUE(r.ok) << r.error;
    }
    Reply list = client.listMembers("1", "1");
    EXPECT_TRUE(list.ok) << list.error;
    EXPECT_EQ(list.body, R"({"errcode":0,"errmsg":"ok","userlist":[]})");
    EXPECT_EQ(standIn.tokenRequests(), 1);
    ASSERT_EQ(standIn.sentMessages().size(), 5u);
    EXPECT_EQ(standIn.sentMessages()[4],
              R"({"touser":"u4","msgtype":"text","agentid":"1000002","text":{"content":"hi"}})");
    const auto requests = standIn.requests();
    // One token request, five sends and one member list make seven, so index 0 is the token, 1 to
    // 5 are the sends and 6 is the list. The size is asserted first because the lines below index
    // into the vector.
    ASSERT_EQ(requests.size(), 7u);
    EXPECT_EQ(requests[0].target,
              "/cgi-bin/gettoken?corpid=ww-corp-0001&corpsecret=S3cr3t-app-secret-value");
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].target, "/cgi-bin/message/send?access_token=TOKEN-1");
    EXPECT_EQ(requests[1].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[6].target,
              "/cgi-bin/user/list?access_token=TOKEN-1&department_id=1&fetch_child=1");
}

TEST_F(WXworkClient, ExpiredTokenIsRenewedOnceAndTheCallRepeated) {
    Client client(config());
    ASSERT_TRUE(client.sendMessage(UserMsg("a", "1000002", "1")).ok);
    // Set after the first send, when the client already holds TOKEN-1, so that the next send is
    // the one refused.
    standIn.expireTokenOnce();
    Reply r = client.sendMessage(UserMsg("b", "1000002", "2"));
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(standIn.tokenRequests(), 2);
    // The refused attempt is not counted as sent: there are two messages although the send route
    // was called three times. The caller sees just one successful reply.
    EXPECT_EQ(standIn.sentMessages().size(), 2u);
    EXPECT_EQ(standIn.requests().back().target, "/cgi-bin/message/send?access_token=TOKEN-2");
    // The renewed token serves the following calls.
    EXPECT_TRUE(client.sendMessage(UserMsg("c", "1000002", "3")).ok);
    EXPECT_EQ(standIn.tokenRequests(), 2);
}

TEST_F(WXworkClient, ATokenIsRenewedWhenItsLifeIsOver) {
    // With a life of 0 a token is over as soon as it arrives. It still serves the call it was
    // fetched for, and the next call fetches another without waiting for a refusal, hence two
    // token requests for two sends.
    standIn.setExpiresIn(0);
    Client client(config());
    EXPECT_TRUE(client.sendMessage(UserMsg("a", "1000002", "1")).ok);
    EXPECT_TRUE(client.sendMessage(UserMsg("b", "1000002", "2")).ok);
    EXPECT_EQ(standIn.tokenRequests(), 2);
}

TEST_F(WXworkClient, FailuresAreReportedWithoutSecretsOrAddresses) {
    Client client(config());
    // Only sends to this user fail, so the token request before it succeeds and the error has no
    // "gettoken: " prefix.
    standIn.failSendsTo("broken");
    Reply r = client.sendMessage(UserMsg("broken", "1000002", "x"));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "status 500");
    expectClean(r.error);
    // A failed send leaves the client usable for the next one.
    EXPECT_TRUE(client.sendMessage(UserMsg("fine", "1000002", "x")).ok);

    r = client.listMembers("2", "1");
    EXPECT_FALSE(r.ok);
    // An error answer is reported as its errcode followed by its errmsg.
    EXPECT_EQ(r.error, "errcode 60003 department not found");

    // This client already holds a token, so the bad reply belongs to the send itself. The fresh
    // client below needs a token first and fails there, which the prefix shows.
    standIn.answerNonJson(true);
    r = client.sendMessage(UserMsg("fine", "1000002", "x"));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "reply is not a JSON object");
    Client fresh(config());
    r = fresh.listMembers("1", "1");
    EXPECT_EQ(r.error, "gettoken: reply is not a JSON object");
    // Switched back so that the wrong secret below is answered with a proper JSON error.
    standIn.answerNonJson(false);

    Config wrong = config();
    wrong.secret = "another-secret";
    Client refused(wrong);
    r = refused.sendMessage(UserMsg("a", "1000002", "x"));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "gettoken: errcode 40001 invalid credential");

    Config untrusted = config();
    // Without the CA file the connection for the token fails. The transport's wording is not fixed
    // here, only the prefix and that nothing confidential is in the text.
    untrusted.caFile.clear();
    Client tls(untrusted);
    r = tls.sendMessage(UserMsg("a", "1000002", "x"));
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("gettoken: "), std::string::npos) << r.error;
    expectClean(r.error);

    Config nobody = config();
    nobody.baseUrl = "https://127.0.0.1:1";
    Client unreachable(nobody);
    r = unreachable.sendMessage(UserMsg("a", "1000002", "x"));
    EXPECT_FALSE(r.ok);
    expectClean(r.error);
}

TEST_F(WXworkClient, MaskHidesSecretAndToken) {
    Client client(config());
    // The send makes the client fetch TOKEN-1, which mask() has to know in order to replace it;
    // the secret it has from its configuration.
    ASSERT_TRUE(client.sendMessage(UserMsg("a", "1000002", "1")).ok);
    EXPECT_EQ(client.mask(std::string("secret ") + WXworkStandIn::kSecret + " token TOKEN-1"),
              "secret *** token ***");
}

}  // namespace
}  // namespace eq::wechat::work
