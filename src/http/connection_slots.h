#pragma once
// Who holds the connection slots of a listener. A newcomer over the total cap, or over the cap
// of its own address, takes the slot of the connection that has waited longest without a
// request in progress (kept alive between requests, or not yet sent a byte), of its own address
// at the address cap and of any address at the total cap; it is turned away only when every
// slot it could take is busy with a request. So a client that opens and reopens idle
// connections from one address crowds out only itself, never the clients of other addresses.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace eq::http {

// The side of a connection the slots can end.
class SlotHolder {
public:
    virtual ~SlotHolder() = default;
    // Ends the connection (from any thread; its slot is already given away).
    virtual void evict() = 0;
};

class ConnectionSlots final {
public:
    struct Limits final {
        std::size_t total = 1000;
        std::size_t perAddress = 250;
    };
    explicit ConnectionSlots(Limits limits);
    ConnectionSlots(const ConnectionSlots&) = delete;
    ConnectionSlots& operator=(const ConnectionSlots&) = delete;

    // One connection's slot; given back when it ends.
    class Slot final {
        class Key final {
            friend class ConnectionSlots;
            Key() = default;
        };

    public:
        Slot(Key, ConnectionSlots& owner, std::string address);
        ~Slot();
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
        // Names the connection that eviction ends.
        void attach(std::weak_ptr<SlotHolder> holder);
        // A request has begun: not to be evicted until idle() again. False when the slot was
        // already given away (the connection is to close).
        bool busy();
        // Waiting for the next request of a kept-alive connection.
        void idle();
        // The slot was given away: the connection is to close.
        bool evicted() const { return state_.load() == Evicted; }

    private:
        friend class ConnectionSlots;
        enum State : int { Fresh, Idle, Busy, Evicted };

        ConnectionSlots& owner_;
        std::string address_;
        std::atomic<int> state_{Fresh};
        std::atomic<std::int64_t> since_;   // steady clock, when it began to wait
        std::weak_ptr<SlotHolder> holder_;  // under owner_.mu_
        std::list<Slot*>::iterator entry_;  // under owner_.mu_
        bool counted_ = true;               // under owner_.mu_
    };

    // A slot for a new connection from `address`, evicting a waiting one at a cap; nullptr
    // when the newcomer must be turned away.
    std::unique_ptr<Slot> take(const std::string& address);

    std::size_t open() const;

private:
    void uncount(Slot& slot);  // under mu_
    Slot* oldestWaiting(const std::string* address);

    Limits limits_;
    mutable std::mutex mu_;
    std::list<Slot*> slots_;
    std::size_t total_ = 0;
    std::unordered_map<std::string, std::size_t> perAddress_;
};

}  // namespace eq::http
