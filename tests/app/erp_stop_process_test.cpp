// The real eqserver on the demo database, booking the README's stock-in against a stand-in SAP
// gateway that holds its replies: a stop signal with postings still queued loses none silently.
// Every booking's posting either reached the gateway (and its number was written back) or has
// exactly one ERROR line in the file log naming its bill.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include "app/process.h"
#include "support/hold_gate.h"
#include "support/stand_in_server.h"
#include "support/test_db.h"

namespace eq::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A gateway that takes each message and answers only once released (or after a minute).
class HoldingGateway final {
public:
    HoldingGateway() {
        server_.on("POST", "/sap/Common/MM001/ModifyMblnr",
                   [this](const httplib::Request& req, httplib::Response& res) {
                       std::string code;
                       try {
                           code = json::parse(req.body).at("DATA").value("FRBNR", "");
                       } catch (const std::exception&) {
                       }
                       gate_.hold();
                       res.set_content(json{{"DEST", {{"STATUS", "S"}}},
                                            {"DATA", {{"EXT01", code}, {"EXT02", "4900000042"}}}}
                                           .dump(),
                                       "application/json");
                   });
        server_.start();
    }
    ~HoldingGateway() { release(); }
    // Waits (bounded) until `n` messages are held.
    bool waitHeld(int n) { return gate_.waitHeld(n); }
    void release() { gate_.release(); }
    std::string baseUrl() const { return server_.baseUrl(); }
    std::vector<std::string> codes() const {
        std::vector<std::string> out;
        for (const auto& r : server_.requests()) {
            out.push_back(json::parse(r.body).at("DATA").value("FRBNR", ""));
        }
        return out;
    }

private:
    HoldGate gate_;
    StandInServer server_;  // stopped first, while its handlers can still see the gate
};

// Bill codes of the SAP lines of postings that were not sent.
std::multiset<std::string> unsentCodes(const std::string& log) {
    static const std::regex line(
        R"re(\[ERROR\]\[after_hook\.cpp:\d+\]\S+ \S+ \[SAP stock-in "([^"]+)" not sent: the service stopped\])re");
    std::multiset<std::string> out;
    for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it) {
        out.insert((*it)[1]);
    }
    return out;
}

TEST(ErpStopProcess, QueuedPostingsAreSentOrNamedAtTheStop) {
    HoldingGateway gateway;
    TestDatabase db{"t_app_erp_stop", {"db/demo.sql"}};
    ServiceFolder folder;
    const int port = freePort();
    folder.writeForDatabase(
        db, port, "ErpStopTimeout = 1\n", "",
        "[http]\ntimeout = 120\nsapurl = \"" + gateway.baseUrl() + "\"\nsapname = \"demo\"\n");
    Child child(folder, {});
    ASSERT_TRUE(waitForPort(port)) << child.err();

    httplib::Client http("127.0.0.1", port);
    http.set_read_timeout(60);
    const auto auth =
        http.Post("/auth", R"({"username": "admin", "password": "admin123"})", "application/json");
    ASSERT_TRUE(auth);
    const std::string token = json::parse(auth->body)["data"].value("token", "");
    ASSERT_FALSE(token.empty()) << auth->body;

    // The README's booking, twelve times.
    constexpr std::size_t kBookings = 12;
    std::set<std::string> booked;
    for (std::size_t i = 1; i <= kBookings; ++i) {
        char code[16];
        std::snprintf(code, sizeof code, "RK-S%02zu", i);
        booked.insert(code);
        const std::string body = std::string(R"({
          "common": {"laidCode": ")") +
                                 code + R"(", "pastureId": "1", "laidTime": "2026-12-17"},
          "data": [
            {"name": "checkLaidCode", "type": "v", "parammaps": {"laidCode": "@common.laidCode"}},
            {"name": "insertBigPartlaid", "type": "e", "resultname": "head",
             "parammaps": {"laidCode": "@common.laidCode", "pastureId": "@common.pastureId",
                           "laidTime": "@common.laidTime", "jwt_username": "@common.jwt_username",
                           "laidType": 0, "storageTime": "@common.laidTime"}},
            {"name": "insertBigPartLaidDetail", "type": "e",
             "parammaps": {"bigpartlaidid": "@head.LastInsertId", "partId": 1, "amount": 20,
                           "price": 38.5}},
            {"name": "addPartLaid", "type": "e",
             "parammaps": {"bigId": "@head.LastInsertId", "contractId": 1, "locationId": 1,
                           "partId": 1, "amount": 20}},
            {"name": "addPartRepertory", "type": "e",
             "parammaps": {"partId": 1, "pastureId": "@common.pastureId", "amount": 20}}]})";
        const auto r = http.Post("/authdata/ExecDataByConfig", httplib::Headers{{"token", token}},
                                 body, "application/json");
        ASSERT_TRUE(r);
        EXPECT_EQ(json::parse(r->body),
                  json::parse(R"({"code":200,"msg":"ok","data":"成功执行！"})"))
            << r->body;
    }
    // Every worker of the hooks now waits for the gateway; the rest of the postings are queued.
    ASSERT_TRUE(gateway.waitHeld(4)) << child.err();

    child.signal(SIGTERM);
    // After the grace the unsent postings are named; then the held ones may finish.
    std::multiset<std::string> unsent;
    for (int i = 0; i < 600 && unsent.size() < kBookings - 4; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        unsent = unsentCodes(folder.fileLogText());
    }
    gateway.release();
    ASSERT_EQ(child.wait(), 0) << child.err();
    EXPECT_NE(child.out().find("程序被关闭"), std::string::npos);

    const std::string log = folder.fileLogText();
    unsent = unsentCodes(log);
    const auto sentList = gateway.codes();
    const std::multiset<std::string> sent(sentList.begin(), sentList.end());
    EXPECT_EQ(sent.size(), 4u);
    EXPECT_EQ(unsent.size(), kBookings - 4) << log;
    // Each booking exactly once: sent or named.
    std::multiset<std::string> all = sent;
    all.insert(unsent.begin(), unsent.end());
    EXPECT_EQ(all, std::multiset<std::string>(booked.begin(), booked.end())) << log;
    // The postings that were sent finished and wrote SAP's number back; the others did not.
    for (const auto& code : booked) {
        EXPECT_EQ(db.scalar("SELECT proofCode FROM bigpartlaid WHERE laidCode = '" + code + "'"),
                  sent.count(code) ? "4900000042" : "")
            << code;
    }
}

}  // namespace
}  // namespace eq::test
