#pragma once
// Counts the TLS connections of a listener, so that the memory of a burst of them (handshake
// state, record buffers) is handed back once they are gone: the allocator would keep it for
// reuse, and the process would stay near the burst's peak.
#include <atomic>
#include <cstddef>

namespace eq::http {

class TlsCount final {
public:
    // Connections that must have ended since the last hand-back before a burst is seen.
    static constexpr std::size_t kBurst = 128;

    void opened();
    void ended();
    // Asked once a tick by one thread: true when freed memory is to be handed back now. While a
    // burst winds down: each time its open connections have fallen to half of their peak; and
    // once more at the first tick in which none ended, so that the last of a burst, however
    // slowly they go, are handed back too.
    bool handBackNow();

private:
    std::atomic<std::size_t> open_{0};
    std::atomic<std::size_t> peak_{0};   // most open at once since the last hand-back
    std::atomic<std::size_t> ended_{0};  // since the last hand-back
    std::size_t endedAtLastTick_ = 0;    // the ticking thread's own
    bool windingDown_ = false;           // a burst's connections are still ending
};

}  // namespace eq::http
