#pragma once
// The sheet endpoints served on 127.0.0.1 by a real HTTP server over a private test database:
// /authdata behind the token guard, /data without it, as the route table registers them.
#include <httplib.h>

#include <memory>
#include <string>
#include <thread>

#include "http/server.h"
#include "support/test_db.h"

namespace eq::sheets::testing {

class EndpointEnv final {
public:
    EndpointEnv(const std::string& dbName, std::vector<std::string> fixtures);
    ~EndpointEnv();

    test::TestDatabase& db() { return *db_; }
    httplib::Client client() const;
    // A valid token for the user "tester".
    const std::string& token() const { return token_; }

private:
    std::unique_ptr<test::TestDatabase> db_;
    std::unique_ptr<http::Server> server_;
    int port_ = 0;
    std::string token_;
};

}  // namespace eq::sheets::testing
