// Who gives up a connection slot to a newcomer at a cap: the slowest incomplete head among those
// old enough to judge, then the connection kept alive longest between requests, then the oldest
// young head; never a connection with a complete request in hand. The clock is the test's own.
#include "http/connection_slots.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using eq::http::ConnectionSlots;
using namespace std::chrono_literals;

class Holder final : public eq::http::SlotHolder {
public:
    void evict() override { evicted = true; }
    bool evicted = false;
};

class Slots : public ::testing::Test {
protected:
    // A connection accepted now from `address`, named `name`.
    ConnectionSlots::Slot* open(const std::string& name, const std::string& address = "10.0.0.1") {
        auto holder = std::make_shared<Holder>();
        auto slot = slots_->take(address);
        if (!slot) return nullptr;
        slot->attach(holder);
        holders_[name] = holder;
        auto* raw = slot.get();
        owned_[name] = std::move(slot);
        return raw;
    }
    // The names of the connections evicted so far, in name order.
    std::vector<std::string> evicted() const {
        std::vector<std::string> out;
        for (const auto& [name, h] : holders_) {
            if (h->evicted) out.push_back(name);
        }
        return out;
    }
    void limits(std::size_t total, std::size_t perAddress) {
        slots_ = std::make_unique<ConnectionSlots>(ConnectionSlots::Limits{total, perAddress},
                                                   [this] { return now_; });
    }

    std::chrono::steady_clock::time_point now_{std::chrono::hours(1)};
    std::unique_ptr<ConnectionSlots> slots_;
    std::map<std::string, std::shared_ptr<Holder>> holders_;
    std::map<std::string, std::unique_ptr<ConnectionSlots::Slot>> owned_;
};

// Five kinds of connection at the total cap; each newcomer takes the slot of the next one in
// the order of eviction, and the busy one is never taken.
TEST_F(Slots, NewcomersAtTheCapEvictInOrderOfSlowness) {
    limits(6, 6);
    auto* idleOld = open("a idle since 0 s");
    ASSERT_TRUE(idleOld->heading());
    ASSERT_TRUE(idleOld->busy());
    idleOld->idle();
    auto* busy = open("b busy");
    ASSERT_TRUE(busy->heading());
    ASSERT_TRUE(busy->busy());
    auto* trickle = open("c head at 2 B/s");
    ASSERT_TRUE(trickle->heading());
    auto* steady = open("d head at 100 B/s");
    ASSERT_TRUE(steady->heading());
    open("e silent since 0 s");
    now_ += 5s;
    trickle->progress(10);
    steady->progress(500);
    auto* idleNew = open("f idle since 5 s");
    ASSERT_TRUE(idleNew->heading());
    ASSERT_TRUE(idleNew->busy());
    idleNew->idle();

    struct Step final {
        std::string newcomer;
        std::vector<std::string> evictedAfter;
    };
    // "e" has sent nothing in 5 s: the slowest of all. Then the 2 B/s head, the 100 B/s head,
    // the idle ones by age, then the newcomers themselves (too young to judge) by age.
    const std::vector<Step> steps = {
        {"g", {"e silent since 0 s"}},
        {"h", {"c head at 2 B/s", "e silent since 0 s"}},
        {"i", {"c head at 2 B/s", "d head at 100 B/s", "e silent since 0 s"}},
        {"j", {"a idle since 0 s", "c head at 2 B/s", "d head at 100 B/s", "e silent since 0 s"}},
        {"k",
         {"a idle since 0 s", "c head at 2 B/s", "d head at 100 B/s", "e silent since 0 s",
          "f idle since 5 s"}},
        {"l",
         {"a idle since 0 s", "c head at 2 B/s", "d head at 100 B/s", "e silent since 0 s",
          "f idle since 5 s", "g"}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.newcomer);
        now_ += 1ms;
        ASSERT_NE(open(step.newcomer), nullptr);
        EXPECT_EQ(evicted(), step.evictedAfter);
        EXPECT_EQ(slots_->open(), 6u);
    }
    EXPECT_FALSE(owned_["c head at 2 B/s"]->busy());  // its head completes too late
    EXPECT_TRUE(busy->busy());
}

// A slot whose head completes is no longer to be taken; when every slot is busy the newcomer
// is turned away, and a slot given back makes room again.
TEST_F(Slots, BusySlotsAreNeverTaken) {
    limits(2, 2);
    for (const char* name : {"a", "b"}) {
        auto* s = open(name);
        ASSERT_TRUE(s->heading());
        ASSERT_TRUE(s->busy());
    }
    now_ += 10s;
    EXPECT_EQ(open("c"), nullptr);
    EXPECT_TRUE(evicted().empty());
    owned_.erase("a");
    EXPECT_NE(open("c"), nullptr);
    EXPECT_EQ(slots_->open(), 2u);
}

// At its own address's cap a newcomer takes a slot of that address only, even when another
// address holds slower heads; at the total cap any address's slowest head goes.
TEST_F(Slots, TheAddressCapTakesFromItsOwnAddressOnly) {
    limits(5, 2);
    open("other silent", "10.0.0.2");
    auto* mine = open("mine 1", "10.0.0.1");
    ASSERT_TRUE(mine->heading());
    open("mine 2", "10.0.0.1");
    now_ += 3s;
    mine->progress(3000);
    ASSERT_NE(open("mine 3", "10.0.0.1"), nullptr);
    EXPECT_EQ(evicted(), std::vector<std::string>{"mine 2"});
    open("third 1", "10.0.0.3");
    open("third 2", "10.0.0.3");
    now_ += 2s;
    ASSERT_NE(open("third 3", "10.0.0.4"), nullptr);  // total cap: the silent one of .2
    EXPECT_EQ(evicted(), (std::vector<std::string>{"mine 2", "other silent"}));
}

}  // namespace
