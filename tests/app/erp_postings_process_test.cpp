// The real eqserver on the demo database with stand-ins for the SAP gateway and Kingdee EAS: no
// posting is lost or mislabelled. EAS pushes still queued at a stop are made while the EAS
// session lives on, or named; one bill booked twice at once is posted once; every failure line
// names its bill; the SOAP body, which carries the password, never follows a redirect elsewhere.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "app/process.h"
#include "support/eas_answers.h"
#include "support/hold_gate.h"
#include "support/stand_in_server.h"
#include "support/test_db.h"
#include "support/wait.h"

namespace eq::test {
namespace {

using nlohmann::json;

constexpr const char* kBooked = R"({"code":200,"msg":"ok","data":"成功执行！"})";
constexpr const char* kImportPath = "/ormrpc/services/WSSCMWebServiceFacade";
constexpr const char* kMovementPath = "/sap/Common/MM001/ModifyMblnr";

// The README's stock-in with another code and stock-in type (0 goes to SAP as well, 1 only to
// EAS): the head first, so that the EAS after-hook pushes it.
std::string stockIn(const std::string& code, int laidType) {
    return R"({"common": {"laidCode": ")" + code +
           R"(", "pastureId": "1", "laidTime": "2026-12-17"},
      "data": [
        {"name": "insertBigPartlaid", "type": "e", "resultname": "head",
         "parammaps": {"laidCode": "@common.laidCode", "pastureId": "@common.pastureId",
                       "laidTime": "@common.laidTime", "jwt_username": "@common.jwt_username",
                       "laidType": )" +
           std::to_string(laidType) + R"(, "storageTime": "@common.laidTime"}},
        {"name": "checkLaidCode", "type": "v", "parammaps": {"laidCode": "@common.laidCode"}},
        {"name": "addPartLaid", "type": "e",
         "parammaps": {"bigId": "@head.LastInsertId", "contractId": 1, "locationId": 1,
                       "partId": 1, "amount": 20}}]})";
}

// A booking that names the same head again (its statement inserts nothing for a code that
// exists): both after-hooks are called for the same bill once more.
std::string sameHeadAgain(const std::string& code) {
    return R"({"common": {}, "data": [{"name": "insertBigPartlaid", "type": "e",
      "parammaps": {"laidCode": ")" +
           code +
           R"(", "pastureId": "1", "laidTime": "2026-12-17", "jwt_username": "admin",
                    "laidType": 0, "storageTime": "2026-12-17"}}]})";
}

