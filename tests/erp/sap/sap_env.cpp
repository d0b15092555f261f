#include "sap_env.h"

#include <chrono>
#include <ctime>
#include <thread>

#include "config/settings.h"
#include "db/handles.h"
#include "db/pool.h"
#include "erp/sap/service.h"
#include "support/local_time.h"
#include "support/wait.h"

namespace eq::erp::sap::test {

using json::Json;

namespace {

// The default answer: accepted, echoing the bill code (goods movements), the order code
// (purchase orders) or the transfer code, with a number of SAP's own.
std::string echo(const std::string& path, const std::string& body) {
    // Also the final answer when the body cannot be parsed or has no DATA: status "S" with an
    // empty DATA object.
    Json reply = {{"DEST", {{"STATUS", "S"}, {"MESS_TEXT", ""}}}, {"DATA", Json::object()}};
    try {
        const Json req = Json::parse(body);
        const Json& data = req.at("DATA");
        if (path.find("MM007") != std::string::npos) {
            reply["DATA"] = {
                {"MSGTY", "S"}, {"EXT01", data.value("ZEBELN", "")}, {"EXT02", "4500000099"}};
        } else if (path.find("MM001") != std::string::npos) {
            reply["DATA"] = {
                {"MSGTY", "S"}, {"EXT01", data.value("FRBNR", "")}, {"EXT02", "5000000099"}};
        } else if (path.find("MM012") != std::string::npos) {
            // This answer nests its fields in EKKO and has no MSGTY, unlike the other branches.
            reply["DATA"] = {
                {"EKKO", {{"ZEBELN", data.value("ZEBELN", "")}, {"MBLNR", "4900000099"}}}};
        } else {
            reply["DATA"] = {{"MSGTY", "S"}, {"EXT01", data.value("MBLNR", "")}};
        }
    } catch (const std::exception&) {
    }
    return reply.dump();
}

}  // namespace

void SapEnv::SetUpTestSuite() {
    db_ = std::make_unique<eq::test::TestDatabase>(
        "t_erp_sap", std::vector<std::string>{"db/fixtures/erp_sap.sql"});
    // D on the connection text as deployed (conf.toml: no parseTime), so dates arrive as text.
    auto pool = db::Pool::open(db_->dsn());
    db::setHandles(pool, pool);
    server_ = std::make_unique<eq::test::StandInServer>(true);
    server_->on("POST", "/sap/Common/MM0(07|01|12|15)/.*",
                [](const httplib::Request& req, httplib::Response& res) {
                    Reply r;
                    // Kept apart from the body, since a scripted reply may be empty on purpose and
                    // must not be replaced by the echo.
                    bool scripted = false;
                    {
                        // The lock ends with this block, before the wait below; a held reply would
                        // otherwise block script() and SetUp.
                        std::lock_guard lock(mu_);
                        if (!replies_.empty()) {
                            r = replies_.front();
                            replies_.pop_front();
                            scripted = true;
                        }
                    }
                    if (!scripted) r.body = echo(req.path, req.body);
                    if (r.hold) eq::test::waitUntil([] { return released_.load(); });
                    res.status = r.status;
                    res.set_content(r.body, r.contentType);
                });
    server_->start();
    // The address is known only after the start.
    configure(server_->baseUrl());
    setDocumentClock(documentTime);
}

void SapEnv::TearDownTestSuite() {
    setDocumentClock(nullptr);
    server_.reset();
    // The handles let go of the pool before the database is removed.
    db::setHandles(nullptr);
    db_.reset();
}

void SapEnv::SetUp() {
    db_->execFile("db/fixtures/erp_sap.sql");
    server_->clearRequests();
    released_ = false;
    std::lock_guard lock(mu_);
    replies_.clear();
    // Undoes an address or timeout that the previous test set. configure() does not take mu_, so
    // calling it under the lock is fine.
    configure(server_->baseUrl());
}

void SapEnv::configure(const std::string& sapUrl, std::int64_t timeout) {
    config::Settings s;
    s.conf.http.SapUrl = sapUrl;
    s.conf.http.SapName = "trulk";
    s.conf.http.SapPwd = "pa:ss<&>";
    s.conf.http.TimeOut = timeout;
    // Read from the server, so server_ must exist before this is called.
    s.server.CaFile = server_->caFile();
    s.app.JwtSecret = "sap-test-secret";  // the route tests' token guard
    config::setSettings(s);
}

void SapEnv::script(std::vector<Reply> replies) {
    std::lock_guard lock(mu_);
    // Replaces whatever is left in the queue. Each request uses up one reply, in order; after the
    // last, the echo answers again.
    replies_.assign(replies.begin(), replies.end());
}

std::vector<std::string> SapEnv::bodies() {
    std::vector<std::string> out;
    for (const auto& r : server_->requests()) out.push_back(r.body);
    return out;
}

std::vector<eq::test::RecordedRequest> SapEnv::requests() {
    return server_->requests();
}

std::time_t SapEnv::documentTime() {
    // A fixed local time, so today() is 20261231 on whatever day the tests run.
    return eq::test::localTimeOf(2026, 12, 31, 23, 59);
}

std::string SapEnv::today() {
    const std::time_t now = documentTime();
    std::tm tm{};
    // Local time again, to match documentTime(); in UTC the day could differ.
    localtime_r(&now, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y%m%d", &tm);
    return buf;
}

}  // namespace eq::erp::sap::test
