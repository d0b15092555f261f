// The gateway client: what is sent, and how every kind of reply is read.
#include "erp/sap/gateway.h"

#include <gtest/gtest.h>

#include <optional>

#include "config/settings.h"
#include "sap_env.h"

namespace eq::erp::sap::test {
namespace {

using json::Json;

class Gateway_ : public SapEnv {};

struct Outcome final {
    std::optional<std::string> error;
    Dest dest;
    std::string msgty;
};

Outcome send(const Json& message) {
    Outcome out;
    out.error = Gateway::fromSettings().SycnSap(message, [&](const Json& j) {
        decodeDest(j, out.dest);
        if (const Json* data = decodeObject(j, "DATA")) decodeTexts(*data, {{"MSGTY", &out.msgty}});
    });
    return out;
}

TEST_F(Gateway_, SendsOnePostWithHeaderBlockAuthenticationAndCompactHtmlSafeJson) {
    const Gateway gateway = Gateway::fromSettings();
    const Json message =
        gateway.envelope(kGoodsMovement, Json{{"FRBNR", "<&>二期"}, {"MSEG", nullptr}});
    EXPECT_FALSE(send(message).error);
    const auto reqs = requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].path, "/sap/Common/MM001/ModifyMblnr");
    EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
    // base64("trulk:pa:ss<&>")
    EXPECT_EQ(reqs[0].header("Authorization"), "Basic dHJ1bGs6cGE6c3M8Jj4=");
    EXPECT_EQ(reqs[0].body,
              R"({"DEST":{"DEST_ID":"TRULK","BUSS_TP":"MM001","MESS_ID":"","STATUS":"",)"
              R"("MESS_TEXT":"","STATUS_OS":"","Url":")" +
                  baseUrl() +
                  R"(/sap/Common/MM001/ModifyMblnr"},"DATA":{"FRBNR":"\u003c\u0026\u003e二期",)"
                  R"("MSEG":null}})");
}

TEST_F(Gateway_, EmptyCredentialsAreStillSent) {
    config::Settings s = config::settings();
    s.conf.http.SapName.clear();
    s.conf.http.SapPwd.clear();
    config::setSettings(s);
    EXPECT_FALSE(send(Gateway::fromSettings().envelope(kCancel, Json::object())).error);
    ASSERT_EQ(requests().size(), 1u);
    EXPECT_EQ(requests()[0].header("Authorization"), "Basic Og==");  // base64(":")
}

TEST_F(Gateway_, RepliesAreDecodedOrRefused) {
    const struct {
        const char* name;
        Reply reply;
        std::optional<std::string> error;  // whole error text, or its head for transport
        bool accepted;
        std::string messText;
    } cases[] = {
        {"accept", {200, R"({"DEST":{"STATUS":"S"},"DATA":{"MSGTY":"S"}})"}, {}, true, ""},
        {"lower-case keys", {200, R"({"dest":{"status":"S"},"data":{"msgty":"S"}})"}, {}, true, ""},
        {"refusal",
         {200, R"({"DEST":{"STATUS":"E","MESS_TEXT":"物料<不存在>"}})"},
         {},
         false,
         "物料<不存在>"},
        {"lower-case s", {200, R"({"DEST":{"STATUS":"s"}})"}, {}, false, ""},
        {"S and a blank", {200, R"({"DEST":{"STATUS":"S "}})"}, {}, false, ""},
        {"unknown keys and null",
         {200, R"({"DEST":{"STATUS":"S","X":[1],"MESS_TEXT":null}})"},
         {},
         true,
         ""},
        {"500 with JSON", {500, R"({"DEST":{"STATUS":"E"}})"}, {}, false, ""},
        {"500 with HTML",
         {500, "<html><body>Internal Server Error</body></html>", "text/html"},
         "SycnSap: http decode : ",
         false,
         ""},
        {"empty body", {200, ""}, "SycnSap: http decode : ", false, ""},
        {"number for a text",
         {200, R"({"DEST":{"STATUS":1}})"},
         "SycnSap: http decode : ",
         false,
         ""},
        {"text for the header", {200, R"({"DEST":"S"})"}, "SycnSap: http decode : ", false, ""},
        {"a list", {200, R"([1,2])"}, "SycnSap: http decode : ", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        script({c.reply});
        const Outcome out = send(Gateway::fromSettings().envelope(kGoodsMovement, Json::object()));
        if (c.error) {
            ASSERT_TRUE(out.error);
            EXPECT_EQ(out.error->rfind(*c.error, 0), 0u) << *out.error;
        } else {
            EXPECT_FALSE(out.error) << *out.error;
            EXPECT_EQ(accepted(out.dest.Status), c.accepted);
            EXPECT_EQ(out.dest.MessText, c.messText);
        }
    }
}

TEST_F(Gateway_, SilenceBeyondTheTimeOutAndNoAddressAreErrors) {
    configure(baseUrl(), 1);
    script({{200, R"({"DEST":{"STATUS":"S"}})", "application/json", true}});
    const Outcome slow = send(Gateway::fromSettings().envelope(kTransfer, Json::object()));
    release();
    ASSERT_TRUE(slow.error);
    EXPECT_EQ(slow.error->rfind("SycnSap: http do : ", 0), 0u) << *slow.error;

    configure("");
    const Outcome none = send(Gateway::fromSettings().envelope(kTransfer, Json::object()));
    ASSERT_TRUE(none.error);
    EXPECT_EQ(*none.error,
              "SycnSap: http newRequest : unsupported protocol scheme in "
              "\"/sap/Common/MM012/TransferStock\"");
}

TEST_F(Gateway_, UntrustedCertificateIsRefused) {
    config::Settings s = config::settings();
    s.server.CaFile.clear();
    config::setSettings(s);
    const Outcome out = send(Gateway::fromSettings().envelope(kTransfer, Json::object()));
    ASSERT_TRUE(out.error);
    EXPECT_EQ(out.error->rfind("SycnSap: http do : ", 0), 0u);
    EXPECT_TRUE(requests().empty());
}

}  // namespace
}  // namespace eq::erp::sap::test
