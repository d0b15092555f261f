#include "http/connection_slots.h"

#include <algorithm>

namespace eq::http {

namespace {

std::int64_t now() {
    return std::chrono::steady_clock::now().time_since_epoch().count();
}

}  // namespace

ConnectionSlots::ConnectionSlots(Limits limits) : limits_(limits) {
    limits_.total = std::max<std::size_t>(1, limits_.total);
    limits_.perAddress = std::clamp<std::size_t>(limits_.perAddress, 1, limits_.total);
}

ConnectionSlots::Slot::Slot(Key, ConnectionSlots& owner, std::string address)
    : owner_(owner), address_(std::move(address)), since_(now()) {}

ConnectionSlots::Slot::~Slot() {
    const std::lock_guard lock(owner_.mu_);
    owner_.uncount(*this);
    owner_.slots_.erase(entry_);
}

void ConnectionSlots::Slot::attach(std::weak_ptr<SlotHolder> holder) {
    const std::lock_guard lock(owner_.mu_);
    holder_ = std::move(holder);
}

bool ConnectionSlots::Slot::busy() {
    int state = state_.load();
    while (state != Evicted) {
        if (state_.compare_exchange_weak(state, Busy)) return true;
    }
    return false;
}

void ConnectionSlots::Slot::idle() {
    since_ = now();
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

ConnectionSlots::Slot* ConnectionSlots::oldestWaiting(const std::string* address) {
    Slot* oldest = nullptr;
    for (Slot* s : slots_) {
        if (!s->counted_ || s->holder_.expired()) continue;
        if (address != nullptr && s->address_ != *address) continue;
        const int state = s->state_.load();
        if (state != Slot::Fresh && state != Slot::Idle) continue;
        if (oldest == nullptr || s->since_.load() < oldest->since_.load()) oldest = s;
    }
    return oldest;
}

std::unique_ptr<ConnectionSlots::Slot> ConnectionSlots::take(const std::string& address) {
    std::shared_ptr<SlotHolder> evicted;
    std::unique_ptr<Slot> slot;
    {
        const std::lock_guard lock(mu_);
        const auto it = perAddress_.find(address);
        const bool addressFull = it != perAddress_.end() && it->second >= limits_.perAddress;
        if (addressFull || total_ >= limits_.total) {
            // A waiting connection may begin a request meanwhile: then look again.
            while (true) {
                Slot* victim = oldestWaiting(addressFull ? &address : nullptr);
                if (victim == nullptr) return nullptr;
                int state = victim->state_.load();
                if ((state == Slot::Fresh || state == Slot::Idle) &&
                    victim->state_.compare_exchange_strong(state, Slot::Evicted)) {
                    uncount(*victim);
                    evicted = victim->holder_.lock();
                    break;
                }
            }
        }
        slot = std::make_unique<Slot>(Slot::Key{}, *this, address);
        ++total_;
        ++perAddress_[address];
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
