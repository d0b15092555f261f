#include "memory/decode_slots.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "config/settings.h"
#include "memory/hand_back.h"

namespace eq::memory {

namespace {

constexpr std::size_t kDefaultMaxDecodes = 2;
constexpr std::size_t kDefaultDecodeQueue = 32;

// The grant of the upload running on this thread, until a DecodeSlot takes it over.
thread_local GrantedDecode* tlGranted = nullptr;

}  // namespace

std::size_t maxDecodes() {
    const std::int64_t configured = config::settings().server.MaxDecodes;
    return configured > 0 ? static_cast<std::size_t>(configured) : kDefaultMaxDecodes;
}

std::size_t decodeQueueMax() {
    const std::int64_t configured = config::settings().server.DecodeQueue;
    return configured > 0 ? static_cast<std::size_t>(configured) : kDefaultDecodeQueue;
}

// The slots of the process and the uploads waiting for one.
struct DecodeQueue final {
    std::mutex mu;
    std::condition_variable freed;  // for the callers that wait on their own thread
    std::size_t running = 0;
    FairQueue<DecodeWait> waiting{{}};

    static DecodeQueue& get() {
        static DecodeQueue q;
        return q;
    }

    // Slots one address may hold at once: all but one, so that a burst of large pictures from
    // one address leaves another user's picture a slot instead of a wait for one of its decodes.
    static std::size_t perClientRunning() {
        const std::size_t slots = maxDecodes();
        return slots > 1 ? slots - 1 : 1;
    }

    // The limits are read on every use, so that a changed setting takes effect for newcomers.
    static FairLimits limits() {
        const std::size_t queue = decodeQueueMax();
        return {std::max<std::size_t>(1, queue / 2), queue};
    }

    Admit enqueue(const std::string& client, DecodeWait wait) {
        {
            const std::lock_guard lock(mu);
            waiting.setLimits(limits());
            const Admit admit = waiting.push(client, std::move(wait));
            if (admit != Admit::Queued) return admit;
        }
        grantFree();
        return Admit::Queued;
    }

    // Gives a slot back; `client` is the queued client that held it (none for a caller that
    // waited on its own thread).
    void release(const std::string* client) {
        {
            const std::lock_guard lock(mu);
            --running;
            if (client != nullptr) waiting.done(*client);
        }
        grantFree();
    }

    // Hands free slots to the queue in turn, dropping the waits whose clients have gone; what
    // the queue leaves free goes to the callers waiting on their own thread.
    void grantFree() {
        while (true) {
            std::optional<std::pair<std::string, DecodeWait>> next;
            {
                std::unique_lock lock(mu);
                if (running >= maxDecodes()) return;
                next = waiting.pop(perClientRunning());
                if (!next) {
                    lock.unlock();
                    freed.notify_all();
                    return;
                }
                ++running;
            }
            auto& [client, wait] = *next;
            if (wait.gone && wait.gone()) {
                if (wait.drop) wait.drop();
                const std::lock_guard lock(mu);
                --running;
                waiting.done(client);
                continue;
            }
            wait.granted(DecodeGrant(client));
        }
    }
};

DecodeGrant::DecodeGrant(DecodeGrant&& other) noexcept
    : client_(std::move(other.client_)), held_(other.held_) {
    other.held_ = false;
}

DecodeGrant::~DecodeGrant() {
    if (held_) DecodeQueue::get().release(&client_);
}

Admit awaitDecodeSlot(const std::string& client, DecodeWait wait) {
    return DecodeQueue::get().enqueue(client, std::move(wait));
}

GrantedDecode::GrantedDecode(DecodeGrant grant) : grant_(std::move(grant)), outer_(tlGranted) {
    tlGranted = this;
}

GrantedDecode::~GrantedDecode() {
    tlGranted = outer_;
}

DecodeSlot::DecodeSlot() {
    if (tlGranted != nullptr && tlGranted->grant_.held_) {
        tlGranted->grant_.held_ = false;
        grantedTo_ = tlGranted->grant_.client_;
        return;
    }
    DecodeQueue& q = DecodeQueue::get();
    std::unique_lock lock(q.mu);
    q.freed.wait(lock, [&] { return q.running < maxDecodes(); });
    ++q.running;
}

DecodeSlot::~DecodeSlot() {
    DecodeQueue::get().release(grantedTo_ ? &*grantedTo_ : nullptr);
    handBackFreedMemory();
}

}  // namespace eq::memory
