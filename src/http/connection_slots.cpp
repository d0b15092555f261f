#include "http/connection_slots.h"

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <tuple>

namespace eq::http {

bool ConnectionSlots::requestWaiting(int fd, bool plain) {
    if (fd < 0) return false;
    // Only looked at, not taken: the connection's loop reads them as usual. Of a TLS connection
    // one byte tells enough.
    std::array<char, kLookBytes> bytes;
    const ssize_t got = ::recv(fd, bytes.data(), plain ? bytes.size() : 1, MSG_PEEK | MSG_DONTWAIT);
    if (got <= 0) return false;
    return !plain ||
           std::string_view(bytes.data(), static_cast<std::size_t>(got)).find("\r\n\r\n") !=
               std::string_view::npos;
}

ConnectionSlots::ConnectionSlots(Limits limits, std::function<Clock::time_point()> clock,
                                 Waiting waiting)
    : limits_(limits), clock_(std::move(clock)), waiting_(std::move(waiting)) {
    limits_.total = std::max<std::size_t>(1, limits_.total);
    limits_.perAddress = std::clamp<std::size_t>(limits_.perAddress, 1, limits_.total);
}

ConnectionSlots::Slot::Slot(Key, ConnectionSlots& owner, std::string address)
    : owner_(owner), address_(std::move(address)), since_(owner.now()) {}

ConnectionSlots::Slot::~Slot() {
    const std::lock_guard lock(owner_.mu_);
    owner_.uncount(*this);
    owner_.slots_.erase(entry_);
}

void ConnectionSlots::Slot::attach(std::weak_ptr<SlotHolder> holder, int fd, bool plain) {
    const std::lock_guard lock(owner_.mu_);
    holder_ = std::move(holder);
    fd_ = fd;
    plain_ = plain;
}

bool ConnectionSlots::Slot::heading() {
    // The head's pace counts from its first byte; the wait before it has its own time-out.
    bytes_ = 0;
    since_ = owner_.now();
    int state = state_.load();
    while (state != Evicted) {
        if (state_.compare_exchange_weak(state, Head)) return true;
    }
    return false;
}

bool ConnectionSlots::Slot::busy() {
    int state = state_.load();
    while (state != Evicted) {
        if (state_.compare_exchange_weak(state, Busy)) return true;
    }
    return false;
}

void ConnectionSlots::Slot::idle() {
    since_ = owner_.now();
    int busy = Busy;
    state_.compare_exchange_strong(busy, Idle);
}

void ConnectionSlots::uncount(Slot& slot) {
    if (!slot.counted_) return;
    slot.counted_ = false;
    --total_;
    const auto it = perAddress_.find(slot.address_);
    if (it != perAddress_.end() && --it->second == 0) perAddress_.erase(it);
}

ConnectionSlots::Slot* ConnectionSlots::victim(const std::string* address) {
    const std::int64_t t = now();
    const std::int64_t judgeAfter =
        std::chrono::duration_cast<Clock::duration>(kJudgeAfter).count();
    // (tier, then the slowest head first or, among young heads, the address with the most slots
    // first, then the one waiting longest first): the lowest goes.
    using Rank = std::tuple<int, double, std::int64_t>;
    enum Tier : int { SlowHead, KeptAlive, YoungHead };
    // Looked into and passed over: a request waits in their sockets. One pass over the slots
    // per look; nearly always the first finds the one to go.
    std::array<const Slot*, kLooks> passed{};
    for (std::size_t looks = 0; looks < kLooks; ++looks) {
        Slot* best = nullptr;
        Rank bestRank;
        for (Slot* s : slots_) {
            if (!s->counted_ || s->holder_.expired()) continue;
            if (address != nullptr && s->address_ != *address) continue;
            const int state = s->state_.load();
            if (state != Slot::Idle && state != Slot::Fresh && state != Slot::Head) continue;
            if (std::find(passed.begin(), passed.begin() + looks, s) != passed.begin() + looks) {
                continue;
            }
            const std::int64_t since = s->since_.load();
            const std::int64_t age = t - since;
            Rank rank;
            if (state == Slot::Idle) {
                rank = {KeptAlive, 0.0, since};
            } else if (age < judgeAfter) {
                rank = {YoungHead, -static_cast<double>(*s->held_), since};
            } else {
                rank = {SlowHead, static_cast<double>(s->bytes_.load()) / static_cast<double>(age),
                        since};
            }
            if (best == nullptr || rank < bestRank) {
                best = s;
                bestRank = rank;
            }
        }
        if (best == nullptr) return nullptr;
        if (!waiting_(best->fd_.load(), best->plain_)) return best;
        passed[looks] = best;
    }
    // Every one looked into has a request waiting: the loops are behind, and the connections
    // that already wait for them keep their slots; the newcomer is turned away.
    return nullptr;
}

std::unique_ptr<ConnectionSlots::Slot> ConnectionSlots::take(const std::string& address) {
    std::shared_ptr<SlotHolder> evicted;
    std::unique_ptr<Slot> slot;
    {
        const std::lock_guard lock(mu_);
        const auto it = perAddress_.find(address);
        const bool addressFull = it != perAddress_.end() && it->second >= limits_.perAddress;
        if (addressFull || total_ >= limits_.total) {
            // The chosen one may complete its head meanwhile: then look again.
            while (true) {
                Slot* chosen = victim(addressFull ? &address : nullptr);
                if (chosen == nullptr) return nullptr;
                int state = chosen->state_.load();
                if (state != Slot::Busy && state != Slot::Evicted &&
                    chosen->state_.compare_exchange_strong(state, Slot::Evicted)) {
                    uncount(*chosen);
                    evicted = chosen->holder_.lock();
                    break;
                }
            }
        }
        slot = std::make_unique<Slot>(Slot::Key{}, *this, address);
        ++total_;
        slot->held_ = &++perAddress_[address];
        slots_.push_front(slot.get());
        slot->entry_ = slots_.begin();
    }
    if (evicted) evicted->evict();
    return slot;
}

std::size_t ConnectionSlots::open() const {
    const std::lock_guard lock(mu_);
    return total_;
}

}  // namespace eq::http
