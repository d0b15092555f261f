// The background log writer in the real eqserver process: a stop signal right after a burst of
// requests still leaves every access line on standard output (before the stop line) and every
// file-log line in the dated file.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/process.h"

namespace eq::test {
namespace {

namespace fs = std::filesystem;

TEST(LogWriterProcess, AStopSignalRightAfterABurstLosesNoLine) {
    for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(sig);
        ServiceFolder f;
        const int port = freePort();
        // NoAuth opens /data; its read fails to begin a transaction on the unreachable
        // database and writes one ERROR line per request to the file log.
        f.writeAppIni("HttpPort = " + std::to_string(port) + "\nNoAuth = 1\n");
        Child c(f, {});
        ASSERT_TRUE(waitForPort(port)) << c.err();

        constexpr int kClients = 4, kRequests = 150;
        std::vector<std::jthread> clients;
        std::atomic<int> answered{0};
        for (int t = 0; t < kClients; ++t) {
            clients.emplace_back([t, port, &answered] {
                httplib::Client http("127.0.0.1", port);
                http.set_keep_alive(true);
                for (int i = 0; i < kRequests; ++i) {
                    const auto r =
                        i % 3 == 0
                            ? http.Post("/data/GetDataByName", R"({"name":"burst"})",
                                        "application/json")
                            : http.Get("/burst/" + std::to_string(t) + "/" + std::to_string(i));
                    if (r) ++answered;
                }
            });
        }
        clients.clear();
        ASSERT_EQ(answered, kClients * kRequests);
        c.signal(sig);
        ASSERT_EQ(c.wait(), 0) << c.err();

        // Standard output: two lines per request (standard line, then its key-map line), each
        // client's requests in its order, and the stop line last.
        const std::string out = c.out();
        std::istringstream in(out);
        std::vector<std::string> lines;
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        ASSERT_EQ(lines.size(), 2u * kClients * kRequests + 1) << out;
        EXPECT_EQ(lines.back(), "程序被关闭");
        const std::regex access(
            R"re(\[HTTP\] \d{4}/\d{2}/\d{2} - \d{2}:\d{2}:\d{2} \| (\d{3}) \| +\S+ \| +127\.0\.0\.1 \| (GET|POST) +"(\S+)")re");
        std::map<int, std::vector<int>> order;
        int reads = 0;
        for (std::size_t k = 0; k + 1 < lines.size(); k += 2) {
            std::smatch m;
            ASSERT_TRUE(std::regex_match(lines[k], m, access)) << lines[k];
            EXPECT_EQ(lines[k + 1], "   map[] ") << lines[k];
            const std::string path = m[3];
            if (path == "/data/GetDataByName") {
                EXPECT_EQ(m[1], "200");
                EXPECT_EQ(m[2], "POST");
                ++reads;
                continue;
            }
            EXPECT_EQ(m[1], "404");
            const std::regex burst(R"(/burst/(\d+)/(\d+))");
            std::smatch b;
            ASSERT_TRUE(std::regex_match(path, b, burst)) << path;
            order[std::stoi(b[1])].push_back(std::stoi(b[2]));
        }
        constexpr int kReadsPerClient = (kRequests + 2) / 3;
        EXPECT_EQ(reads, kClients * kReadsPerClient);
        ASSERT_EQ(order.size(), static_cast<std::size_t>(kClients));
        for (const auto& [t, got] : order) {
            std::vector<int> want;
            for (int i = 0; i < kRequests; ++i) {
                if (i % 3 != 0) want.push_back(i);
            }
            EXPECT_EQ(got, want) << "client " << t;
        }

        // The file log: the NoAuth warning, then one whole ERROR line per read.
        const std::string logText = f.fileLogText();
        std::istringstream logIn(logText);
        std::vector<std::string> logLines;
        for (std::string l; std::getline(logIn, l);) logLines.push_back(l);
        ASSERT_EQ(logLines.size(), 1u + kClients * kReadsPerClient) << logText;
        EXPECT_NE(logLines[0].find("NoAuth is above 0"), std::string::npos) << logLines[0];
        const std::regex failedBegin(
            R"(\[ERROR\]\[read_handlers\.cpp:\d+\]\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} \[tx\.Begin 事务启动失败__error: .+\])");
        for (std::size_t k = 1; k < logLines.size(); ++k) {
            EXPECT_TRUE(std::regex_match(logLines[k], failedBegin)) << logLines[k];
        }
    }
}

}  // namespace
}  // namespace eq::test
