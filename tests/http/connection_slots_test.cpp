// Who gives up a connection slot to a newcomer at a cap: the slowest incomplete head among those
// old enough to judge, then the connection kept alive longest between requests, then the oldest
// young head; never a connection with a complete request in hand. The clock is the test's own.
#include "http/connection_slots.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <set>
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
    ConnectionSlots::Slot* open(const std::string& name, const std::string& address = "10.0.0.1",
                                int fd = -1) {
        auto holder = std::make_shared<Holder>();
        auto slot = slots_->take(address);
        if (!slot) return nullptr;
        slot->attach(holder, fd);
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
        slots_ = std::make_unique<ConnectionSlots>(
            ConnectionSlots::Limits{total, perAddress}, [this] { return now_; },
            [this](int fd, bool) { return waiting_.count(fd) != 0; });
    }

    std::chrono::steady_clock::time_point now_{std::chrono::hours(1)};
    std::unique_ptr<ConnectionSlots> slots_;
    std::map<std::string, std::shared_ptr<Holder>> holders_;
    std::map<std::string, std::unique_ptr<ConnectionSlots::Slot>> owned_;
    std::set<int> waiting_;  // "sockets" with a request waiting unread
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

// A connection whose request waits in its socket, unread by a loaded event loop, is passed over:
// the next in the order goes instead. When every one has a request waiting, the newcomer is
// turned away.
TEST_F(Slots, AConnectionWithBytesWaitingIsPassedOver) {
    limits(4, 4);
    open("a silent, its request unread", "10.0.0.1", 1);
    auto* trickle = open("b head at 2 B/s", "10.0.0.1", 2);
    ASSERT_TRUE(trickle->heading());
    for (const auto& [name, fd] :
         {std::pair{"c idle since 0 s, a request unread", 3}, std::pair{"d idle since 0 s", 4}}) {
        auto* kept = open(name, "10.0.0.1", fd);
        ASSERT_TRUE(kept->heading());
        ASSERT_TRUE(kept->busy());
        kept->idle();
    }
    waiting_ = {1, 3};
    now_ += 5s;
    trickle->progress(10);

    struct Step final {
        std::string newcomer;
        int fd;
        std::string evicted;
    };
    const std::vector<Step> steps = {
        {"e", 5, "b head at 2 B/s"},
        {"f", 6, "d idle since 0 s"},
        {"g", 7, "e"},  // the oldest of those too young to judge
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.newcomer);
        const auto before = evicted();
        now_ += 1ms;
        ASSERT_NE(open(step.newcomer, "10.0.0.1", step.fd), nullptr);
        auto after = evicted();
        ASSERT_EQ(after.size(), before.size() + 1);
        EXPECT_NE(std::find(after.begin(), after.end(), step.evicted), after.end());
    }
    waiting_.insert({6, 7});
    EXPECT_EQ(open("h", "10.0.0.1", 8), nullptr);
    EXPECT_EQ(evicted().size(), 3u);
    EXPECT_EQ(slots_->open(), 4u);
    waiting_.erase(7);
    EXPECT_NE(open("h", "10.0.0.1", 8), nullptr);
    EXPECT_TRUE(holders_["g"]->evicted);
}

// What the slots look for in a real socket: a whole head among the waiting bytes of a plain
// connection (a head still arriving is judged by its pace), any waiting bytes of a TLS one.
TEST(SlotsLook, ARequestWaitsWhenAWholeHeadIsInTheSocket) {
    struct Case final {
        std::string sent;
        bool plain;
        bool waiting;
    };
    const std::vector<Case> cases = {
        {"", true, false},
        {"", false, false},
        {"GET /slow HTTP/1.1\r\nHost: x\r\n", true, false},
        {"GET /none HTTP/1.1\r\nHost: x\r\n\r\n", true, true},
        {"GET /none HTTP/1.1\r\nHost: x\r\n\r\nGET /next", true, true},
        {"\x16\x03\x01\x02\x00\x01", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent + (c.plain ? " plain" : " TLS"));
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        ASSERT_EQ(::send(pair[0], c.sent.data(), c.sent.size(), 0),
                  static_cast<ssize_t>(c.sent.size()));
        EXPECT_EQ(ConnectionSlots::requestWaiting(pair[1], c.plain), c.waiting);
        // Looked at, not taken.
        char buf[256];
        EXPECT_EQ(::recv(pair[1], buf, sizeof buf, MSG_DONTWAIT),
                  c.sent.empty() ? -1 : static_cast<ssize_t>(c.sent.size()));
        ::close(pair[0]);
        ::close(pair[1]);
    }
    EXPECT_FALSE(ConnectionSlots::requestWaiting(-1, true));
}

// Heads too young to judge, as in a burst that churns through the slots within a second: the
// address holding the most slots gives way first, its oldest head first, before an older head
// of an address with fewer (a client of its own whose request has not arrived yet).
TEST_F(Slots, AmongYoungHeadsTheAddressWithTheMostSlotsGivesWay) {
    limits(5, 5);
    open("own", "10.0.0.9");
    now_ += 1ms;
    for (const char* name : {"burst 1", "burst 2", "burst 3"}) {
        open(name, "10.0.0.1");
        now_ += 1ms;
    }
    open("other 1", "10.0.0.2");
    now_ += 1ms;
    struct Step final {
        std::string newcomer;
        std::string address;
        std::string evicted;
    };
    const std::vector<Step> steps = {
        {"burst 4", "10.0.0.1", "burst 1"},
        {"burst 5", "10.0.0.1", "burst 2"},
        {"other 2", "10.0.0.2", "burst 3"},
        {"other 3", "10.0.0.2", "other 1"},  // 10.0.0.2 holds 2, 10.0.0.1 holds 2: the oldest
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.newcomer);
        const auto before = evicted().size();
        ASSERT_NE(open(step.newcomer, step.address), nullptr);
        now_ += 1ms;
        ASSERT_EQ(evicted().size(), before + 1);
        EXPECT_TRUE(holders_[step.evicted]->evicted);
    }
    EXPECT_FALSE(holders_["own"]->evicted);
}

}  // namespace
