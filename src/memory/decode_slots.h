#pragma once
// Decoding pictures and workbooks costs far more memory than their files: a few tens of
// kilobytes can unpack to hundreds of megabytes. However many uploads arrive together, only
// `MaxDecodes` of them decode at once.
//
// The listener's uploads wait for their slot without a thread (awaitDecodeSlot): they queue
// here, per client address and served in turn, and only a granted upload is handed to a pool
// thread; so a burst of large pictures holds no pool thread while it waits, and other users'
// uploads and downloads still find one. One address holds at most all slots but one, so that
// another user's picture need not wait for the end of a running decode. The waiting queue is
// bounded (DecodeQueue, one address at most half of it); beyond it the upload is refused at
// once. Other callers wait for a slot on their own thread (DecodeSlot).
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "memory/fair_queue.h"

namespace eq::memory {

struct DecodeQueue;

// The number of decodes allowed at once: the setting MaxDecodes, 2 when it is not above 0.
std::size_t maxDecodes();
// Uploads that may wait for a decode slot: the setting DecodeQueue, 32 when it is not above 0.
std::size_t decodeQueueMax();

// A slot granted to work that waited for it in the queue. Given back when destroyed, unless a
// GrantedDecode took it over.
class DecodeGrant final {
public:
    DecodeGrant(DecodeGrant&& other) noexcept;
    DecodeGrant& operator=(DecodeGrant&&) = delete;
    DecodeGrant(const DecodeGrant&) = delete;
    ~DecodeGrant();

private:
    friend class DecodeSlot;
    friend class GrantedDecode;
    friend struct DecodeQueue;
    explicit DecodeGrant(std::string client) : client_(std::move(client)), held_(true) {}

    std::string client_;
    bool held_ = false;
};

// A waiting upload: `granted` runs once it has a slot (at once, or on the thread that frees
// one) and hands the grant to a pool thread, decoding nothing where it runs; `gone` tells that
// the client has closed meanwhile: then `drop` runs instead and the slot goes to the next.
struct DecodeWait final {
    std::function<void(DecodeGrant)> granted;
    std::function<bool()> gone;
    std::function<void()> drop;
};

// What an upload refused by the queue's bounds is told (each route in its own answer form).
inline constexpr const char* kDecodeQueueFull =
    "too many pictures and workbooks waiting to be decoded, try again later";

// Queues `wait` for a slot; Admit::Queued, or the bound that refused it.
Admit awaitDecodeSlot(const std::string& client, DecodeWait wait);

// On the pool thread of a granted upload: the first DecodeSlot made on this thread while this
// lives takes the grant over instead of waiting (and gives it back at its own end, so the rest
// of the upload runs without it); a grant not taken over is given back here.
class GrantedDecode final {
public:
    explicit GrantedDecode(DecodeGrant grant);
    ~GrantedDecode();
    GrantedDecode(const GrantedDecode&) = delete;
    GrantedDecode& operator=(const GrantedDecode&) = delete;

private:
    friend class DecodeSlot;
    DecodeGrant grant_;
    GrantedDecode* outer_ = nullptr;
};

// Holds one decode slot from construction (the thread's grant, or waiting while all are taken)
// to destruction. On release the memory freed by the decode is handed back to the system, so
// that a burst of large decodes does not leave the process at its peak size.
class DecodeSlot final {
public:
    DecodeSlot();
    ~DecodeSlot();
    DecodeSlot(const DecodeSlot&) = delete;
    DecodeSlot& operator=(const DecodeSlot&) = delete;

private:
    // The queued client whose grant this took over; none when it waited on its own thread.
    std::optional<std::string> grantedTo_;
};

}  // namespace eq::memory
