// The SOAP templates: kinds, structure, one-pass filling and escaping.
#include "erp/eas/templates.h"

#include <gtest/gtest.h>

#include <pugixml.hpp>

namespace eq::erp::eas {
namespace {

const Namespaces kNs{"urn:login", "urn:scm", "urn:master&data"};

TemplateValues values() {
    TemplateValues v;
    v.userName = "user";
    v.password = "secret";
    v.slnName = "eas";
    v.dcName = "VREL";
    v.language = "L2";
    v.dbType = "1";
    v.sessionId = "SID-12345";
    v.strJson = R"([{"number":"RK-1"}])";
    v.billType = "006";
    return v;
}

TEST(EasTemplates, UnknownKindsAndOtherCaseGiveNothing) {
    for (const char* kind : {"", "Login", "LOGIN", "insertparts", "importBill", "QueryBill", "x"}) {
        SCOPED_TRACE(kind);
        EXPECT_EQ(ReplaceStrWebSevice(kind, values(), kNs), "");
    }
    for (const char* kind : {"login", "InsertParts", "InsertPartsuselaidStr", "logout", "QureyBill",
                             "QureyPartsStr"}) {
        SCOPED_TRACE(kind);
        const std::string text = ReplaceStrWebSevice(kind, values(), kNs);
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_string(text.c_str())) << text;
        EXPECT_STREQ(doc.document_element().name(), "soapenv:Envelope");
        EXPECT_EQ(text.find('?'), std::string::npos) << "a placeholder was left: " << text;
    }
}

TEST(EasTemplates, LoginStructure) {
    const std::string text = ReplaceStrWebSevice("login", values(), kNs);
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(text.c_str()));
    const auto env = doc.document_element();
    EXPECT_STREQ(env.attribute("xmlns:soapenv").value(),
                 "http://schemas.xmlsoap.org/soap/envelope/");
    EXPECT_STREQ(env.attribute("xmlns:xsi").value(), "http://www.w3.org/2001/XMLSchema-instance");
    EXPECT_STREQ(env.attribute("xmlns:xsd").value(), "http://www.w3.org/2001/XMLSchema");
    EXPECT_STREQ(env.attribute("xmlns:log").value(), "urn:login");
    EXPECT_TRUE(env.child("soapenv:Header"));
    EXPECT_TRUE(env.child("soapenv:Header").first_child().empty());
    const auto op = env.child("soapenv:Body").child("log:login");
    ASSERT_TRUE(op);
    EXPECT_STREQ(op.attribute("soapenv:encodingStyle").value(),
                 "http://schemas.xmlsoap.org/soap/encoding/");
    const std::vector<std::tuple<std::string, std::string, std::string>> params = {
        {"userName", "xsd:string", "user"}, {"password", "xsd:string", "secret"},
        {"slnName", "xsd:string", "eas"},   {"dcName", "xsd:string", "VREL"},
        {"language", "xsd:string", "L2"},   {"dbType", "xsd:int", "1"}};
    std::size_t i = 0;
    for (auto p = op.first_child(); p; p = p.next_sibling(), ++i) {
        ASSERT_LT(i, params.size());
        EXPECT_EQ(p.name(), std::get<0>(params[i]));
        EXPECT_EQ(p.attribute("xsi:type").value(), std::get<1>(params[i]));
        EXPECT_EQ(p.text().get(), std::get<2>(params[i]));
    }
    EXPECT_EQ(i, params.size());
}

TEST(EasTemplates, BillImportAndPartMasterStructure) {
    const std::string bill = ReplaceStrWebSevice("InsertPartsuselaidStr", values(), kNs);
    // The session header keeps its whitespace: the id, a line break and eight blanks.
    EXPECT_NE(bill.find(R"(<ns1:SessionId xmlns:ns1="urn:login">SID-12345
        </ns1:SessionId>)"),
              std::string::npos)
        << bill;
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(bill.c_str()));
    const auto env = doc.document_element();
    EXPECT_STREQ(env.attribute("xmlns:app").value(), "urn:scm");
    const auto op = env.child("soapenv:Body").child("app:importBill");
    ASSERT_TRUE(op);
    EXPECT_STREQ(op.child("billType").attribute("xsi:type").value(), "soapenc:string");
    EXPECT_STREQ(op.child("billType").attribute("xmlns:soapenc").value(),
                 "http://schemas.xmlsoap.org/soap/encoding/");
    EXPECT_STREQ(op.child("billType").text().get(), "006");
    EXPECT_STREQ(op.child("billDataJSON").text().get(), R"([{"number":"RK-1"}])");
    EXPECT_STREQ(op.child("billStatus").attribute("xsi:type").value(), "xsd:int");
    EXPECT_STREQ(op.child("billStatus").text().get(), "2");
    // The JSON text goes out unchanged (its quotes are not escaped).
    EXPECT_NE(bill.find(R"(>[{"number":"RK-1"}]</billDataJSON>)"), std::string::npos);

    const std::string part = ReplaceStrWebSevice("InsertParts", values(), kNs);
    ASSERT_TRUE(doc.load_string(part.c_str()));
    EXPECT_STREQ(doc.document_element().attribute("xmlns:web").value(), "urn:master&data");
    const auto syn = doc.document_element().child("soapenv:Body").child("web:synMaterial");
    EXPECT_STREQ(syn.child("request").attribute("xsi:type").value(), "soapenc:string");
    EXPECT_STREQ(syn.child("request").text().get(), R"([{"number":"RK-1"}])");
}

TEST(EasTemplates, OnePassAndEscaping) {
    struct Case {
        std::string userName, password;
        std::string wantUser, wantPassword;  // as decoded from the sent XML
    };
    const std::vector<Case> cases = {
        {"password?", "pw", "password?", "pw"},  // a value is never searched again
        {"a userName? b", "slnName?", "a userName? b", "slnName?"},
        {"PORB-user", "pw", "PORB-user", "pw"},  // PORB is the caller's business
        {"A&B", "p&<w>", "A&B", "p&<w>"},        // escaped, so still well-formed
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.userName);
        TemplateValues v = values();
        v.userName = c.userName;
        v.password = c.password;
        const std::string text = ReplaceStrWebSevice("login", v, kNs);
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_string(text.c_str())) << text;
        const auto op = doc.document_element().child("soapenv:Body").child("log:login");
        EXPECT_EQ(op.child("userName").text().get(), c.wantUser);
        EXPECT_EQ(op.child("password").text().get(), c.wantPassword);
        EXPECT_STREQ(op.child("slnName").text().get(), "eas");
    }
    EXPECT_EQ(xmlEscape(R"(a&b<c>"d")"), R"(a&amp;b&lt;c&gt;"d")");
    EXPECT_EQ(xmlEscape(R"(a"b)", true), "a&quot;b");
}

}  // namespace
}  // namespace eq::erp::eas
