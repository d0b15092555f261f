#pragma once
// Who holds the connection slots of a listener. A newcomer over the total cap, or over the cap
// of its own address, takes the slot of a connection that has no complete request in hand, of
// its own address at the address cap and of any address at the total cap; it is turned away
// only when every slot it could take is busy with a request. Which one goes:
//   1. the slowest incomplete head (bytes of it per second since its first byte; a connection
//      that has not sent a byte counts from its accept) among those old enough to judge;
//   2. else the connection kept alive longest between requests;
//   3. else a head too young to judge: of the address that holds the most slots, its oldest.
// So slow heads cannot hold the slots of clients that send their requests at once, and a client
// that opens and reopens idle connections from one address crowds out only itself. While a burst
// of new connections churns through the slots faster than a second, the burst's addresses give
// way before a client of its own address that has not sent its request yet.
//
// A connection whose request already waits in its socket, unread, is passed over like a busy
// one: it is not slow, its event loop has not come to it yet, and a loaded loop must not make
// its newest clients look silent. On a plain connection that is a whole head among the waiting
// bytes; on a TLS connection, whose bytes cannot be read here, any waiting bytes. When the
// first few in the order all have a request waiting, the newcomer is turned away instead.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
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
    using Clock = std::chrono::steady_clock;
    struct Limits final {
        std::size_t total = 1000;
        std::size_t perAddress = 256;
    };
    // Whether a request may wait unread in a socket (`plain`: not TLS, its bytes can be read).
    using Waiting = std::function<bool(int fd, bool plain)>;
    // A head younger than this has not shown its pace yet.
    static constexpr std::chrono::seconds kJudgeAfter{1};
    // Candidates whose sockets are looked into per eviction, at most: the look is a system call
    // made under the lock, and a flood that fills every socket must not make each newcomer pay
    // for all of them.
    static constexpr std::size_t kLooks = 32;
    // How much of a plain socket's waiting bytes is searched for the end of a head.
    static constexpr std::size_t kLookBytes = 4096;

    static bool requestWaiting(int fd, bool plain);

    explicit ConnectionSlots(Limits limits, std::function<Clock::time_point()> clock = Clock::now,
                             Waiting waiting = requestWaiting);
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
        // Names the connection that eviction ends, and its socket (`plain`: not TLS).
        void attach(std::weak_ptr<SlotHolder> holder, int fd = -1, bool plain = true);
        // The socket is about to close: it is looked into no more.
        void forgetSocket() { fd_ = -1; }
        // The first byte of a request head has arrived; false when the slot was already given
        // away (the connection is to close).
        bool heading();
        // `bytes` of the head have arrived so far.
        void progress(std::uint64_t bytes) { bytes_ = bytes; }
        // The head is complete: not to be evicted until idle() again. False when the slot was
        // already given away.
        bool busy();
        // Waiting for the next request of a kept-alive connection.
        void idle();
        // The slot was given away: the connection is to close.
        bool evicted() const { return state_.load() == Evicted; }

    private:
        friend class ConnectionSlots;
        enum State : int { Fresh, Idle, Head, Busy, Evicted };

        ConnectionSlots& owner_;
        std::string address_;
        std::atomic<int> state_{Fresh};
        std::atomic<std::int64_t> since_;      // clock ticks: accept, first byte of a head, or idle
        std::atomic<std::uint64_t> bytes_{0};  // of the head in progress
        std::atomic<int> fd_{-1};
        bool plain_ = true;                 // under owner_.mu_
        std::weak_ptr<SlotHolder> holder_;  // under owner_.mu_
        std::list<Slot*>::iterator entry_;  // under owner_.mu_
        bool counted_ = true;               // under owner_.mu_
        // Its address's count in owner_.perAddress_, there while this is counted; under
        // owner_.mu_.
        const std::size_t* held_ = nullptr;
    };

    // A slot for a new connection from `address`, evicting one without a request in hand at a
    // cap; nullptr when the newcomer must be turned away.
    std::unique_ptr<Slot> take(const std::string& address);

    std::size_t open() const;

private:
    std::int64_t now() const { return clock_().time_since_epoch().count(); }
    void uncount(Slot& slot);                  // under mu_
    Slot* victim(const std::string* address);  // under mu_

    Limits limits_;
    std::function<Clock::time_point()> clock_;
    Waiting waiting_;
    mutable std::mutex mu_;
    std::list<Slot*> slots_;
    std::size_t total_ = 0;
    std::unordered_map<std::string, std::size_t> perAddress_;
};

}  // namespace eq::http
