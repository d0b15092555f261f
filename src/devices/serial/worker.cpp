/*
 * Runs one thread that owns the serial port and answers tag polls for many request threads. A
 * request queues a ticket and waits on the condition variable; the thread takes tickets from the
 * front, writes the poll, reads until the matching frame comes and puts its hex text in the
 * ticket. Ticket states, the queue and the stop flag are guarded by one mutex, and one condition
 * variable serves all waiters, so it is notified with notify_all. Port failures stay inside the
 * thread, which reopens the port and polls again for the same ticket.
 */
#include "devices/serial/worker.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "devices/serial/frame.h"
#include "devices/serial/port.h"
#include "log/log.h"

namespace eq::devices::serial {
namespace {

// Reads wait in slices of this length, so an abandoned poll or a stop is seen promptly.
constexpr int kPollSliceMs = 50;
constexpr std::size_t kReadSize = 32;

void printLine(const std::string& text) {
    std::fputs((text + "\n").c_str(), stdout);
    std::fflush(stdout);
}

std::mutex activeMu;
std::shared_ptr<SerialWorker> active;

}  // namespace

// One request's place in the queue, going from Queued to Taken to Done. The requester may set
// Abandoned from either of the first two states; the state is read and changed under the worker's
// mutex.
struct SerialWorker::Ticket final {
    enum class State { Queued, Taken, Done, Abandoned };
    explicit Ticket(std::uint64_t id) : tagId(id) {}
    const std::uint64_t tagId;
    State state = State::Queued;
    std::string reply;
};

SerialWorker::SerialWorker(config::Comm comm) : SerialWorker(std::move(comm), Waits{}) {}

SerialWorker::SerialWorker(config::Comm comm, Waits waits)
    : comm_(std::move(comm)), waits_(waits) {}

SerialWorker::~SerialWorker() {
    stop();
}

void SerialWorker::start() {
    // A second start while the thread exists does nothing. After a stop the thread has been
    // joined, so the worker can be started again.
    if (thread_.joinable()) return;
    {
        const std::lock_guard lock(mu_);
        stopping_ = false;
    }
    thread_ = std::jthread([this](std::stop_token st) { run(st); });
}

void SerialWorker::stop() {
    {
        const std::lock_guard lock(mu_);
        // The flag is set under the mutex, so a request either sees it before queueing or is
        // already waiting and gets woken below.
        stopping_ = true;
    }
    if (thread_.joinable()) {
        thread_.request_stop();
        cv_.notify_all();
        thread_.join();
    }
    // This also wakes requests queued on a worker whose thread was never started.
    cv_.notify_all();
}

std::optional<std::string> SerialWorker::request(std::uint64_t tagId) {
    // Ownership is shared because the request may give up and return while the queue or the worker
    // thread still holds the ticket.
    auto t = std::make_shared<Ticket>(tagId);
    std::unique_lock lock(mu_);
    if (stopping_) return std::nullopt;
    queue_.push_back(t);
    cv_.notify_all();
    // The wait has two stages with limits of their own: with the default waits a request may spend
    // up to 10 s in the queue and then another 10 s on the reply.
    cv_.wait_for(lock, waits_.turn, [&] { return t->state != Ticket::State::Queued || stopping_; });
    if (t->state == Ticket::State::Queued) {
        // The ticket stays in the queue and is discarded once it reaches the front.
        t->state = Ticket::State::Abandoned;
        return std::nullopt;
    }
    cv_.wait_for(lock, waits_.reply, [&] { return t->state == Ticket::State::Done || stopping_; });
    if (t->state != Ticket::State::Done) {
        t->state = Ticket::State::Abandoned;
        cv_.notify_all();
        return std::nullopt;
    }
    // After Done the worker no longer touches the text, so it can be moved out.
    return std::move(t->reply);
}

std::size_t SerialWorker::queued() {
    const std::lock_guard lock(mu_);
    return queue_.size();
}

// Blocks until a live ticket is at the front and marks it Taken in the same locked section, so a
// request cannot time out in between. Returns null on a stop with nothing left in the queue.
std::shared_ptr<SerialWorker::Ticket> SerialWorker::nextTicket(std::stop_token st) {
    std::unique_lock lock(mu_);
    while (true) {
        while (!queue_.empty() && queue_.front()->state == Ticket::State::Abandoned) {
            queue_.pop_front();
        }
        if (!queue_.empty()) break;
        if (st.stop_requested() || stopping_) return nullptr;
        cv_.wait(lock, st, [&] { return !queue_.empty() || stopping_; });
        if (st.stop_requested() || stopping_) return nullptr;
    }
    auto t = std::move(queue_.front());
    queue_.pop_front();
    t->state = Ticket::State::Taken;
    // Wakes the ticket's request, which now goes on to its wait for the reply.
    cv_.notify_all();
    return t;
}

bool SerialWorker::abandoned(const Ticket& t) {
    const std::lock_guard lock(mu_);
    return t.state == Ticket::State::Abandoned || stopping_;
}

void SerialWorker::deliver(Ticket& t, std::string hex) {
    const std::lock_guard lock(mu_);
    // The state is checked under the mutex, so a request that times out at this very moment either
    // gets the reply or has marked the ticket first.
    if (t.state != Ticket::State::Taken) return;  // its request has gone: the frame is dropped
    t.reply = std::move(hex);
    t.state = Ticket::State::Done;
    cv_.notify_all();
}

// Sleeps for the given time but wakes early on a stop, so a long retry wait does not hold up the
// join.
void SerialWorker::pause(std::chrono::milliseconds d, std::stop_token st) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, st, d, [&] { return stopping_; });
}

