/*
 * Keeps open, peak and ended counts in atomics, so that connections can be counted on several
 * threads while one ticking thread asks for the hand-back.
 */
#include "http/tls_count.h"

namespace eq::http {

void TlsCount::opened() {
    const std::size_t now = ++open_;
    std::size_t peak = peak_.load();
    while (now > peak && !peak_.compare_exchange_weak(peak, now)) {
    }
}

void TlsCount::ended() {
    --open_;
    ++ended_;
}

bool TlsCount::handBackNow() {
    const std::size_t ended = ended_.load();
    const std::size_t open = open_.load();
    const bool quiet = ended == endedAtLastTick_;
    endedAtLastTick_ = ended;
    // With a peak of 400, this holds once 200 are left.
    const bool halved = ended >= kBurst && open <= peak_.load() / 2;
    const bool settled = quiet && ended > 0 && (ended >= kBurst || windingDown_);
    if (!halved && !settled) return false;
    // Connections that end meanwhile count towards the next hand-back.
    ended_ -= ended;
    endedAtLastTick_ = 0;
    peak_ = open;
    windingDown_ = !quiet && open > 0;
    return true;
}

}  // namespace eq::http
