// Decoding the EAS replies by local names and judging them by the rules of each operation.
#include "erp/eas/reply.h"

#include <gtest/gtest.h>

#include "eas_env.h"

namespace eq::erp::eas {
namespace {

std::string envelope(const std::string& body) {
    return R"(<?xml version="1.0" encoding="UTF-8"?><soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/"><soapenv:Body>)" +
           body + "</soapenv:Body></soapenv:Envelope>";
}

TEST(EasReplies, Login) {
    struct Case {
        std::string name, body;
        std::string id;
        bool error;
    };
    const std::vector<Case> cases = {
        {"multiRef", envelope("<multiRef id=\"id0\"><sessionId>SID-1</sessionId></multiRef>"),
         "SID-1", false},
        {"first of two, any prefix and root name",
         "<E:Env xmlns:E=\"urn:e\"><E:Body><a:multiRef "
         "xmlns:a=\"urn:a\"><a:sessionId>S1</a:sessionId></a:multiRef>"
         "<multiRef><sessionId>S2</sessionId></multiRef></E:Body></E:Env>",
         "S1", false},
        {"no multiRef", envelope("<loginResponse/>"), "", false},
        {"not XML", "<html><body>502 Bad Gateway", "", true},
        {"empty", "", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const LoginOutcome out = judgeLogin(decodeReply(c.body));
        EXPECT_EQ(out.sessionId, c.id);
        EXPECT_EQ(out.error.has_value(), c.error);
    }
}

TEST(EasReplies, SynMaterial) {
    auto reply = [](const std::string& ret) {
        return envelope("<ns1:synMaterialResponse xmlns:ns1=\"urn:x\"><synMaterialReturn>" + ret +
                        "</synMaterialReturn></ns1:synMaterialResponse>");
    };
    struct Case {
        std::string name, body;
        std::optional<std::string> error;  // "<body>" = the whole reply body
    };
    const std::vector<Case> cases = {
        {"success 0 fails with its message", reply(R"({"success":"0","message":"编码重复"})"),
         "编码重复"},
        {"success 1", reply(R"({"success":"1","message":"x"})"), std::nullopt},
        {"success empty", reply(R"({"success":""})"), std::nullopt},
        {"no success", reply(R"({"message":"?"})"), "<body>"},
        // Members are texts; a refusal written with numbers is never an acceptance.
        {"success the number 0", reply(R"({"success":0,"message":"编码重复"})"), "<body>"},
        {"success the number 1", reply(R"({"success":1})"), "<body>"},
        {"a message that is no text", reply(R"({"success":"1","message":2})"), "<body>"},
        {"not JSON", reply("oops"), "<body>"},
        {"HTML page", "<html><body>error</body>", "<body>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto err = judgeSynMaterial(decodeReply(c.body), c.body);
        if (c.error == std::optional<std::string>("<body>")) {
            EXPECT_EQ(err, c.body);
        } else {
            EXPECT_EQ(err, c.error);
        }
    }
}

TEST(EasReplies, ImportBill) {
    using eastest::EasEnv;
    struct Case {
        std::string name, body;
        std::optional<std::string> error;  // "<body>" = whole reply, "<return>" = whole return
    };
    const std::vector<Case> cases = {
        {"status 0", EasEnv::importReply(R"({"status":"0"})"), std::nullopt},
        {"billErrors",
         EasEnv::importReply(R"({"status":"1","billErrors":[{"errorMsgs":["缺物料","x"]}]})"),
         "缺物料"},
        {"status number 0", EasEnv::importReply(R"({"status":0})"), "<return>"},
        {"empty billErrors", EasEnv::importReply(R"({"status":"1","billErrors":[]})"), "<return>"},
        {"errorMsgs not texts",
         EasEnv::importReply(R"({"status":"1","billErrors":[{"errorMsgs":[5]}]})"), "<return>"},
        {"no status", EasEnv::importReply(R"({"billErrors":[]})"), "<body>"},
        {"empty return", EasEnv::importReply(""), std::nullopt},
        {"SOAP Fault",
         envelope("<soapenv:Fault><faultcode>soapenv:Server</faultcode><faultstring>会话失效</"
                  "faultstring></soapenv:Fault>"),
         "<body>"},
        {"HTML page", "<html><body><h1>500 Internal Server Error</h1></body></html>", "<body>"},
        {"not XML", "<html><body>502", "<body>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Reply reply = decodeReply(c.body);
        const auto err = judgeImportBill(reply, c.body);
        if (c.error == std::optional<std::string>("<body>")) {
            EXPECT_EQ(err, c.body);
        } else if (c.error == std::optional<std::string>("<return>")) {
            EXPECT_EQ(err, reply.importBillReturn);
        } else {
            EXPECT_EQ(err, c.error);
        }
    }
}

}  // namespace
}  // namespace eq::erp::eas
