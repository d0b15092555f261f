// The outgoing HTTP client follows redirects as the common platform clients do: a gateway that
// moved (307/308) gets the same POST with its body; 301, 302 and 303 turn a POST into a GET; a
// chain longer than 10 fails. Basic authentication never leaves the first scheme, host and
// port; a request may narrow the rule further (keepMethod, sameOrigin).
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
        // The status is captured by value, since the loop variable is gone by the time the handler
        // runs. The Location is a bare path, which the client has to resolve against the address
        // it called.
        const auto redirect = [status](const httplib::Request&, httplib::Response& res) {
            res.status = status;
            res.set_header("Location", "/to");
        };
        server.on("POST", from, redirect);
    }
    const auto target = [](const httplib::Request& req, httplib::Response& res) {
        // A GET without a body answers "GET " with the space at the end, which is the text the
        // tables expect.
        res.set_content(req.method + " " + req.body, "text/plain");
    };
    // The target is registered for both methods, so a changed method shows in the answer instead
    // of failing for want of a route.
    server.on("POST", "/to", target);
    server.on("GET", "/to", target);
    // Each answer points to the next number, /loop/0 to /loop/1 and so on, without end. Status 307
    // keeps the POST, so this one route matches at each step.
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
        // An ASSERT, because the next check reads the second element.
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
    // The first request and ten followed redirects make eleven, /loop/0 to /loop/10. The redirect
    // to /loop/11 is received but not followed.
    EXPECT_EQ(server.requests().size(), 11u);
}

TEST(ClientRedirects, NarrowerRulesRefuseBeforeAnythingIsSentOnward) {
    // Both servers run at once on addresses of their own, so a Location on this one leaves the
    // origin of the first request.
    test::StandInServer elsewhere;
    const auto target = [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(req.method + " " + req.body, "text/plain");
    };
    elsewhere.on("POST", "/to", target);
    elsewhere.on("GET", "/to", target);
    elsewhere.start();
    test::StandInServer server;
    // The path scripts the answer: /307/elsewhere gives status 307 and a full address on the other
    // server, /302/here gives 302 and the bare path "/to".
    server.on("POST", R"(/(\d+)/(here|elsewhere))",
              [&elsewhere](const httplib::Request& req, httplib::Response& res) {
                  res.status = std::stoi(req.matches[1]);
                  res.set_header("Location",
                                 req.matches[2] == "here" ? "/to" : elsewhere.baseUrl() + "/to");
              });
    server.on("POST", "/to", target);
    server.on("GET", "/to", target);
    server.start();

    const std::string toGet = "would turn the POST into a GET: not followed";
    const std::string away = "to another scheme, host or port: not followed";
    // The row with 301 elsewhere breaks both rules and expects the message about the method, so
    // that rule is reported first. With sameOrigin alone a 302 may still become a GET, and with
    // keepMethod alone a 307 may still carry the body to the other server.
    const struct {
        const char* name;
        bool keepMethod, sameOrigin;
        int status;
        const char* where;
        std::string outcome;  // the answer, or the error after "redirect (<status>) "
        bool refused;
    } cases[] = {
        {"307 here", true, true, 307, "here", R"(POST <x>secret</x>)", false},
        {"308 here", true, true, 308, "here", R"(POST <x>secret</x>)", false},
        {"307 elsewhere", true, true, 307, "elsewhere", away, true},
        {"308 elsewhere", false, true, 308, "elsewhere", away, true},
        {"302 here, method kept", true, false, 302, "here", toGet, true},
        {"301 elsewhere, method kept", true, true, 301, "elsewhere", toGet, true},
        {"303 here, method kept", true, false, 303, "here", toGet, true},
        {"302 here, same origin only", false, true, 302, "here", "GET ", false},
        {"307 elsewhere, method kept only", true, false, 307, "elsewhere", R"(POST <x>secret</x>)",
         false},
    };
    const Client client;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        elsewhere.clearRequests();
        ClientRequest request;
        request.method = "POST";
        request.url = server.baseUrl() + "/" + std::to_string(c.status) + "/" + c.where;
        request.body = "<x>secret</x>";
        request.timeout = std::chrono::seconds(5);
        request.keepMethod = c.keepMethod;
        request.sameOrigin = c.sameOrigin;
        const ClientResult result = client.perform(request);
        if (c.refused) {
            EXPECT_FALSE(result.ok);
            EXPECT_EQ(result.error, "redirect (" + std::to_string(c.status) + ") " + c.outcome);
            // The refused address is given in full even where the server sent only "/to", so a
            // caller can use it without knowing the address called.
            EXPECT_EQ(result.refusedLocation,
                      std::string(std::string(c.where) == "here" ? server.baseUrl()
                                                                 : elsewhere.baseUrl()) +
                          "/to");
            EXPECT_EQ(server.requests().size(), 1u);  // the first request only
            // The refusal falls before the next request is sent, so the other server has seen
            // neither the body nor a connection's request line.
            EXPECT_TRUE(elsewhere.requests().empty());
        } else {
            ASSERT_TRUE(result.ok) << result.error;
            EXPECT_EQ(result.body, c.outcome);
            // A redirect that was followed leaves no trace here: the field is filled only by a
            // refusal.
            EXPECT_TRUE(result.refusedLocation.empty());
        }
    }

    // Without narrower rules the body follows a 307 elsewhere, the basic authentication not.
    server.clearRequests();
    // keepMethod and sameOrigin are left as they are by default, so this shows what a caller gets
    // without asking for either.
    ClientRequest plain;
    plain.method = "POST";
    plain.url = server.baseUrl() + "/307/elsewhere";
    plain.body = "{}";
    plain.basicAuth = std::make_pair("user", "pass");
    plain.timeout = std::chrono::seconds(5);
    const ClientResult moved = client.perform(plain);
    ASSERT_TRUE(moved.ok) << moved.error;
    EXPECT_EQ(moved.body, "POST {}");
    ASSERT_EQ(server.requests().size(), 1u);
    // The first request did carry the credentials, so their absence below comes from the change of
    // address and not from a request that never had them.
    EXPECT_EQ(server.requests()[0].header("Authorization"), "Basic dXNlcjpwYXNz");
    ASSERT_FALSE(elsewhere.requests().empty());
    // The other server's record was not cleared after the table, and its last row already reached
    // it. So the newest entry is read instead of a count being checked.
    EXPECT_EQ(elsewhere.requests().back().header("Authorization"), "");
}

}  // namespace
}  // namespace eq::http
