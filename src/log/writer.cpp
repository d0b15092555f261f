#include "log/writer.h"

#include <cstdio>
#include <exception>
#include <utility>

namespace eq::logging {

LogWriter::LogWriter(Sink sink) : LogWriter(std::move(sink), Capacity{}) {}

LogWriter::LogWriter(Sink sink, Capacity capacity) : sink_(std::move(sink)), capacity_(capacity) {
    queue_.reserve(capacity_.entries);
}

LogWriter::~LogWriter() {
    stop();
}

void LogWriter::start() {
    const std::lock_guard control(control_);
    if (thread_.joinable()) return;
    {
        const std::lock_guard lock(mu_);
        running_ = true;
        stopping_ = false;
    }
    thread_ = std::thread([this] { run(); });
}

void LogWriter::stop() {
    const std::lock_guard control(control_);
    if (!thread_.joinable()) return;
    {
        const std::lock_guard lock(mu_);
        stopping_ = true;
    }
    work_.notify_one();
    thread_.join();
}

void LogWriter::flush() {
    std::unique_lock lock(mu_);
    const std::uint64_t target = queued_;
    if (written_ >= target || !running_) return;
    urgent_ = true;
    lock.unlock();
    work_.notify_one();
    lock.lock();
    done_.wait(lock, [&] { return written_ >= target || !running_; });
}

bool LogWriter::halfFull() const {
    return queue_.size() >= capacity_.entries / 2 || bytes_ >= capacity_.bytes / 2;
}

void LogWriter::submit(Output output, std::string text) {
    std::unique_lock lock(mu_);
    if (running_) {
        // An empty queue takes any text, so one larger than the byte limit cannot wait forever.
        const auto hasRoom = [&] {
            return queue_.empty() ||
                   (queue_.size() < capacity_.entries && bytes_ + text.size() <= capacity_.bytes);
        };
        if (!hasRoom()) {
            ++waiting_;
            room_.wait(lock, [&] { return hasRoom() || !running_; });
            --waiting_;
        }
    }
    if (!running_) {
        // No writer (not started, or stopped after its queue ran empty): nothing of this
        // caller is still queued, so writing here keeps its order.
        lock.unlock();
        sink_(output, text);
        return;
    }
    bytes_ += text.size();
    queue_.push_back({output, std::move(text)});
    ++queued_;
    const bool wake = sleeping_ || halfFull();
    lock.unlock();
    if (wake) work_.notify_one();
}

LogWriter::Stats LogWriter::stats() const {
    const std::lock_guard lock(mu_);
    return {queue_.size(), bytes_, waiting_};
}

void LogWriter::run() {
    std::vector<Entry> batch;
    batch.reserve(capacity_.entries);
    std::unique_lock lock(mu_);
    while (true) {
        // Texts gather while the writer is not sleeping; callers wake it only when it sleeps.
        work_.wait_for(lock, kGather, [&] { return stopping_ || urgent_ || halfFull(); });
        if (queue_.empty() && !stopping_) {
            sleeping_ = true;
            work_.wait(lock, [&] { return !queue_.empty() || stopping_; });
            sleeping_ = false;
        }
        urgent_ = false;
        if (queue_.empty()) {
            // Stopping and everything written: callers write for themselves from now on.
            running_ = false;
            lock.unlock();
            room_.notify_all();
            done_.notify_all();
            return;
        }
        batch.swap(queue_);
        bytes_ = 0;
        const std::uint64_t upTo = queued_;
        lock.unlock();
        room_.notify_all();
        writeBatch(batch);
        batch.clear();
        lock.lock();
        written_ = upTo;
        done_.notify_all();
    }
}

// One write per output for the whole batch, in the order the texts were queued.
void LogWriter::writeBatch(std::vector<Entry>& batch) {
    try {
        fileText_.clear();
        stdoutText_.clear();
        for (const Entry& e : batch) {
            (e.output == Output::FileLog ? fileText_ : stdoutText_) += e.text;
        }
        if (!fileText_.empty()) sink_(Output::FileLog, fileText_);
        if (!stdoutText_.empty()) sink_(Output::Stdout, stdoutText_);
    } catch (const std::exception& e) {
        // A log that cannot be written never ends the service; the batch is lost.
        std::fprintf(stderr, "log writer: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "log writer: unknown fault\n");
    }
    // Buffers of an unusually large batch are not kept for the life of the process.
    if (fileText_.capacity() > capacity_.bytes) std::string().swap(fileText_);
    if (stdoutText_.capacity() > capacity_.bytes) std::string().swap(stdoutText_);
}

}  // namespace eq::logging
