#include "log/writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/wait.h"

namespace eq::logging {
namespace {

// What the writer handed to its outputs, batch by batch.
class Recorder final {
public:
    LogWriter::Sink sink() {
        return [this](Output o, std::string_view text) {
            std::unique_lock lock(mu_);
            ++stuck_;
            gateOpen_.wait(lock, [&] { return open_; });
            --stuck_;
            (o == Output::FileLog ? file_ : out_) += text;
            // A batch is whole lines only.
            if (text.empty() || text.back() != '\n') broken_ = true;
        };
    }
    void close() {
        const std::lock_guard lock(mu_);
        open_ = false;
    }
    void open() {
        const std::lock_guard lock(mu_);
        open_ = true;
        gateOpen_.notify_all();
    }
    std::string file() const {
        const std::lock_guard lock(mu_);
        return file_;
    }
    std::string out() const {
        const std::lock_guard lock(mu_);
        return out_;
    }
    // Batches held at the closed output.
    int stuck() const {
        const std::lock_guard lock(mu_);
        return stuck_;
    }
    bool broken() const {
        const std::lock_guard lock(mu_);
        return broken_;
    }

private:
    mutable std::mutex mu_;
    std::condition_variable gateOpen_;
    bool open_ = true;
    bool broken_ = false;
    int stuck_ = 0;
    std::string file_, out_;
};

// Synchronisation only, no timing is asserted.
template <class F>
bool eventually(F condition) {
    return eq::test::waitUntil(condition);
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

std::string numbered(int thread, int i) {
    return "t" + std::to_string(thread) + " " + std::to_string(i);
}

// Many threads, each writing numbered texts to both outputs (every third one two lines in one
// text, as the access log's pair): every line arrives once, whole, in its thread's order, and
// the two lines of a text stay together. Run with the default capacity and with capacities so
// small that the callers keep waiting for room.
TEST(LogWriter, ManyThreadsEveryLineOnceWholeAndInOrder) {
    const struct {
        const char* name;
        LogWriter::Capacity capacity;
    } cases[] = {
        {"default", {}},
        {"few entries", {4, 1 << 20}},
        {"few bytes", {1000, 64}},
    };
    constexpr int kThreads = 8, kTexts = 3000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder rec;
        LogWriter w(rec.sink(), c.capacity);
        w.start();
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&w, t] {
                for (int i = 0; i < kTexts; ++i) {
                    const Output o = i % 2 ? Output::Stdout : Output::FileLog;
                    std::string text = numbered(t, i) + "\n";
                    if (i % 3 == 0) text += "   pair of " + numbered(t, i) + "\n";
                    w.submit(o, std::move(text));
                }
            });
        }
        threads.clear();
        w.stop();
        EXPECT_FALSE(rec.broken());

        for (const Output o : {Output::FileLog, Output::Stdout}) {
            const auto all = lines(o == Output::FileLog ? rec.file() : rec.out());
            std::map<int, std::vector<std::string>> perThread;
            for (std::size_t k = 0; k < all.size(); ++k) {
                const std::string& l = all[k];
                if (l.rfind("   pair of ", 0) == 0) continue;  // checked with its first line
                ASSERT_EQ(l[0], 't') << l;
                const int t = std::stoi(l.substr(1));
                perThread[t].push_back(l);
                const int i = std::stoi(l.substr(l.find(' ') + 1));
                if (i % 3 == 0) {
                    ASSERT_LT(k + 1, all.size());
                    EXPECT_EQ(all[k + 1], "   pair of " + l);
                }
            }
            ASSERT_EQ(perThread.size(), static_cast<std::size_t>(kThreads));
            for (const auto& [t, got] : perThread) {
                std::vector<std::string> want;
                for (int i = o == Output::FileLog ? 0 : 1; i < kTexts; i += 2) {
                    want.push_back(numbered(t, i));
                }
                EXPECT_EQ(got, want) << "thread " << t;
            }
        }
    }
}

