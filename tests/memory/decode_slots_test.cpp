// Uploads waiting for a decode slot hold no thread: they are queued per client within the
// queue's bounds, granted in turn as slots free, dropped when their client has gone, and the
// grant is what the upload's own DecodeSlot then holds (it does not wait a second time).
#include "memory/decode_slots.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/settings.h"

namespace {

using eq::memory::Admit;
using eq::memory::DecodeGrant;
using eq::memory::DecodeSlot;
using eq::memory::DecodeWait;
using eq::memory::GrantedDecode;

TEST(DecodeSlots, WaitingUploadsAreGrantedInTurnWithoutAThread) {
    eq::config::Settings s;
    s.server.MaxDecodes = 1;
    s.server.DecodeQueue = 4;  // one client at most 2
    eq::config::setSettings(s);

    std::mutex mu;
    std::vector<std::string> events;
    std::vector<std::unique_ptr<DecodeGrant>> grants;
    bool bGone = false;
    auto wait = [&](const std::string& name, const bool* gone = nullptr) {
        DecodeWait w;
        w.granted = [&, name](DecodeGrant g) {
            const std::lock_guard lock(mu);
            events.push_back(name);
            grants.push_back(std::make_unique<DecodeGrant>(std::move(g)));
        };
        w.gone = [gone] { return gone != nullptr && *gone; };
        w.drop = [&, name] {
            const std::lock_guard lock(mu);
            events.push_back("dropped " + name);
        };
        return w;
    };
    auto seen = [&] {
        const std::lock_guard lock(mu);
        return events;
    };
    using Events = std::vector<std::string>;

    std::optional<DecodeSlot> held;
    held.emplace();  // the only slot, taken by a caller on its own thread
    EXPECT_EQ(eq::memory::awaitDecodeSlot("a", wait("a1")), Admit::Queued);
    EXPECT_EQ(eq::memory::awaitDecodeSlot("a", wait("a2")), Admit::Queued);
    EXPECT_EQ(eq::memory::awaitDecodeSlot("a", wait("a3")), Admit::ClientFull);
    EXPECT_EQ(eq::memory::awaitDecodeSlot("b", wait("b1", &bGone)), Admit::Queued);
    EXPECT_EQ(eq::memory::awaitDecodeSlot("c", wait("c1")), Admit::Queued);
    EXPECT_EQ(eq::memory::awaitDecodeSlot("d", wait("d1")), Admit::Full);
    EXPECT_EQ(seen(), Events{});

    held.reset();
    ASSERT_EQ(seen(), Events{"a1"});
    bGone = true;  // b's client closes while it waits

    // a1's upload runs on a thread of its own: its DecodeSlot is the grant (with the one slot
    // taken it would otherwise wait for ever), and gives it back at its end, not the scope's;
    // the next in turn is b, gone, then c.
    std::thread([&] {
        const GrantedDecode scope(std::move(*grants[0]));
        { const DecodeSlot slot; }
        EXPECT_EQ(seen(), (Events{"a1", "dropped b1", "c1"}));
    }).join();
    // A grant whose upload made no DecodeSlot goes back at the scope's end.
    std::thread([&] { const GrantedDecode scope(std::move(*grants[1])); }).join();
    EXPECT_EQ(seen(), (Events{"a1", "dropped b1", "c1", "a2"}));
    // a's first upload is done: a may queue one more.
    EXPECT_EQ(eq::memory::awaitDecodeSlot("a", wait("a4")), Admit::Queued);
    EXPECT_EQ(eq::memory::awaitDecodeSlot("a", wait("a5")), Admit::ClientFull);
    // A grant dropped unused goes back too, and the queue empties.
    grants[2].reset();
    EXPECT_EQ(seen(), (Events{"a1", "dropped b1", "c1", "a2", "a4"}));
    grants[3].reset();
    { const DecodeSlot free; }  // a caller on its own thread finds the slot free
}

// With two slots, a burst from one address decodes one at a time: the other slot is there for
// another address's upload at once.
TEST(DecodeSlots, OneAddressLeavesASlotToOthers) {
    eq::config::Settings s;
    s.server.MaxDecodes = 2;
    s.server.DecodeQueue = 8;
    eq::config::setSettings(s);

    std::vector<std::string> granted;
    std::vector<std::unique_ptr<DecodeGrant>> grants;
    auto wait = [&](const std::string& name) {
        DecodeWait w;
        w.granted = [&, name](DecodeGrant g) {
            granted.push_back(name);
            grants.push_back(std::make_unique<DecodeGrant>(std::move(g)));
        };
        w.gone = [] { return false; };
        w.drop = [] {};
        return w;
    };
    using Names = std::vector<std::string>;
    for (const char* name : {"a1", "a2", "a3"}) {
        EXPECT_EQ(eq::memory::awaitDecodeSlot("a", wait(name)), Admit::Queued);
    }
    EXPECT_EQ(granted, Names{"a1"});
    EXPECT_EQ(eq::memory::awaitDecodeSlot("b", wait("b1")), Admit::Queued);
    EXPECT_EQ(granted, (Names{"a1", "b1"}));
    grants[1].reset();  // b1 done: the free slot is not a's second
    EXPECT_EQ(granted, (Names{"a1", "b1"}));
    grants[0].reset();
    EXPECT_EQ(granted, (Names{"a1", "b1", "a2"}));
    grants[2].reset();
    EXPECT_EQ(granted, (Names{"a1", "b1", "a2", "a3"}));
    grants[3].reset();
}

}  // namespace
