#pragma once
// Stop signals: SIGTERM, SIGINT, SIGHUP and SIGQUIT are blocked in every thread (block them first
// thing in main, before any thread starts, so threads inherit the mask) and taken on the main
// thread.
namespace eq::app {

void blockStopSignals();

struct StopEvent final {
    bool failed = false;  // a task asked the process to end with `status`
    int status = 0;
};

// Waits on the main thread for a stop signal or a failure raised by failProcess().
StopEvent waitForStop();

// From any thread: makes waitForStop() return {failed, status}.
void failProcess(int status);

}  // namespace eq::app
