#pragma once
// The EAS session: one session id shared by every push, renewed by a new login when the last
// successful login is more than 300 seconds old.
//
// A SessionTask owns the id and the time of the last login and serves requests in a thread of
// its own, one at a time, in the order they came (at most 100 waiting; a requester beyond that
// waits for room). Every requester gets exactly one answer, produced at or after its request:
// the id, "" when a login reply held no id (nothing is stored, so the next request logs in
// again), or "error: " and the error text when the login failed. stop() answers what is still
// waiting with "error: " and joins the thread.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "erp/eas/reply.h"

namespace eq::erp::eas {

// The login values: the three settings and the four fixed values of the deployment.
struct LoginValues final {
    std::string UserName;
    std::string Password;
    std::string SlnName = "eas";
    std::string DcName = "VREL";
    std::string Language = "L2";
    std::string DbType = "1";
    std::string Url;  // base address of the EAS web services
};

// True for an id a caller may use: longer than 6 bytes, not starting with "error:".
bool usableSessionId(std::string_view reply);

class SessionTask final {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using Login = std::function<LoginOutcome()>;

    static constexpr std::size_t kQueueCapacity = 100;
    static constexpr std::chrono::seconds kFresh{300};

    // login: one login at the default address; clock: default steady_clock::now.
    explicit SessionTask(Login login, Clock clock = {});
    ~SessionTask();
    SessionTask(const SessionTask&) = delete;
    SessionTask& operator=(const SessionTask&) = delete;

    void start();
    void stop();

    // One session request: blocks until its answer is produced.
    std::string request();

    std::size_t logins() const;  // logins tried so far (for tests)

private:
    void run();
    std::string serve();
    std::chrono::steady_clock::time_point now() const;

    Login login_;
    Clock clock_;
    mutable std::mutex mu_;
    std::condition_variable ready_;
    std::condition_variable room_;
    std::deque<std::promise<std::string>> queue_;
    bool running_ = false;
    bool stopping_ = false;
    std::thread thread_;
    // Owned by the task thread once started.
    std::string sessionId_;
    std::chrono::steady_clock::time_point lastLogin_;
    std::size_t logins_ = 0;
};

// The process-wide session: InitWebS records the login values (settings EasName, EasPassword,
// EasUrl) and starts the task; StopWebS stops and joins it. Called by the run task.
void InitWebS(const std::string& use, const std::string& pass, const std::string& url);
void StopWebS();
// The login values recorded by InitWebS.
LoginValues loginValues();
// One session request to the process-wide task ("error: EAS session not started" without one).
std::string sessionRequest();

}  // namespace eq::erp::eas
