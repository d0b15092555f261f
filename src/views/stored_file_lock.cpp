/*
 * Gives each stored file one holder at a time within this process. The keys of held files sit in
 * one shared set under a mutex; the constructor sleeps until its key is gone and then adds it, and
 * the destructor removes it and wakes the sleepers.
 */
#include "views/stored_file_lock.h"

#include <condition_variable>
#include <mutex>
#include <set>

#include "http/safe_path.h"

namespace eq::views {

namespace {

struct Held final {
    std::mutex mu;
    std::condition_variable released;
    std::set<std::string, std::less<>> files;
    std::size_t waiting = 0;
};

Held& held() {
    static Held h;
    return h;
}

}  // namespace

StoredFileLock::StoredFileLock(StoredKind kind, const std::string& relative) {
    // Cleaned, so that "eq//./a.png" of a removal and "eq/a.png" of an upload are one file.
    key_ = (kind == StoredKind::Picture ? "p:" : "d:") +
           http::cleanRelative(relative).value_or(relative);
    Held& h = held();
    std::unique_lock lock(h.mu);
    if (h.files.contains(key_)) {
        ++h.waiting;
        h.released.wait(lock, [&] { return !h.files.contains(key_); });
        --h.waiting;
    }
    h.files.insert(key_);
}

StoredFileLock::~StoredFileLock() {
    Held& h = held();
    {
        const std::lock_guard lock(h.mu);
        h.files.erase(key_);
    }
    // All waiters share one condition, whatever file they want, so waking a single one could pick
    // a thread whose file is still held.
    h.released.notify_all();
}

std::size_t StoredFileLock::waiting() {
    Held& h = held();
    const std::lock_guard lock(h.mu);
    return h.waiting;
}

}  // namespace eq::views
