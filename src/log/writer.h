#pragma once
// The background log writer: callers format their text (whole lines) and hand it over; one
// thread writes what has gathered in one write per output, so a request never waits for the
// disk or for another request's line under a lock. The queue is bounded (entries and bytes): a
// caller that finds it full waits for room, nothing is ever dropped. Texts of one caller keep
// their order; one text is never split. After each batch the writer gathers for a moment
// (kGather) before it looks again, so that under load callers need not wake it for every line;
// an idle writer is woken by the next text, a flush or a half-full queue at once.
//
// Until start() (and again after stop()) texts are written at once by the caller, so tools and
// unit tests that never start a writer see every line as soon as the call returns.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace eq::logging {

// Where a text goes: the dated file log or standard output (the access log).
enum class Output { FileLog, Stdout };

class LogWriter final {
public:
    // Writes one batch (whole lines, in order) to an output and flushes it.
    using Sink = std::function<void(Output, std::string_view)>;

    struct Capacity {
        std::size_t entries = 4096;
        std::size_t bytes = 1 << 20;  // a single larger text still passes, alone
    };

    struct Stats {
        std::size_t entries = 0;  // queued, not yet taken by the writer
        std::size_t bytes = 0;
        std::size_t waiting = 0;  // callers waiting for room
    };

    explicit LogWriter(Sink sink);
    LogWriter(Sink sink, Capacity capacity);
    ~LogWriter();
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    // Starts the writer thread; a second call does nothing.
    void start();
    // Writes what is queued, then ends the thread; later texts are written by their callers.
    void stop();
    // Returns once everything handed over before the call has been written.
    void flush();
    // Queues the text (waiting while the queue is full) or, without a running writer, writes it.
    void submit(Output output, std::string text);

    Stats stats() const;

private:
    struct Entry {
        Output output;
        std::string text;
    };
    static constexpr std::chrono::milliseconds kGather{2};

    bool halfFull() const;  // under mu_
    void run();
    void writeBatch(std::vector<Entry>& batch);

    const Sink sink_;
    const Capacity capacity_;

    mutable std::mutex mu_;
    std::condition_variable work_;  // the writer: something queued, or stop
    std::condition_variable room_;  // callers: the queue has room
    std::condition_variable done_;  // flush(): a batch has been written
    std::vector<Entry> queue_;
    std::size_t bytes_ = 0;
    std::size_t waiting_ = 0;
    std::uint64_t queued_ = 0;   // texts queued so far
    std::uint64_t written_ = 0;  // of those, written so far
    bool running_ = false;       // texts go to the queue
    bool stopping_ = false;
    bool sleeping_ = false;  // the writer waits for a caller's wake-up (not gathering)
    bool urgent_ = false;    // a flush waits: end the gathering

    std::mutex control_;  // start() and stop()
    std::thread thread_;

    // The writer thread's own buffers, kept between batches.
    std::string fileText_, stdoutText_;
};

// The process's writer for the file log and the access log. start/stop/flush act on it.
void startWriter();
// Drains and joins it (stop signal, normal end, fatal exit); later lines are written at once.
void stopWriter();
void flushWriter();

// A text for standard output (the access log), through the process's writer.
void writeStdout(std::string text);

}  // namespace eq::logging
