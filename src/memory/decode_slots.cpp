#include "memory/decode_slots.h"

#include <condition_variable>
#include <mutex>

#include "config/settings.h"
#include "memory/hand_back.h"

namespace eq::memory {

namespace {

constexpr std::size_t kDefaultMaxDecodes = 2;

struct Slots final {
    std::mutex mu;
    std::condition_variable freed;
    std::size_t running = 0;
};

Slots& slots() {
    static Slots s;
    return s;
}

}  // namespace

std::size_t maxDecodes() {
    const std::int64_t configured = config::settings().server.MaxDecodes;
    return configured > 0 ? static_cast<std::size_t>(configured) : kDefaultMaxDecodes;
}

DecodeSlot::DecodeSlot() {
    Slots& s = slots();
    std::unique_lock lock(s.mu);
    // The limit is read on every wait, so that a changed setting takes effect for newcomers.
    s.freed.wait(lock, [&] { return s.running < maxDecodes(); });
    ++s.running;
}

DecodeSlot::~DecodeSlot() {
    Slots& s = slots();
    {
        const std::lock_guard lock(s.mu);
        --s.running;
    }
    s.freed.notify_all();
    handBackFreedMemory();
}

}  // namespace eq::memory
