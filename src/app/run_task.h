#pragma once
// The run task: starts the background components and then the listeners chosen by `Https`
// (1 HTTPS only, 2 HTTPS in a task of its own and plain HTTP, any other value plain HTTP).
// A listener that cannot bind its port, or an HTTPS listener whose certificate or key cannot be
// used, ends the process with status 1 (failProcess).
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "app/listener.h"
#include "config/settings.h"

namespace eq::devices::serial {
class SerialWorker;
}
namespace eq::devices::discovery {
class DiscoveryResponder;
}
namespace eq::devices::recorder {
class RecorderClient;
}
namespace eq::reports {
class CronMail;
}
namespace eq::jobs {
class CronServer;
class CronWXwork;
}  // namespace eq::jobs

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
    // Stops the listeners and waits for the task, lets the queued ERP postings drain (up to
    // ErpStopTimeout), then stops and joins the background components in reverse order of
    // their start.
    void stop();

private:
    void run();
    Listener& keep(Listener listener);

    void startBackground(const config::Server& s);
    void stopBackground();

    std::function<Engine()> buildEngine_;
    // Background components, started by the task before the engine, stopped after it.
    std::unique_ptr<jobs::CronWXwork> cronWXwork_;
    std::unique_ptr<jobs::CronServer> cronServer_;
    Engine dispatcher_;
    std::mutex mu_;
    bool stopping_ = false;
    std::vector<std::unique_ptr<Listener>> listeners_;
    // Background components, started by the task and stopped after it ended.
    std::unique_ptr<reports::CronMail> cronMail_;
    std::atomic<int> running_{0};  // the run task and the HTTPS task while they serve
    std::jthread httpsTask_;
    std::jthread task_;
    // Background components, stopped in reverse order after the listeners.
    std::shared_ptr<devices::recorder::RecorderClient> recorder_;
    std::shared_ptr<devices::serial::SerialWorker> serial_;
    std::unique_ptr<devices::discovery::DiscoveryResponder> discovery_;
};

}  // namespace eq::app
