// Which routes run off the event loops, and on which thread share: the built table against the
// list below (both ways, in every route-table condition), and the README's list against the
// built table.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "config/settings.h"
#include "routes/routes.h"
#include "support/test_db.h"

namespace {

namespace fs = std::filesystem;
using eq::http::Share;

// The setting a listed route depends on: none, NoAuth set to 1, or a serial port name that is not
// empty.
enum class When { Always, NoAuth, Serial };

// One route expected off the event loops. Being in the list already means longRunning must be set;
// upload says whether the route must also have a body limit above 0.
struct Marked final {
    std::string method, path;
    Share share;
    bool upload;
    When when;
};

// Every route that may wait: uploads and workbooks, password checks, peers, remote hosts and
// the serial receiver (the routes without a login on a share apart from the logged-in ones).
// Every route not listed here answers on its event loop.
const std::vector<Marked> kMarked = {
    {"POST", "/auth", Share::Login, false, When::Always},
    {"POST", "/manage/api/login", Share::Login, false, When::Always},
    {"GET", "/comm/:id/:x/:y/", Share::Public, false, When::Serial},
    {"POST", "/comm/:id/:x/:y/", Share::Public, false, When::Serial},
    {"GET", "/cps/:id/:limit", Share::Public, false, When::Serial},
    {"POST", "/cps/:id/:limit", Share::Public, false, When::Serial},
    {"POST", "/getopenid/:code", Share::Public, false, When::Always},
    {"POST", "/authdata/EasSync", Share::Outside, false, When::Always},
    {"POST", "/authdata/part/eas/batch", Share::Outside, false, When::Always},
    {"POST", "/authdata/sap/proof/off", Share::Outside, false, When::Always},
    {"POST", "/authdata/mcs/record", Share::Outside, false, When::Always},
    {"POST", "/authdata/Testpartitions", Share::Outside, false, When::Always},
    {"POST", "/authdata/downloadmailreport", Share::Pool, false, When::Always},
    {"POST", "/authdata/ImportExcel", Share::Pool, true, When::Always},
    {"POST", "/authdata/upload/:id/:name", Share::Pool, true, When::Always},
    {"POST", "/authdata/uploaderimage", Share::Pool, true, When::Always},
    {"POST", "/authdata/uploads", Share::Pool, true, When::Always},
    {"POST", "/data/ImportExcel", Share::Pool, true, When::NoAuth},
    {"POST", "/data/upload", Share::Pool, true, When::NoAuth},
    {"POST", "/data/uploaderimage", Share::Pool, true, When::NoAuth},
    {"POST", "/data/uploads", Share::Pool, true, When::NoAuth},
};

// Builds real route tables from settings that point at a temporary directory. No request is
// dispatched here; the tests read the marks from the router.
class RouteShares : public testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run side by side out of each other's directory.
        base_ = fs::temp_directory_path() / ("eq-route-shares-" + std::to_string(::getpid()));
        fs::create_directories(base_ / "conf");
    }
    void TearDown() override { fs::remove_all(base_); }

    // initRouter takes no arguments, so the conditions are put into the process-wide settings
    // first. Each call replaces the settings of the call before; a router is to be built and
    // examined under one set of them.
    std::shared_ptr<eq::http::Router> build(std::int64_t noAuth, std::string portName) {
        eq::config::Settings s;
        s.CurrentPath = base_.string() + "/";
        s.server.NoAuth = noAuth;
        s.server.RunMode = "release";
        s.comm.PortName = std::move(portName);
        s.app.JwtSecret = "route-shares-secret";
        eq::config::setSettings(s);
        return eq::routes::initRouter();
    }

    fs::path base_;
};

// A request path that reaches the registered one (":name" and "*name" filled in).
std::string concrete(const std::string& path) {
    // Works segment by segment: "/comm/:id/:x/:y/" becomes "/comm/p/p/p/". The loop puts a slash
    // after each segment, so "/auth" first comes out as "/auth/" and loses the last slash again,
    // while a path registered with a closing slash keeps it. The path must not be empty, because
    // its last character is read.
    std::string out;
    std::istringstream in(path);
    for (std::string seg; std::getline(in, seg, '/');) {
        if (!seg.empty() && (seg[0] == ':' || seg[0] == '*')) seg = "p";
        out += seg + "/";
    }
    if (path.back() != '/') out.pop_back();
    return out.empty() ? "/" : out;
}