// The bill code that an importBill message carries ("" when none).
std::string importedCode(const std::string& body) {
    static const std::regex number(R"re("number":"(RK-[^"]*)")re");
    std::smatch m;
    return std::regex_search(body, m, number) ? m[1].str() : std::string();
}

std::string movedCode(const std::string& body) {
    try {
        return json::parse(body).at("DATA").value("FRBNR", "");
    } catch (const std::exception&) {
        return {};
    }
}

std::vector<RecordedRequest> requestsTo(const StandInServer& server, const std::string& path) {
    std::vector<RecordedRequest> out;
    for (const auto& r : server.requests()) {
        if (r.path == path) out.push_back(r);
    }
    return out;
}

std::multiset<std::string> importedCodes(const StandInServer& eas) {
    std::multiset<std::string> out;
    for (const auto& r : requestsTo(eas, kImportPath)) out.insert(importedCode(r.body));
    return out;
}

// Bill codes of the EAS lines of pushes that were never made.
std::multiset<std::string> unsentCodes(const std::string& log) {
    static const std::regex line(
        R"re(\[EAS stock-in "([^"]+)" \(typeIn 1\) not sent: the service stopped; push it again with /authdata/EasSync\])re");
    std::multiset<std::string> out;
    for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it) {
        out.insert((*it)[1]);
    }
    return out;
}

// One service on a private copy of the demo database.
class DemoService final {
public:
    explicit DemoService(const std::string& database) : db_(database, {"db/demo.sql"}) {}
    ~DemoService() { stopService(child_); }

    ::testing::AssertionResult start(const std::string& serverLines,
                                     const std::string& tomlLines = "") {
        port_ = freePort();
        folder_.writeForDatabase(db_, port_, serverLines, "", tomlLines);
        auto started = startService(child_, folder_, port_);
        if (!started) return started;
        token_ = loginAdmin(port_);
        if (token_.empty()) return ::testing::AssertionFailure() << "no login: " << err();
        return ::testing::AssertionSuccess();
    }
    void book(const std::string& body) {
        const auto r = postJson(port_, "/authdata/ExecDataByConfig", body, token_);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200);
        EXPECT_EQ(json::parse(r->body), json::parse(kBooked)) << r->body;
    }
    // The head's ERP columns: SAP's document, the EAS flag and message.
    std::string head(const std::string& code) const {
        return db_.scalar(
            "SELECT CONCAT_WS('|', proofCode, issync, IFNULL(msg, 'NULL')) FROM bigpartlaid "
            "WHERE laidCode = '" +
            code + "'");
    }
    bool logHas(const std::string& text) const {
        return waitUntil([&] { return folder_.fileLogText().find(text) != std::string::npos; });
    }
    bool errHas(const std::string& text) const {
        return waitUntil([&] { return err().find(text) != std::string::npos; });
    }
    std::string log() const { return folder_.fileLogText(); }
    std::string err() const { return child_ ? child_->err() : std::string(); }
    Child& child() { return *child_; }
    // Waits for the end of a stopping service and forgets it; its exit status.
    int ended() {
        const int status = child_->wait();
        child_.reset();
        return status;
    }

private:
    TestDatabase db_;
    ServiceFolder folder_;
    int port_ = 0;
    std::string token_;
    std::unique_ptr<Child> child_;
};

std::string easLines(const StandInServer& eas) {
    return "EasUrl = " + eas.baseUrl() + "\nEasName = demo\nEasPassword = demo\n";
}

std::string sapLines(const StandInServer& sap) {
    return "[http]\ntimeout = 30\nsapurl = \"" + sap.baseUrl() +
           "\"\nsapname = \"demo\"\nsappwd = \"demo\"\n";
}

TEST(ErpPostingsProcess, EasPushesQueuedAtAStopArePushedOrNamed) {
    const struct {
        const char* name;
        int grace;  // ErpStopTimeout
        bool releaseAtStop;
        std::size_t pushed;  // of 12 bookings; the others are named
    } cases[] = {
        // The four pushes in flight finish after the stop has begun; the eight queued ones are
        // pushed within the grace through the same EAS session.
        {"the drain outlasts the held pushes", 60, true, 12},
        // The grace ends while four pushes are held: the eight queued ones are named.
        {"the grace ends first", 1, false, 4},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HoldGate gate;
        StandInServer eas;
        answerEasLogin(eas, "SID-STOP-1");
        eas.on("POST", kImportPath, [&gate](const httplib::Request&, httplib::Response& res) {
            gate.hold();
            res.set_content(
                "<Envelope><Body><importBillResponse><importBillReturn/></importBillResponse>"
                "</Body></Envelope>",
                "text/xml");
        });
        eas.start();
        DemoService service("t_app_erp_postings_stop" + std::to_string(n++));
        ASSERT_TRUE(
            service.start(easLines(eas) + "ErpStopTimeout = " + std::to_string(c.grace) + "\n"));
        std::multiset<std::string> booked;
        for (int i = 1; i <= 12; ++i) {
            const std::string code = "RK-S" + std::to_string(100 + i);
            booked.insert(code);
            service.book(stockIn(code, 1));
        }
        // Every hook worker waits for EAS now; the rest of the pushes are queued.
        ASSERT_TRUE(gate.waitHeld(4)) << service.err();

        service.child().signal(SIGTERM);
        if (c.releaseAtStop) {
            // Released once the drain has begun: the queued pushes run after it.
            ASSERT_TRUE(service.logHas(" ERP postings queued or running get up to 60 s]"))
                << service.log();
        } else {
            ASSERT_TRUE(waitUntil([&] { return unsentCodes(service.log()).size() >= 8; }))
                << service.log();
        }
        gate.release();
        ASSERT_EQ(service.ended(), 0);

        const std::multiset<std::string> pushed = importedCodes(eas);
        const std::multiset<std::string> unsent = unsentCodes(service.log());
        EXPECT_EQ(pushed.size(), c.pushed);
        EXPECT_EQ(unsent.size(), 12 - c.pushed) << service.log();
        // Each bill once: pushed or named.
        std::multiset<std::string> all = pushed;
        all.insert(unsent.begin(), unsent.end());
        EXPECT_EQ(all, booked) << service.log();
        // A pushed bill is marked; a named one is left as it was, without a login error.
        for (const auto& code : booked) {
            EXPECT_EQ(service.head(code), pushed.count(code) ? "|1|NULL" : "|0|NULL") << code;
        }
        EXPECT_EQ(requestsTo(eas, "/ormrpc/services/EASLogin").size(), 1u);
    }
}

TEST(ErpPostingsProcess, OneBillBookedTwiceAtOnceIsPostedOnce) {
    HoldGate gate;
    StandInServer sap;
    sap.on("POST", kMovementPath, [&gate](const httplib::Request& req, httplib::Response& res) {
        const std::string code = movedCode(req.body);
        gate.hold();
        res.set_content(
            json{{"DEST", {{"STATUS", "S"}}}, {"DATA", {{"EXT01", code}, {"EXT02", "4900000001"}}}}
                .dump(),
            "application/json");
    });
    sap.start();
    StandInServer eas;
    answerEasLogin(eas, "SID-TWICE-1");
    eas.on("POST", kImportPath, [&gate](const httplib::Request&, httplib::Response& res) {
        gate.hold();
        res.set_content(
            "<Envelope><Body><importBillResponse><importBillReturn/></importBillResponse>"
            "</Body></Envelope>",
            "text/xml");
    });
    eas.start();
    DemoService service("t_app_erp_postings_twice");
    ASSERT_TRUE(service.start(easLines(eas), sapLines(sap)));

    service.book(stockIn("RK-0001", 0));
    ASSERT_TRUE(gate.waitHeld(2)) << service.err();  // the SAP document and the EAS bill
    // The same bill again while both postings are in flight: its postings wait for them.
    service.book(sameHeadAgain("RK-0001"));
    const std::string waits = " waits for the posting of the same bill in flight";
    EXPECT_TRUE(service.logHas("[SAP stock-in \"RK-0001\"" + waits + "]")) << service.log();
    EXPECT_TRUE(service.logHas("[EAS stock-in \"RK-0001\" (typeIn 1)" + waits + "]"))
        << service.log();
    gate.release();

    // The second postings find the first ones' results on the row and send nothing.
    EXPECT_TRUE(
        service.errHas("laid proof: bill RK-0001 already posted to sap as 4900000001, "
                       "not sent again"))
        << service.err();
    EXPECT_TRUE(
        service.logHas("[EAS stock-in \"RK-0001\" (typeIn 1): already pushed (issync 1), "
                       "not sent again; bill id 1]"))
        << service.log();
    EXPECT_EQ(service.head("RK-0001"), "4900000001|1|NULL");
    EXPECT_EQ(requestsTo(sap, kMovementPath).size(), 1u);
    EXPECT_EQ(requestsTo(eas, kImportPath).size(), 1u);
}

TEST(ErpPostingsProcess, EveryFailureLineNamesItsBill) {
    StandInServer sap;
    sap.on("POST", kMovementPath, [](const httplib::Request& req, httplib::Response& res) {
        const std::string code = movedCode(req.body);
        if (code == "RK-HTML") {
            res.status = 500;
            res.set_content("<html><body>Internal Server Error</body></html>", "text/html");
        } else if (code == "RK-NO") {
            res.set_content(R"({"DEST":{"STATUS":"E","MESS_TEXT":"物料不存在"}})",
                            "application/json");
        } else if (code == "RK-302") {
            res.status = 302;
            res.set_header("Location", "/sap/accepted");
        } else {
            res.set_content(json{{"DEST", {{"STATUS", "S"}}},
                                 {"DATA", {{"EXT01", code}, {"EXT02", "4900000001"}}}}
                                .dump(),
                            "application/json");
        }
    });
    // What a GET there answers would read as accepted: it must never be asked.
    sap.on("GET", "/sap/accepted", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"DEST":{"STATUS":"S"},"DATA":{"EXT01":"RK-302","EXT02":"4900000302"}})",
                        "application/json");
    });
    sap.start();
    StandInServer eas;
    answerEasLogin(eas, "SID-LINES-1");
    eas.on("POST", kImportPath, [](const httplib::Request& req, httplib::Response& res) {
        const bool refused = importedCode(req.body) == "RK-NO";
        res.set_content(
            std::string("<Envelope><Body><importBillResponse><importBillReturn>") +
                (refused ? R"({"status":"1","billErrors":[{"errorMsgs":["单据重复"]}]})" : "") +
                "</importBillReturn></importBillResponse></Body></Envelope>",
            "text/xml");
    });
    eas.start();
    DemoService service("t_app_erp_postings_lines");
    ASSERT_TRUE(service.start(easLines(eas), sapLines(sap)));

    const struct {
        std::string code;
        std::string head;                    // after both postings
        std::vector<std::string> errLines;   // console and levelled lines
        std::vector<std::string> fileLines;  // file log lines
    } cases[] = {
        {"RK-OK", "4900000001|1|NULL", {}, {}},
        {"RK-HTML",
         "|1|NULL",
         {"[ERROR] SAP stock-in \"RK-HTML\": laid proof error:SycnSap: http decode : ",
          " SAP stock-in \"RK-HTML\": http decode : "},
         {}},
        {"RK-NO",
         "|0|单据重复",
         {"[WARN] SAP stock-in \"RK-NO\": 物料不存在\n"},
         {"[EAS stock-in \"RK-NO\" (typeIn 1): EASBillSync err 单据重复]"}},
        {"RK-302",
         "|1|NULL",
         {"[ERROR] SAP stock-in \"RK-302\": laid proof error:SycnSap: http do : redirect (302) "
          "would turn the POST into a GET: not followed\n",
          " SAP stock-in \"RK-302\": http do : redirect (302) would turn the POST into a GET: not "
          "followed\n"},
         {}},
    };
    for (const auto& c : cases) service.book(stockIn(c.code, 0));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_TRUE(waitUntil([&] { return service.head(c.code) == c.head; }))
            << service.head(c.code) << "\n"
            << service.err();
        for (const auto& line : c.errLines) EXPECT_TRUE(service.errHas(line)) << service.err();
        for (const auto& line : c.fileLines) EXPECT_TRUE(service.logHas(line)) << service.log();
    }
    // The lines of one failure stay together although four workers post side by side: the
    // address and the message follow the labelled entry.
    const std::string err = service.err();
    const struct {
        std::string entry;
        std::string then;  // in the entry after the address: the reply, or the message sent
    } groups[] = {
        {" SAP stock-in \"RK-HTML\": http decode : ",
         "<html><body>Internal Server Error</body></html>"},
        {" SAP stock-in \"RK-302\": http do : ", "\"FRBNR\":\"RK-302\""},
    };
    for (const auto& g : groups) {
        SCOPED_TRACE(g.entry);
        const auto at = err.find(g.entry);
        ASSERT_NE(at, std::string::npos) << err;
        const auto next = err.find('\n', at) + 1;
        const auto after = err.find('\n', next) + 1;
        EXPECT_EQ(err.substr(next, err.find('\n', next) - next).substr(20),
                  sap.baseUrl() + kMovementPath);
        EXPECT_NE(err.substr(after, err.find('\n', after) - after).find(g.then), std::string::npos)
            << err;
    }
    EXPECT_NE(err.find(sap.baseUrl() + "/sap/accepted\n"), std::string::npos) << err;
    for (const auto& r : sap.requests()) EXPECT_EQ(r.method, "POST") << r.path;
}

