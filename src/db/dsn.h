#pragma once
// Connection texts of the form "user:pass@tcp(host:port)/db?opt=value&...".
// The password may hold "@": the user part ends at the last "@" before the last "/".
#include <chrono>
#include <string>
#include <string_view>

namespace eq::db {

struct Dsn final {
    std::string user;
    std::string password;
    std::string host = "127.0.0.1";
    unsigned port = 3306;
    std::string socket;  // unix(/path) form
    std::string database;
    // First of "charset=a,b", as written. Connections use utf8mb4 whatever it says: the tables
    // are utf8mb4, and a 3-byte "utf8" connection refuses or silently misses 4-byte text.
    std::string charset = "utf8mb4";
    bool parseTime = false;  // DATE/DATETIME/TIMESTAMP as points in time
    bool localTime = false;  // loc=Local (else UTC)
    std::chrono::seconds connectTimeout{10};
    std::chrono::seconds readTimeout{0};  // 0 = none
    std::chrono::seconds writeTimeout{0};
};

// Parses a connection text; throws eq::db::Error with the reason when it is refused.
Dsn parseDsn(std::string_view text);

}  // namespace eq::db
