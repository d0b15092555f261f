/*
 * Runs a scripted EAS server over a private test database and points the pushing code at it. The
 * EasEnv constructor registers the three SOAP routes, starts the server and opens the database
 * handles, and reset() brings fixture, script and settings back to a known start. A push then
 * travels through the route handlers, which choose a reply from the request body and the scripted
 * state, and calls() decodes what was received. The login count and both overrides are shared
 * between handlers and tests, so mu_ guards them. Tests call reset() first and set overrides after
 * it, because it clears them.
 */
#include "eas_env.h"

#include <cstring>
#include <pugixml.hpp>

#include "config/settings.h"
#include "db/handles.h"
#include "erp/eas/session.h"

namespace eq::erp::eas::eastest {

namespace {

constexpr const char* kEnvelopeHead =
    R"(<?xml version="1.0" encoding="UTF-8"?><soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/" xmlns:xsd="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"><soapenv:Body>)";
constexpr const char* kEnvelopeTail = "</soapenv:Body></soapenv:Envelope>";

// Covers the three characters that matter in element text; quotes stay as they are, so the result
// is not fit for an attribute value. Each input character is handled once, so the & of an inserted
// entity is not escaped again.
std::string escape(const std::string& text) {
    std::string out;
    for (char ch : text) {
        if (ch == '&')
            out += "&amp;";
        else if (ch == '<')
            out += "&lt;";
        else if (ch == '>')
            out += "&gt;";
        else
            out.push_back(ch);
    }
    return out;
}

// The view points into the caller's string, so it must not outlive the node the name came from.
std::string_view localName(const char* name) {
    const char* colon = std::strrchr(name, ':');
    return colon ? std::string_view(colon + 1) : std::string_view(name);
}

// Matches by local name, whatever prefix the sender chose. When nothing matches it returns a null
// node, on which pugixml lookups and text() still work, so calls can be chained without checks.
pugi::xml_node child(const pugi::xml_node& parent, std::string_view name) {
    for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling()) {
        if (c.type() == pugi::node_element && localName(c.name()) == name) return c;
    }
    return {};
}

// The content goes in as markup; text that may hold & or < has to pass through escape() first.
std::string soapXml(const std::string& content) {
    return std::string(kEnvelopeHead) + content + kEnvelopeTail;
}

// The id stands in a separate multiRef element that loginReturn refers to by href. The first login
// gives SID-0001, the second SID-0002.
std::string loginReply(int n) {
    return soapXml(
        R"(<ns1:loginResponse soapenv:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/" xmlns:ns1="http://login.webservice.bos.kingdee.com"><loginReturn href="#id0"/></ns1:loginResponse><multiRef id="id0" soapenc:root="0" soapenv:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/" xsi:type="ns2:WSContext" xmlns:soapenc="http://schemas.xmlsoap.org/soap/encoding/" xmlns:ns2="urn:client"><dbType xsi:type="xsd:int">1</dbType><password xsi:type="xsd:string" xsi:nil="true"/><sessionId xsi:type="xsd:string">SID-000)" +
        std::to_string(n) + R"(</sessionId></multiRef>)");
}

std::string synReply(const std::string& ret) {
    return soapXml(
        R"(<ns1:synMaterialResponse soapenv:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/" xmlns:ns1="http://webservice.app.kd"><synMaterialReturn xsi:type="xsd:string">)" +
        escape(ret) + "</synMaterialReturn></ns1:synMaterialResponse>");
}

}  // namespace

std::string EasEnv::importReply(const std::string& importBillReturn) {
    return soapXml(
        R"(<ns1:importBillResponse soapenv:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/" xmlns:ns1="http://webservice.app.scm"><importBillReturn xsi:type="xsd:string">)" +
        escape(importBillReturn) + "</importBillReturn></ns1:importBillResponse>");
}

EasEnv& EasEnv::get() {
    static EasEnv env;
    return env;
}

