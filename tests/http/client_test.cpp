// The outgoing HTTP client follows redirects as the common platform clients do: a gateway that
// moved (307/308) gets the same POST with its body; 301, 302 and 303 turn a POST into a GET; a
// chain longer than 10 fails.
#include "http/client.h"

#include <gtest/gtest.h>

#include <string>

#include "support/stand_in_server.h"

namespace eq::http {
namespace {

TEST(ClientRedirects, FollowedAsThePlatformClientsDo) {
    test::StandInServer server;
    for (const int status : {301, 302, 303, 307, 308}) {
        const std::string from = "/from/" + std::to_string(status);
        const auto redirect = [status](const httplib::Request&, httplib::Response& res) {
            res.status = status;
            res.set_header("Location", "/to");
        };
        server.on("POST", from, redirect);
    }
    const auto target = [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(req.method + " " + req.body, "text/plain");
    };
    server.on("POST", "/to", target);
    server.on("GET", "/to", target);
    server.on("POST", R"(/loop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
        res.status = 307;
        res.set_header("Location", "/loop/" + std::to_string(std::stoi(req.matches[1]) + 1));
    });
    server.start();

    const struct {
        int status;
        std::string answer;  // what the final address received
        std::string methods;
    } cases[] = {
        {301, "GET ", "POST GET"},
        {302, "GET ", "POST GET"},
        {303, "GET ", "POST GET"},
        {307, R"(POST {"a":1})", "POST POST"},
        {308, R"(POST {"a":1})", "POST POST"},
    };
    const Client client;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        server.clearRequests();
        ClientRequest request;
        request.method = "POST";
        request.url = server.baseUrl() + "/from/" + std::to_string(c.status);
        request.headers.emplace_back("Content-Type", "application/json");
        request.body = R"({"a":1})";
        request.basicAuth = std::make_pair("user", "pass");
        request.timeout = std::chrono::seconds(5);
        const ClientResult result = client.perform(request);
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_EQ(result.status, 200);
        EXPECT_EQ(result.body, c.answer);
        const auto requests = server.requests();
        std::string methods;
        for (const auto& r : requests) methods += (methods.empty() ? "" : " ") + r.method;
        EXPECT_EQ(methods, c.methods);
        ASSERT_EQ(requests.size(), 2u);
        // Same host: the credentials go along.
        EXPECT_EQ(requests[1].header("Authorization"), "Basic dXNlcjpwYXNz");
    }

    // Ten redirects are followed, the eleventh is not.
    server.clearRequests();
    ClientRequest loop;
    loop.method = "POST";
    loop.url = server.baseUrl() + "/loop/0";
    loop.body = "x";
    loop.timeout = std::chrono::seconds(5);
    const ClientResult result = client.perform(loop);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "Number of redirects hit maximum amount");
    EXPECT_EQ(server.requests().size(), 11u);
}

}  // namespace
}  // namespace eq::http