TEST(ErpPostingsProcess, TheSoapBodyFollowsNoRedirectToAnotherServer) {
    const std::string away = "to another scheme, host or port: not followed";
    const struct {
        const char* code;
        const char* path;  // the call that is redirected
        int status;
        bool sameServer;
        std::string head;
    } cases[] = {
        {"RK-R1", "/ormrpc/services/EASLogin", 307, false, "|0|eas登录失败"},
        {"RK-R2", "/ormrpc/services/EASLogin", 307, true, "|1|NULL"},
        {"RK-R3", kImportPath, 308, false, "|0|redirect (308) " + away},
        {"RK-R4", kImportPath, 307, true, "|1|NULL"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        // Both servers answer the moved calls as EAS would.
        const auto moved = [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(
                req.path.find("EASLogin") != std::string::npos
                    ? "<Envelope><Body><multiRef><sessionId>SID-MOVED-1</sessionId></multiRef>"
                      "</Body></Envelope>"
                    : "<Envelope><Body><importBillResponse><importBillReturn/>"
                      "</importBillResponse></Body></Envelope>",
                "text/xml");
        };
        StandInServer elsewhere;
        elsewhere.on("POST", "/moved/.*", moved);
        elsewhere.start();
        StandInServer eas;
        const std::string target =
            (c.sameServer ? std::string() : elsewhere.baseUrl()) + "/moved" + c.path + "?wsdl";
        eas.on("POST", c.path, [&](const httplib::Request&, httplib::Response& res) {
            res.status = c.status;
            res.set_header("Location", target);
        });
        eas.on("POST", "/moved/.*", moved);
        answerEasLogin(eas, "SID-HERE-1");
        answerEasBillImport(eas);
        eas.start();
        DemoService service("t_app_erp_postings_redirect" + std::to_string(n++));
        ASSERT_TRUE(service.start(easLines(eas)));

        service.book(stockIn(c.code, 1));
        EXPECT_TRUE(waitUntil([&] { return service.head(c.code) == c.head; }))
            << service.head(c.code) << "\n"
            << service.log();
        EXPECT_TRUE(elsewhere.requests().empty());
        if (!c.sameServer) {
            EXPECT_TRUE(service.logHas(eas.baseUrl() + c.path + "?wsdl failed: redirect (" +
                                       std::to_string(c.status) + ") " + away + " " +
                                       elsewhere.baseUrl() + "/moved" + c.path + "?wsdl]"))
                << service.log();
        } else {
            EXPECT_EQ(requestsTo(eas, std::string("/moved") + c.path).size(), 1u);
        }
    }
}

}  // namespace
}  // namespace eq::test
