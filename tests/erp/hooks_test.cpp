// The ERP hooks seam: the bounded background executor and the installable hooks.
#include "erp/hooks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "erp/background.h"

namespace eq::erp {
namespace {

TEST(BackgroundExecutor, DropsWhenFullAndSurvivesFaults) {
    std::atomic<int> ran{0};
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    std::promise<void> started;
    {
        BackgroundExecutor ex(1, 2);
        ASSERT_TRUE(ex.submit("block", [&] {
            started.set_value();
            gate.wait();
            ++ran;
        }));
        started.get_future().wait();  // the one worker is busy; the queue is empty
        EXPECT_TRUE(ex.submit("throws", [] { throw std::runtime_error("boom"); }));
        EXPECT_TRUE(ex.submit("count", [&] { ++ran; }));
        EXPECT_FALSE(ex.submit("dropped", [&] { ran += 100; }));  // queue full
        release.set_value();
        ex.waitIdle();
        EXPECT_EQ(ran.load(), 2);
        EXPECT_TRUE(ex.submit("unknown fault", [] { throw 42; }));
        EXPECT_TRUE(ex.submit("after faults", [&] { ++ran; }));
        // The destructor finishes what is queued and joins.
    }
    EXPECT_EQ(ran.load(), 3);
}

class Recorder final : public Hooks {
public:
    void EASBillSync(int type, const json::Json& code, const std::string& statue) override {
        add("EASBillSync " + std::to_string(type) + " " + code.dump() + " " + statue);
    }
    void NextService(const json::Json& entries) override { add("NextService " + entries.dump()); }
    void BillType(const json::Json& body) override {
        add("BillType " + body.dump());
        throw std::runtime_error("hook fault");  // caught and logged by the executor
    }
    std::vector<std::string> calls() {
        std::lock_guard lock(mu_);
        return calls_;
    }

private:
    void add(std::string call) {
        std::lock_guard lock(mu_);
        calls_.push_back(std::move(call));
    }
    std::mutex mu_;
    std::vector<std::string> calls_;
};

TEST(Hooks, RecorderReceivesCallsAndDefaultDoesNothing) {
    startEASBillSync(5, json::Json("7"), "1");  // no-op default
    waitForHooks();

    auto recorder = std::make_shared<Recorder>();
    setHooks(recorder);
    startEASBillSync(5, json::Json("7"), "1");
    waitForHooks();
    startNextService(json::Json::array({json::Json{{"name", "insertBigPartlaid"}}}));
    waitForHooks();
    startBillType(json::Json{{"data", json::Json::array()}});
    waitForHooks();
    setHooks(nullptr);
    startEASBillSync(5, json::Json("8"), "1");
    waitForHooks();

    EXPECT_EQ(recorder->calls(),
              (std::vector<std::string>{R"(EASBillSync 5 "7" 1)",
                                        R"(NextService [{"name":"insertBigPartlaid"}])",
                                        R"(BillType {"data":[]})"}));
}

}  // namespace
}  // namespace eq::erp
