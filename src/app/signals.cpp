#include "app/signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>

namespace eq::app {
namespace {

// SIGUSR1 carries a failure of a background task to the main thread.
std::atomic<int> g_failureStatus{-1};

sigset_t waitedSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    // A closed terminal (SIGHUP) and SIGQUIT stop the service like SIGTERM: its goodbye line
    // and the logs still pending are written, instead of the process ending mid-write.
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGQUIT);
    sigaddset(&set, SIGUSR1);
    return set;
}

}  // namespace

void blockStopSignals() {
    const sigset_t set = waitedSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

StopEvent waitForStop() {
    const sigset_t set = waitedSignals();
    while (true) {
        int sig = 0;
        if (sigwait(&set, &sig) != 0) continue;
        if (sig == SIGUSR1) {
            const int status = g_failureStatus.load();
            if (status < 0) continue;  // not ours
            return {true, status};
        }
        return {false, 0};
    }
}

void failProcess(int status) {
    int expected = -1;
    g_failureStatus.compare_exchange_strong(expected, status);
    ::kill(::getpid(), SIGUSR1);
}

}  // namespace eq::app
