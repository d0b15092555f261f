#include "http/connection_slots.h"

#include <algorithm>

namespace eq::http {

ConnectionSlots::ConnectionSlots(Limits limits, std::function<Clock::time_point()> clock)
    : limits_(limits), clock_(std::move(clock)) {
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

void ConnectionSlots::Slot::attach(std::weak_ptr<SlotHolder> holder) {
    const std::lock_guard lock(owner_.mu_);
    holder_ = std::move(holder);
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
    Slot* slowest = nullptr;  // heads old enough to judge
    double slowestRate = 0;
    Slot* oldestIdle = nullptr;
    Slot* oldestYoung = nullptr;  // heads too young to judge
    for (Slot* s : slots_) {
        if (!s->counted_ || s->holder_.expired()) continue;
        if (address != nullptr && s->address_ != *address) continue;
        const int state = s->state_.load();
        const std::int64_t since = s->since_.load();
        if (state == Slot::Idle) {
            if (oldestIdle == nullptr || since < oldestIdle->since_.load()) oldestIdle = s;
            continue;
        }
        if (state != Slot::Fresh && state != Slot::Head) continue;
        const std::int64_t age = t - since;
        if (age < judgeAfter) {
            if (oldestYoung == nullptr || since < oldestYoung->since_.load()) oldestYoung = s;
            continue;
        }
        const double rate = static_cast<double>(s->bytes_.load()) / static_cast<double>(age);
        if (slowest == nullptr || rate < slowestRate ||
            (rate == slowestRate && since < slowest->since_.load())) {
            slowest = s;
            slowestRate = rate;
        }
    }
    if (slowest != nullptr) return slowest;
    return oldestIdle != nullptr ? oldestIdle : oldestYoung;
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