// The steps depend on each other: the routes are registered before start(), and reset() comes last
// because it needs the database and the running server's address.
EasEnv::EasEnv() {
    db_ = std::make_unique<eq::test::TestDatabase>(
        "t_erp_eas", std::vector<std::string>{"db/fixtures/erp_eas.sql"});
    server_ = std::make_unique<eq::test::StandInServer>(true);
    server_->on("POST", "/ormrpc/services/EASLogin",
                [this](const httplib::Request&, httplib::Response& res) {
                    std::lock_guard lock(mu_);
                    // Counted before the mode is looked at, so a login answered with a failure
                    // counts too.
                    ++logins_;
                    if (loginMode_ == "nomultiref") {
                        res.set_content(soapXml("<ns1:loginResponse xmlns:ns1=\"urn:x\"/>"),
                                        "text/xml");
                    } else if (loginMode_ == "fault") {
                        // A failed login arrives as status 500 with HTML whose tags are left open,
                        // so there is no session id to find in it.
                        res.status = 500;
                        res.set_content("<html><body>502 Bad Gateway", "text/html");
                    } else {
                        res.set_content(loginReply(logins_), "text/xml");
                    }
                });
    server_->on("POST", "/ormrpc/services/WSSynMasterDataFacade",
                [](const httplib::Request& req, httplib::Response& res) {
                    // P-FAIL2 must be tested before P-FAIL, because a body holding the longer code
                    // also contains the shorter one.
                    if (req.body.find("P-FAIL2") != std::string::npos) {
                        res.set_content(synReply(R"({"result":"?"})"), "text/xml");
                    } else if (req.body.find("P-ZERO") != std::string::npos) {
                        res.set_content(synReply(R"({"success":0,"message":"物料编码重复"})"),
                                        "text/xml");
                    } else if (req.body.find("P-FAIL") != std::string::npos) {
                        res.set_content(synReply(R"({"success":"0","message":"物料编码重复"})"),
                                        "text/xml");
                    } else {
                        res.set_content(synReply(R"({"success":"1","message":""})"), "text/xml");
                    }
                });
    server_->on(
        "POST", "/ormrpc/services/WSSCMWebServiceFacade",
        [this](const httplib::Request& req, httplib::Response& res) {
            {
                // The lock covers just the override, which wins over whatever the bill holds; the
                // replies below use no shared state.
                std::lock_guard lock(mu_);
                if (importOverride_) {
                    res.status = importOverride_->first;
                    res.set_content(importOverride_->second, "text/xml");
                    return;
                }
            }
            if (req.body.find("P-FAIL") != std::string::npos) {
                res.set_content(
                    importReply(
                        R"({"status":"1","billErrors":[{"errorMsgs":["物料P-FAIL不存在","第二条"]}]})"),
                    "text/xml");
            } else if (req.body.find("P-LONG") != std::string::npos) {
                // 300 characters of three bytes each make 900 bytes, more than the 255 characters
                // a msg column keeps.
                std::string msg;
                for (int i = 0; i < 300; ++i) msg += "错";
                res.set_content(
                    importReply(R"({"status":"1","billErrors":[{"errorMsgs":[")" + msg + "\"]}]}"),
                    "text/xml");
            } else {
                res.set_content(importReply(R"({"status":"0"})"), "text/xml");
            }
        });
    server_->start();
    auto pool = db::Pool::open(db_->dsn() + "&parseTime=True&loc=Local");
    db::setHandles(pool, pool);
    reset();
}

void EasEnv::reset(const std::string& easUrlTem, const std::string& userName) {
    db_->execFile("db/fixtures/erp_eas.sql");
    server_->clearRequests();
    {
        std::lock_guard lock(mu_);
        // Starting again from 0 makes the next login SID-0001, which the tests compare with.
        logins_ = 0;
        loginMode_.clear();
        importOverride_.reset();
    }
    config::Settings s;
    s.server.EasName = userName;
    // The markup characters make an unescaped password show up as broken XML in the login request.
    s.server.EasPassword = "pa&ss<word>";
    s.server.EasUrl = server_->baseUrl();
    s.server.EasUrlTem = easUrlTem;
    s.server.EasLoginNamespace = "http://login.webservice.bos.kingdee.com";
    s.server.EasScmNamespace = "http://webservice.app.scm";
    s.server.EasMasterDataNamespace = "http://webservice.app.kd";
    s.server.CaFile = server_->caFile();
    s.conf.http.TimeOut = 10;
    s.app.JwtSecret = "eas-test-secret";  // the route tests' token guard
    // The settings are in place before the session task restarts, so its first login already uses
    // this server and its certificate file.
    config::setSettings(s);
    InitWebS(s.server.EasName, s.server.EasPassword, s.server.EasUrl);
}

std::vector<SoapCall> EasEnv::calls() const {
    std::vector<SoapCall> out;
    for (const auto& r : server_->requests()) {
        SoapCall call;
        call.path = r.path;
        call.raw = r.body;
        call.contentType = r.header("Content-Type");
        call.soapAction = r.header("SOAPAction");
        pugi::xml_document doc;
        // A body that does not parse still gives an entry with path, headers and raw text. In one
        // that does, an absent element gives an empty string, so a test can check fields that
        // belong to another operation.
        if (doc.load_buffer(r.body.data(), r.body.size())) {
            const pugi::xml_node envelope = doc.document_element();
            call.sessionId = child(child(envelope, "Header"), "SessionId").text().get();
            // With pugixml's default flags, text nodes of white space alone are dropped, so an
            // indented Body still has the operation as its first child.
            const pugi::xml_node op = child(envelope, "Body").first_child();
            call.operation = std::string(localName(op.name()));
            call.billType = child(op, "billType").text().get();
            call.billDataJSON = child(op, "billDataJSON").text().get();
            call.request = child(op, "request").text().get();
            call.userName = child(op, "userName").text().get();
        } else {
            call.operation = "<not XML>";
        }
        out.push_back(std::move(call));
    }
    return out;
}

int EasEnv::logins() const {
    std::lock_guard lock(mu_);
    return logins_;
}

// Stays in force until the next reset(); a value other than the two scripted ones gives the normal
// reply.
void EasEnv::setLoginMode(std::string mode) {
    std::lock_guard lock(mu_);
    loginMode_ = std::move(mode);
}

void EasEnv::setImportOverride(std::optional<std::pair<int, std::string>> reply) {
    std::lock_guard lock(mu_);
    importOverride_ = std::move(reply);
}

}  // namespace eq::erp::eas::eastest
