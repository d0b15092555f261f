#pragma once
// The SAP tests' world: a private database with db/fixtures/erp_sap.sql behind D, and an HTTPS
// stand-in gateway (trusted through CaFile) serving the four interfaces. By default the
// stand-in accepts every message and echoes the bill code; a test scripts other replies.
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "json/json.h"
#include "support/stand_in_server.h"
#include "support/test_db.h"

namespace eq::erp::sap::test {

struct Reply final {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    bool hold = false;  // answer only after release(): silence beyond any client time-out
};

class SapEnv : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;

    // Replies of the next messages, in order; afterwards the default echo again.
    static void script(std::vector<Reply> replies);
    // Lets a held reply go (see Reply::hold).
    static void release() { released_ = true; }
    // The bodies the stand-in received, in order, and their paths.
    static std::vector<std::string> bodies();
    static std::vector<eq::test::RecordedRequest> requests();
    static eq::test::TextTable rows(const std::string& sql) { return db_->query(sql); }
    static std::string scalar(const std::string& sql) { return db_->scalar(sql); }
    static void exec(const std::string& sql) { db_->exec(sql); }
    // Sets the settings the gateway reads (sapurl of the stand-in unless given).
    static void configure(const std::string& sapUrl, std::int64_t timeout = 5);
    static std::string baseUrl() { return server_->baseUrl(); }
    // The service's "now" in these tests (the last minute of a year), and its local date,
    // YYYYMMDD (the "BLDAT" of a goods movement).
    static std::time_t documentTime();
    static std::string today();

    static inline std::unique_ptr<eq::test::TestDatabase> db_;
    static inline std::unique_ptr<eq::test::StandInServer> server_;
    static inline std::mutex mu_;
    static inline std::deque<Reply> replies_;
    static inline std::atomic<bool> released_{false};
};

}  // namespace eq::erp::sap::test
