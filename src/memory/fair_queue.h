#pragma once
// Work waiting for its turn, kept per client (its address) and served round-robin: one job of
// each waiting client in turn, so that a client with many jobs waiting cannot push another's
// job behind all of them. Bounded per client (its jobs waiting and running together), so that
// one address cannot fill the queue, and in all (jobs waiting), so that the queue cannot grow
// with a flood. Not locked: its owner holds its own lock around every call.
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

namespace eq::memory {

struct FairLimits final {
    std::size_t perClient = 0;  // jobs of one client waiting or running; 0 = no bound
    std::size_t waiting = 0;    // jobs waiting in all; 0 = no bound
};

enum class Admit { Queued, ClientFull, Full };

template <class Job>
class FairQueue final {
public:
    explicit FairQueue(FairLimits limits) : limits_(limits) {}

    FairLimits limits() const { return limits_; }
    void setLimits(FairLimits limits) { limits_ = limits; }

    // Queues `job` at the end of its client's own line; refused when either bound is reached.
    Admit push(const std::string& client, Job job) {
        if (limits_.waiting > 0 && waiting_ >= limits_.waiting) return Admit::Full;
        Client& c = clients_[client];
        if (limits_.perClient > 0 && c.inFlight >= limits_.perClient) return Admit::ClientFull;
        if (c.jobs.empty()) turn_.push_back(client);
        c.jobs.push_back(std::move(job));
        ++c.inFlight;
        ++waiting_;
        return Admit::Queued;
    }

    // The next client's first job; its client keeps counting it until done(client). With
    // `runningCap`, clients that already have that many jobs popped and not done wait their turn
    // (0: no such cap).
    std::optional<std::pair<std::string, Job>> pop(std::size_t runningCap = 0) {
        auto next = turn_.begin();
        while (runningCap > 0 && next != turn_.end()) {
            const Client& c = clients_[*next];
            if (c.inFlight - c.jobs.size() < runningCap) break;
            ++next;
        }
        if (next == turn_.end()) return std::nullopt;
        std::string client = std::move(*next);
        turn_.erase(next);
        Client& c = clients_[client];
        Job job = std::move(c.jobs.front());
        c.jobs.pop_front();
        --waiting_;
        if (!c.jobs.empty()) turn_.push_back(client);
        return std::make_pair(std::move(client), std::move(job));
    }

    // A popped job of `client` has ended (run or dropped).
    void done(const std::string& client) {
        const auto it = clients_.find(client);
        if (it == clients_.end()) return;
        if (it->second.inFlight > 0) --it->second.inFlight;
        if (it->second.inFlight == 0 && it->second.jobs.empty()) clients_.erase(it);
    }

    std::size_t waiting() const { return waiting_; }
    bool empty() const { return waiting_ == 0; }

private:
    struct Client final {
        std::deque<Job> jobs;
        std::size_t inFlight = 0;  // waiting and running
    };

    FairLimits limits_;
    std::unordered_map<std::string, Client> clients_;
    std::deque<std::string> turn_;  // clients with a job waiting, in the order they are served
    std::size_t waiting_ = 0;
};

}  // namespace eq::memory