// With the output stuck, a full queue makes the next caller wait; nothing is dropped, and once
// the output moves again every text arrives in order.
TEST(LogWriter, AFullQueueBlocksTheCallerInsteadOfDropping) {
    Recorder rec;
    LogWriter w(rec.sink(), {3, 1 << 20});
    w.start();
    rec.close();
    constexpr int kTexts = 10;
    std::atomic<int> handedOver{0};
    std::jthread producer([&] {
        for (int i = 0; i < kTexts; ++i) {
            w.submit(Output::Stdout, std::to_string(i) + "\n");
            ++handedOver;
        }
    });
    // The writer holds its first batch at the closed output, the queue fills up to its three
    // entries, and the producer waits.
    // (Stable once reached: nobody drains the queue while the output is stuck.)
    ASSERT_TRUE(eventually([&] {
        const LogWriter::Stats st = w.stats();
        return rec.stuck() == 1 && st.waiting == 1 && st.entries == 3;
    }));
    const LogWriter::Stats full = w.stats();
    EXPECT_EQ(full.entries, 3u);
    EXPECT_EQ(full.bytes, 6u);
    const int beforeRoom = handedOver.load();
    EXPECT_GE(beforeRoom, 4);  // at least one in the stuck batch, three queued
    EXPECT_LT(beforeRoom, kTexts);
    EXPECT_EQ(rec.out(), "");

    rec.open();
    producer.join();
    w.stop();
    std::string want;
    for (int i = 0; i < kTexts; ++i) want += std::to_string(i) + "\n";
    EXPECT_EQ(rec.out(), want);
    EXPECT_EQ(rec.file(), "");
}

// A text larger than the whole byte limit still passes (alone), never waits forever.
TEST(LogWriter, ATextLargerThanTheByteLimitPassesAlone) {
    Recorder rec;
    LogWriter w(rec.sink(), {8, 16});
    w.start();
    const std::string big = std::string(100, 'x') + "\n";
    w.submit(Output::FileLog, "a\n");
    w.submit(Output::FileLog, big);
    w.submit(Output::FileLog, "b\n");
    w.stop();
    EXPECT_EQ(rec.file(), "a\n" + big + "b\n");
}

// flush() and stop() both return only when everything handed over before is written; after
// stop(), and before start(), the caller writes at once.
TEST(LogWriter, FlushAndStopWriteEverythingHandedOver) {
    enum class End { Flush, Stop };
    for (const End end : {End::Flush, End::Stop}) {
        SCOPED_TRACE(end == End::Flush ? "flush" : "stop");
        Recorder rec;
        LogWriter w(rec.sink(), {16, 1 << 20});
        w.submit(Output::FileLog, "before start\n");
        EXPECT_EQ(rec.file(), "before start\n");
        w.start();
        std::string want = "before start\n";
        std::vector<std::jthread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&w, t] {
                for (int i = 0; i < 500; ++i) w.submit(Output::FileLog, numbered(t, i) + "\n");
            });
        }
        threads.clear();
        if (end == End::Flush) {
            w.flush();
        } else {
            w.stop();
        }
        const auto got = lines(rec.file());
        EXPECT_EQ(got.size(), 1u + 4 * 500);
        EXPECT_EQ(w.stats().entries, 0u);
        if (end == End::Stop) {
            const std::string all = rec.file();
            w.submit(Output::FileLog, "after stop\n");
            EXPECT_EQ(rec.file(), all + "after stop\n");
            // Started again, it queues again.
            w.start();
            w.submit(Output::Stdout, "again\n");
            w.flush();
            EXPECT_EQ(rec.out(), "again\n");
        }
        w.stop();
        w.stop();  // a second stop does nothing
    }
}

// A writer that is stopped while callers wait for room lets them all through; nothing is lost.
TEST(LogWriter, StopWhileCallersWaitForRoomLosesNothing) {
    Recorder rec;
    LogWriter w(rec.sink(), {2, 1 << 20});
    w.start();
    rec.close();
    std::vector<std::jthread> callers;
    for (int t = 0; t < 4; ++t) {
        callers.emplace_back([&w, t] {
            for (int i = 0; i < 50; ++i) w.submit(Output::Stdout, numbered(t, i) + "\n");
        });
    }
    ASSERT_TRUE(eventually([&] { return w.stats().waiting > 0; }));
    std::jthread stopper([&] { w.stop(); });
    rec.open();
    stopper.join();
    callers.clear();
    EXPECT_EQ(lines(rec.out()).size(), 4u * 50);
}

}  // namespace
}  // namespace eq::logging
