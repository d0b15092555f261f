// When the memory of a burst of TLS connections is handed back: each time the open ones have
// halved, and once more when none ended for a tick, so that the last of a slowly ending burst
// are handed back too (a service that stopped at the halvings kept the memory of up to a burst's
// worth of connections for good).
#include "http/tls_count.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using eq::http::TlsCount;

struct Case final {
    std::string name;
    int opened;
    int endedPerTick;
    int ticks;
    std::vector<int> handBacks;  // the ticks that hand back, counted from 1
};

TEST(TlsCount, HandsBackWhileABurstWindsDownAndOnceItHasSettled) {
    const std::vector<Case> cases = {
        // 1000 ending 60 a tick (the last 40 at tick 17): halvings at 460, 220 and 40 open, then
        // the settled tick after the last ones ended.
        {"slow end", 1000, 60, 20, {9, 13, 16, 18}},
        {"all at once", 1000, 1000, 5, {1}},
        {"fewer than a burst", 100, 100, 5, {}},
        {"fewer than a burst, slowly", 127, 10, 20, {}},
        {"a burst's worth, slowly", 128, 10, 20, {13}},
        {"none ends", 1000, 0, 5, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TlsCount count;
        for (int i = 0; i < c.opened; ++i) count.opened();
        int open = c.opened;
        std::vector<int> handBacks;
        for (int tick = 1; tick <= c.ticks; ++tick) {
            for (int i = 0; i < c.endedPerTick && open > 0; ++i, --open) count.ended();
            if (count.handBackNow()) handBacks.push_back(tick);
        }
        EXPECT_EQ(handBacks, c.handBacks);
    }
}

// Connections that open while an earlier burst winds down form a burst of their own.
TEST(TlsCount, ASecondBurstIsHandedBackAsWell) {
    TlsCount count;
    for (int i = 0; i < 300; ++i) count.opened();
    for (int i = 0; i < 300; ++i) count.ended();
    EXPECT_TRUE(count.handBackNow());
    EXPECT_FALSE(count.handBackNow());
    for (int i = 0; i < 300; ++i) count.opened();
    EXPECT_FALSE(count.handBackNow());
    for (int i = 0; i < 200; ++i) count.ended();
    EXPECT_TRUE(count.handBackNow());  // 100 of 300 open
    for (int i = 0; i < 100; ++i) count.ended();
    EXPECT_FALSE(count.handBackNow());  // still ending
    EXPECT_TRUE(count.handBackNow());   // settled
    EXPECT_FALSE(count.handBackNow());
}

}  // namespace
