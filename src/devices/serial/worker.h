#pragma once
// The serial worker: the one owner of the receiver's port. Each request polls one tag through a
// ticket of its own: it waits (bounded) for its turn, the worker writes the poll and reads until
// the reply frame of that tag arrives, and hands the frame's hex text back to that ticket only.
// A request that gave up marks its ticket abandoned; the worker then drops the poll, and a reply
// that comes late is discarded before the next poll (input flushed, foreign tag ids dropped).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "config/settings.h"

namespace eq::devices::serial {

class Port;

class SerialWorker final {
public:
    struct Waits final {
        std::chrono::milliseconds turn{10000};   // for the worker to take the poll
        std::chrono::milliseconds reply{10000};  // for the reply once taken
        std::chrono::milliseconds retry{1000};   // between failed opens, after a port failure
    };

    explicit SerialWorker(config::Comm comm);
    SerialWorker(config::Comm comm, Waits waits);
    ~SerialWorker();
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    void start();
    // Ends the worker and wakes every waiting request (they answer as timed out); joins.
    void stop();

    // Polls the tag; the reply frame as lower-case hex, or nullopt when a wait ran out (or the
    // worker stopped).
    std::optional<std::string> request(std::uint64_t tagId);
    // Requests waiting for their turn (what a stop() must wake).
    std::size_t queued();

private:
    struct Ticket;
    void run(std::stop_token st);
    std::shared_ptr<Ticket> nextTicket(std::stop_token st);
    bool abandoned(const Ticket& t);
    void deliver(Ticket& t, std::string hex);
    // Reads the reply of one poll: true when done with the ticket (answered or abandoned),
    // false after a port failure (message printed).
    bool readReply(Port& port, Ticket& t, std::stop_token st);
    void pause(std::chrono::milliseconds d, std::stop_token st);

    const config::Comm comm_;
    const Waits waits_;
    std::mutex mu_;
    std::condition_variable_any cv_;
    std::deque<std::shared_ptr<Ticket>> queue_;
    bool stopping_ = false;
    std::jthread thread_;
};

// The worker the serial routes use (none when no port is configured).
void setActiveWorker(std::shared_ptr<SerialWorker> worker);
std::shared_ptr<SerialWorker> activeWorker();

}  // namespace eq::devices::serial