TEST_F(RouteShares, EveryRouteRunsWhereTheListSays) {
    // Four tables are built, one for each combination of the two conditions, so a mark that
    // appears or vanishes together with a condition is seen.
    for (const bool noAuth : {false, true}) {
        for (const bool serial : {false, true}) {
            SCOPED_TRACE(std::string(noAuth ? "NoAuth" : "token only") +
                         (serial ? ", serial" : ""));
            const auto router = build(noAuth ? 1 : 0, serial ? "/dev/ttyUSB0" : "");
            std::set<std::string> built;
            for (const auto& r : router->routes()) {
                const std::string key = r.method + " " + r.path;
                built.insert(key);
                // traits() is asked with a request path, as a server would ask, while the list is
                // searched by the registered pattern.
                const auto t = router->traits(r.method, concrete(r.path));
                const auto m = std::find_if(kMarked.begin(), kMarked.end(), [&](const Marked& e) {
                    return e.method == r.method && e.path == r.path;
                });
                // A route outside the list must have neither mark. The continue keeps m, which is
                // the end iterator here, from being dereferenced below.
                if (m == kMarked.end()) {
                    EXPECT_FALSE(t.longRunning) << key << " is marked but not in the list";
                    EXPECT_EQ(t.uploadLimit, 0) << key;
                    continue;
                }
                EXPECT_TRUE(t.longRunning) << key << " is in the list but runs on the loop";
                // Compared by name, so that a mismatch prints the two shares as words.
                EXPECT_EQ(eq::http::shareName(t.share), eq::http::shareName(m->share)) << key;
                EXPECT_EQ(t.uploadLimit > 0, m->upload) << key;
            }
            // The other direction: the loop above never visits a listed route that was not built.
            // The set holds a key once at most, so the count is 1 when the route's condition holds
            // and 0 when it does not.
            for (const auto& m : kMarked) {
                const bool expected = m.when == When::Always ||
                                      (m.when == When::NoAuth && noAuth) ||
                                      (m.when == When::Serial && serial);
                EXPECT_EQ(built.count(m.method + " " + m.path), expected ? 1u : 0u)
                    << m.method << " " << m.path;
            }
        }
    }
}

// The README's list of routes off the event loops, "<share> <METHOD> <path>" per line, between
// its two markers, is the built table's (every condition on).
TEST_F(RouteShares, TheReadmeListsTheBuiltMarks) {
    std::ifstream readme(eq::test::sourceDir() + "/README.md");
    ASSERT_TRUE(readme) << "README.md";
    std::vector<std::string> listed;
    bool inside = false;
    // Lines outside the markers are passed over, and so are blank lines and code fences between
    // them. The markers must stand alone on their lines, exactly as spelled here.
    for (std::string line; std::getline(readme, line);) {
        if (line == "<!-- route shares: begin -->") {
            inside = true;
        } else if (line == "<!-- route shares: end -->") {
            inside = false;
        } else if (inside && !line.empty() && line.rfind("```", 0) != 0) {
            std::istringstream words(line);
            std::string share, method, path;
            // Extra blanks between the words do not matter, since the line is put together again
            // with single ones; anything after the third word is ignored.
            words >> share >> method >> path;
            listed.push_back(share + " " + method + " " + path);
        }
    }
    // With both conditions on, the conditional routes are built too, so the README has to list
    // them as well.
    const auto router = build(1, "/dev/ttyUSB0");
    std::vector<std::string> built;
    for (const auto& r : router->routes()) {
        const auto t = router->traits(r.method, concrete(r.path));
        if (t.longRunning) {
            built.push_back(std::string(eq::http::shareName(t.share)) + " " + r.method + " " +
                            r.path);
        }
    }
    // Sorting makes the order in the README irrelevant. Both sides stay vectors, so a route listed
    // twice still fails the comparison.
    std::sort(listed.begin(), listed.end());
    std::sort(built.begin(), built.end());
    EXPECT_EQ(listed, built);
}

}  // namespace
