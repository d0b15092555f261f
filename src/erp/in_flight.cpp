#include "erp/in_flight.h"

#include <condition_variable>
#include <mutex>
#include <set>

namespace eq::erp {

namespace {

struct Held final {
    std::mutex mu;
    std::condition_variable released;
    std::set<std::string> keys;
};

Held& held() {
    static Held instance;
    return instance;
}

}  // namespace

BillInFlight::BillInFlight(std::string key, const std::function<void()>& onWait)
    : key_(std::move(key)) {
    if (key_.empty()) return;
    Held& h = held();
    std::unique_lock lock(h.mu);
    while (h.keys.count(key_) != 0) {
        if (!waited_ && onWait) {
            // Not under the lock: the line may take its time, and the holder must be able to go.
            lock.unlock();
            onWait();
            lock.lock();
            waited_ = true;
            continue;
        }
        waited_ = true;
        h.released.wait(lock);
    }
    h.keys.insert(key_);
}

BillInFlight::~BillInFlight() {
    if (key_.empty()) return;
    Held& h = held();
    {
        const std::lock_guard lock(h.mu);
        h.keys.erase(key_);
    }
    h.released.notify_all();
}

}  // namespace eq::erp
