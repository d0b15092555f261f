// Login while the database cannot be reached: the answer says so, as the other routes' database
// failures do, and is never the wrong-password answer.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include "auth/handlers.h"
#include "config/settings.h"
#include "db/handles.h"
#include "db/pool.h"
#include "http/router.h"
#include "support/test_db.h"

namespace {

using eq::json::Json;

// A loopback port that refuses connections: bound, never listening, held for the test.
class ClosedPort final {
public:
    // Binding with port 0 lets the kernel choose a free port, and getsockname() then writes it
    // into the same `a`. The order matters: before bind() there is no port to read. Any failing
    // step throws, so a constructed object has a usable port.
    ClosedPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            throw std::runtime_error("no loopback port");
        }
        // The kernel hands the port over in network byte order, while the DSN needs it as a plain
        // decimal number.
        port_ = ntohs(a.sin_port);
    }
    // Holding the socket until here keeps the port bound, so no other process can start listening
    // on it during the test.
    ~ClosedPort() { ::close(fd_); }
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;
    unsigned port() const { return port_; }

private:
    int fd_;
    unsigned port_ = 0;
};

// Hands the request straight to the router, without an HTTP server or client between, so the
// answer is what the route's handler wrote.
eq::http::Response login(const eq::http::Router& router, const std::string& body) {
    eq::http::Request req;
    req.method = "POST";
    req.path = req.target = "/auth";
    req.body = body;
    req.headers.emplace_back("Content-Type", "application/json");
    eq::http::Response res;
    router.dispatch(req, res);
    return res;
}

TEST(LoginOutage, UnreachableDatabaseIsNotAWrongPassword) {
    eq::config::Settings s;
    s.app.JwtSecret = "outage-test-secret";
    eq::config::setSettings(s);
    eq::http::Router router;
    router.post("/auth", eq::auth::Auth);

    const ClosedPort closed;
    // User and password are the test server's own; the DSN differs in its port, so the login fails
    // at connecting and not at signing in to MariaDB.
    const auto& server = eq::test::dbServer();
    eq::db::setHandles(eq::db::Pool::open(server.user + ":" + server.password +
                                          "@tcp(127.0.0.1:" + std::to_string(closed.port()) +
                                          ")/eqdown?charset=utf8mb4"));
    // A likely and an unlikely user name must get the same outage answer, since no row can be
    // looked up for either.
    for (const std::string body : {R"({"username":"admin","password":"admin123"})",
                                   R"({"username":"nobody","password":"x"})"}) {
        SCOPED_TRACE(body);
        const auto res = login(router, body);
        EXPECT_EQ(res.status, 200);
        const Json answer = Json::parse(res.body);
        EXPECT_EQ(answer["code"], 200);
        EXPECT_EQ(answer["msg"], "fail");
        ASSERT_TRUE(answer["data"].is_string()) << res.body;
        // The data text is the connection error itself, recognised by the address that was
        // dialled.
        EXPECT_NE(answer["data"].get<std::string>().find("127.0.0.1"), std::string::npos)
            << res.body;
        EXPECT_EQ(res.body.find("用户名或密码错误"), std::string::npos);
    }
    // Without a user name nothing is asked of the database: still the refusal.
    EXPECT_EQ(login(router, R"({"username":"","password":""})").body,
              R"({"code":401,"msg":"用户名或密码错误","data":null})");
    // The handles are process-wide: drop the pool on the dead port so that nothing later in this
    // program uses it.
    eq::db::setHandles(nullptr);
}

}  // namespace
