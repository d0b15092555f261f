// The run task starts the WeChat Work part only for WXworkStart "1", before the stock-snapshot
// scheduler, which always starts; both are stopped and joined when the service stops.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "app/process.h"

namespace eq::test {
namespace {

TEST(RunTaskSchedulers, StartInOrderAndStopCleanly) {
    struct Case final {
        const char* wxworkStart;
        bool wxwork;
    };
    for (const Case c : {Case{"1", true}, Case{"01", false}, Case{"true", false}}) {
        SCOPED_TRACE(c.wxworkStart);
        ServiceFolder f;
        const int port = freePort();
        f.writeAppIni("HttpPort = " + std::to_string(port) + "\nWXworkStart = " + c.wxworkStart +
                      "\nWXworkUrl = https://127.0.0.1:1\n");
        Child child(f, {});
        ASSERT_TRUE(waitForPort(port)) << child.err();
        child.signal(SIGTERM);
        EXPECT_EQ(child.wait(), 0) << child.err();
        const std::string err = child.err();
        const auto wx = err.find(" Starting CronWXwork...\n");
        const auto stock = err.find(" Starting CronWXworkovan.vrel/pkg.\n");
        ASSERT_NE(stock, std::string::npos) << err;
        if (c.wxwork) {
            ASSERT_NE(wx, std::string::npos) << err;
            EXPECT_LT(wx, stock) << err;
        } else {
            EXPECT_EQ(wx, std::string::npos) << err;
        }
        EXPECT_EQ(err.find("cron4 err"), std::string::npos) << err;
        EXPECT_EQ(err.find("定时任务出错"), std::string::npos) << err;
    }
}

}  // namespace
}  // namespace eq::test
