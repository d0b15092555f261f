#pragma once
// The run task: starts the background components and then the listeners chosen by `Https`
// (1 HTTPS only, 2 HTTPS in a task of its own and plain HTTP, any other value plain HTTP).
// A listener that cannot bind its port ends the process with status 1 (failProcess).
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "app/listener.h"
#include "config/settings.h"

namespace eq::app {

class RunTask final {
public:
    // buildEngine makes the route table inside the task.
    explicit RunTask(std::function<Engine()> buildEngine);
    ~RunTask();
    RunTask(const RunTask&) = delete;
    RunTask& operator=(const RunTask&) = delete;

    // Starts the task and returns at once.
    void start();
    // Stops the listeners and waits for the task.
    void stop();

private:
    void run();
    Listener& keep(Listener listener);

    std::function<Engine()> buildEngine_;
    Engine dispatcher_;
    std::mutex mu_;
    bool stopping_ = false;
    std::vector<std::unique_ptr<Listener>> listeners_;
    std::atomic<int> running_{0};  // the run task and the HTTPS task while they serve
    std::jthread httpsTask_;
    std::jthread task_;
};

}  // namespace eq::app
