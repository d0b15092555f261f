// One posting of a bill at a time: a second holder of the same key waits until the first lets
// go (and says so once); other bills go on meanwhile.
#include "erp/in_flight.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <optional>
#include <thread>

namespace eq::erp {
namespace {

TEST(BillInFlight, TheSameBillWaitsOtherBillsDoNot) {
    std::optional<BillInFlight> first(std::in_place, "SAP stock-in RK-1");
    EXPECT_FALSE(first->waited());

    std::atomic<int> waitLines{0};
    std::promise<void> announced;
    std::atomic<bool> entered{false};
    std::thread second([&] {
        const BillInFlight again("SAP stock-in RK-1", [&] {
            ++waitLines;
            announced.set_value();
        });
        entered = true;
        EXPECT_TRUE(again.waited());
    });
    // The second one has said that it waits and has not got the bill.
    ASSERT_EQ(announced.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    {
        const BillInFlight other("SAP stock-in RK-2");
        const BillInFlight otherErp("EAS stock-in RK-1");
        const BillInFlight none("");
        EXPECT_FALSE(other.waited());
        EXPECT_FALSE(otherErp.waited());
    }
    EXPECT_FALSE(entered.load());
    first.reset();
    second.join();
    EXPECT_TRUE(entered.load());
    EXPECT_EQ(waitLines.load(), 1);
    // Let go by both: the key is free again.
    EXPECT_FALSE(BillInFlight("SAP stock-in RK-1").waited());
}

}  // namespace
}  // namespace eq::erp
