// The run task's field devices in the real eqserver: with [comm] PortName the serial worker
// starts (retrying a port that cannot be opened), the serial routes exist, and a stop joins it.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "app/process.h"

namespace eq::test {
namespace {

TEST(Devices, TheSerialWorkerStartsWithAPortNameAndStopsWithTheService) {
    ServiceFolder f;
    const int port = freePort();
    const std::string portName = (f.path() / "ttyNONE").string();
    f.write("conf/app.ini",
            "[app]\nJwtSecret = test-secret\nRuntimeRootPath = runtime/\nLogSavePath = logs/\n"
            "LogSaveName = log\nLogFileExt = log\nTimeFormat = 20060102\n"
            "[server]\nRunMode = release\nServerName = eqtest\nWorkerThreads = 4\nHttpPort = " +
                std::to_string(port) +
                "\n[database]\nUser = nobody\nPassword = none\nHost = 127.0.0.1:1\nName = none\n"
                "[comm]\nPortName = " +
                portName + "\nBaudRate = 9600\n");
    Child c(f, {});
    ASSERT_TRUE(waitForPort(port)) << c.err();
    httplib::Client client("127.0.0.1", port);
    // A bad path parameter is answered at once, without a poll.
    auto r = client.Get("/cps/7/x");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, R"({"code":200,"msg":"请求参数错误","data":"limit"})");
    c.signal(SIGTERM);
    EXPECT_EQ(c.wait(), 0) << c.err();
    EXPECT_NE(c.out().find("Error opening serial port: open " + portName), std::string::npos)
        << c.out();
}

TEST(Devices, WithoutAPortNameThereAreNoSerialRoutes) {
    ServiceFolder f;
    const int port = freePort();
    f.writeAppIni("HttpPort = " + std::to_string(port));
    Child c(f, {});
    ASSERT_TRUE(waitForPort(port)) << c.err();
    httplib::Client client("127.0.0.1", port);
    auto r = client.Get("/cps/7/3");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404);
    c.signal(SIGTERM);
    EXPECT_EQ(c.wait(), 0) << c.err();
    EXPECT_EQ(c.out().find("serial port"), std::string::npos) << c.out();
}

TEST(Devices, ABusyDiscoveryPortLeavesTheServiceServing) {
    // The UDP port is taken by this test; the responder prints its line and ends alone.
    const int udp = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ASSERT_EQ(::bind(udp, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(udp, reinterpret_cast<sockaddr*>(&a), &len);
    const int busy = ntohs(a.sin_port);

    ServiceFolder f;
    const int port = freePort();
    f.writeAppIni("HttpPort = " + std::to_string(port) +
                  "\nMdns_servicename =  eqserver \nMdns_serviceport = " + std::to_string(busy));
    Child c(f, {});
    ASSERT_TRUE(waitForPort(port)) << c.err();
    httplib::Client client("127.0.0.1", port);
    auto r = client.Get("/cps/7/3");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404);
    c.signal(SIGTERM);
    EXPECT_EQ(c.wait(), 0) << c.err();
    ::close(udp);
    EXPECT_NE(c.out().find("mdns: listen udp :" + std::to_string(busy) + ": "), std::string::npos)
        << c.out();
}

}  // namespace
}  // namespace eq::test