bool SerialWorker::readReply(Port& port, Ticket& t, std::stop_token st) {
    // The poll carries only the low 24 bits of the id, so the reply can be compared on no more
    // than those.
    const std::uint32_t want = static_cast<std::uint32_t>(t.tagId & 0xFFFFFF);
    FrameAssembler assembler;
    std::uint8_t buf[kReadSize];
    while (true) {
        // Checked at least once per poll slice when the line is silent, so giving up or stopping
        // takes effect within about 50 ms.
        if (st.stop_requested() || abandoned(t)) return true;
        pollfd p{port.fd(), POLLIN, 0};
        const int ready = ::poll(&p, 1, kPollSliceMs);
        if (ready < 0) {
            if (errno == EINTR) continue;
            printLine(std::string("Error reading from serial port: ") + std::strerror(errno));
            return false;
        }
        if (ready == 0) continue;
        // A hung-up or failed port is a read failure (reopen), never a loop of empty reads: a
        // terminal whose other side went away reports input and reads nothing.
        const bool hungUp = (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
        // With input still pending, a hung-up port is read first, so that its last bytes are not
        // lost.
        if (hungUp && (p.revents & POLLIN) == 0) {
            printLine("Error reading from serial port: the port hung up");
            return false;
        }
        const ssize_t n = ::read(port.fd(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            printLine(std::string("Error reading from serial port: ") + std::strerror(errno));
            return false;
        }
        if (n == 0) {
            if (hungUp) {
                printLine("Error reading from serial port: the port hung up");
                return false;
            }
            // The port is open but had nothing to give; the short pause keeps this loop from
            // spinning.
            pause(std::chrono::milliseconds(10), st);
            continue;
        }
        // The assembler outlives each read, so a frame split over several reads is joined, and a
        // read holding a foreign frame and then the right one still finds the second.
        for (ssize_t i = 0; i < n; ++i) {
            if (!assembler.feed(buf[i])) continue;
            const auto& f = assembler.frame();
            const std::string hex = toHex(f.data(), f.size());
            // A frame too short to carry a tag id (L below 4) cannot belong to another poll:
            // the input was flushed before this one. It answers this poll, as "no data".
            const bool hasTag = f.size() >= 8;
            // Bytes 03 02 01 at positions 5 to 7 give 0x010203.
            const std::uint32_t tag =
                hasTag ? static_cast<std::uint32_t>(f[5] | (f[6] << 8) | (f[7] << 16)) : want;
            if (tag != want) {
                // A late reply to an earlier poll: never the answer to this one.
                printLine(hex + " dropped: tag is not the polled one");
                continue;
            }
            printLine(hex);
            deliver(t, hex);
            return true;  // the rest of this read is dropped
        }
    }
}

void SerialWorker::run(std::stop_token st) {
    Port port;
    std::shared_ptr<Ticket> pending;
    while (!st.stop_requested()) {
        if (!port.isOpen()) {
            // While the port cannot be opened no ticket is taken, so waiting requests run into
            // their turn limit.
            if (const std::string err = port.open(comm_); !err.empty()) {
                printLine("Error opening serial port: " + err);
                pause(waits_.retry, st);
                continue;
            }
            console::line("[info] Serial " + comm_.PortName + " is Started");
        }
        // A ticket kept from a port failure goes before the queue.
        if (!pending) pending = nextTicket(st);
        if (!pending) continue;
        // The request may have given up while the port was being reopened; a stop also counts as
        // abandoned here.
        if (abandoned(*pending)) {
            pending.reset();
            continue;
        }
        // Whatever arrived before this poll belongs to no one.
        ::tcflush(port.fd(), TCIFLUSH);
        const auto frame = pollFrame(pending->tagId);
        const ssize_t written = ::write(port.fd(), frame.data(), frame.size());
        // A partial frame is useless to the receiver, so a short write is handled like a failed
        // one.
        if (written != static_cast<ssize_t>(frame.size())) {
            printLine(std::string("Error writing to serial port: ") +
                      (written < 0 ? std::strerror(errno) : "short write"));
            pause(waits_.retry, st);
            port.close();
            continue;  // reopened above, the pending poll sent again
        }
        printLine(toHex(frame.data(), frame.size()));
        if (readReply(port, *pending, st)) {
            pending.reset();
        } else {
            // The ticket is kept, so its poll is repeated on the reopened port as long as the
            // request still waits.
            pause(waits_.retry, st);
            port.close();
        }
    }
}

void setActiveWorker(std::shared_ptr<SerialWorker> worker) {
    const std::lock_guard lock(activeMu);
    active = std::move(worker);
}

// Returns a shared copy, so the lock is not held during a request that may last many seconds.
std::shared_ptr<SerialWorker> activeWorker() {
    const std::lock_guard lock(activeMu);
    return active;
}

}  // namespace eq::devices::serial
