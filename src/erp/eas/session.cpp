/*
 * Keeps one EAS session id alive for the whole process. Callers queue a promise and block on its
 * future, while a single thread takes the promises in turn, logs in when the id is too old and
 * answers. The mutex guards the queue, the flags and the login counter; the id and its login time
 * are left to the thread. InitWebS must run before sessionRequest can give an id.
 */
#include "erp/eas/session.h"

#include <iostream>
#include <memory>

#include "erp/eas/soap_calls.h"
#include "log/log.h"

namespace eq::erp::eas {

// The prefix is 6 bytes long, so a 6-byte reply is refused and a 7-byte one without the prefix
// passes.
bool usableSessionId(std::string_view reply) {
    return reply.size() > 6 && reply.substr(0, 6) != "error:";
}

// The login time is set 360 seconds back, more than the 300 of kFresh, so serve cannot return the
// still empty id as fresh.
SessionTask::SessionTask(Login login, Clock clock)
    : login_(std::move(login)), clock_(std::move(clock)) {
    // The first request logs in.
    lastLogin_ = now() - std::chrono::seconds(360);
}

SessionTask::~SessionTask() {
    stop();
}

std::chrono::steady_clock::time_point SessionTask::now() const {
    return clock_ ? clock_() : std::chrono::steady_clock::now();
}

void SessionTask::start() {
    std::lock_guard lock(mu_);
    if (running_) return;
    running_ = true;
    stopping_ = false;
    thread_ = std::thread([this] { run(); });
}

void SessionTask::stop() {
    {
        std::lock_guard lock(mu_);
        if (!running_) return;
        stopping_ = true;
    }
    // Both conditions are woken: the thread may wait for work and requesters for room.
    ready_.notify_all();
    room_.notify_all();
    // Joined without the lock, because run needs it to see stopping_. A login under way is
    // finished and answered first.
    thread_.join();
    std::lock_guard lock(mu_);
    for (auto& waiting : queue_) waiting.set_value("error: EAS session stopped");
    queue_.clear();
    running_ = false;
}

std::string SessionTask::request() {
    std::future<std::string> answer;
    {
        std::unique_lock lock(mu_);
        room_.wait(lock,
                   [this] { return stopping_ || !running_ || queue_.size() < kQueueCapacity; });
        if (stopping_ || !running_) return "error: EAS session stopped";
        queue_.emplace_back();
        // The future is taken under the lock, since the thread may pop the promise as soon as it
        // is released.
        answer = queue_.back().get_future();
    }
    ready_.notify_one();
    return answer.get();
}

std::size_t SessionTask::logins() const {
    std::lock_guard lock(mu_);
    return logins_;
}

void SessionTask::run() {
    for (;;) {
        std::promise<std::string> waiting;
        {
            std::unique_lock lock(mu_);
            ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            // Tested before the queue is touched, so the promises left there are answered by stop.
            if (stopping_) return;
            waiting = std::move(queue_.front());
            queue_.pop_front();
        }
        room_.notify_one();
        std::string answer;
        // An exception leaving the thread would end the process, so a fault becomes this
        // requester's answer and the loop goes on.
        try {
            answer = serve();
        } catch (const std::exception& e) {
            EQ_ERROR("Runsessionid recover err", e.what());
            answer = std::string("error: ") + e.what();
        } catch (...) {
            EQ_ERROR("Runsessionid recover err", "unknown fault");
            answer = "error: unknown fault";
        }
        waiting.set_value(std::move(answer));
    }
}

std::string SessionTask::serve() {
    const auto t = now();
    // An age of exactly 300 seconds still counts as fresh.
    if (t - lastLogin_ <= kFresh) return sessionId_;
    std::cerr << "重新登录" << std::endl;
    LoginOutcome out;
    {
        // Locked because logins() reads the counter from other threads.
        std::lock_guard lock(mu_);
        ++logins_;
    }
    out = login_();
    if (out.error) return "error: " + *out.error;
    // A reply without an id is not kept: serving it for five minutes would refuse every push.
    if (out.sessionId.empty()) return {};
    sessionId_ = std::move(out.sessionId);
    // The clock is read again, so the time spent logging in does not count towards the age.
    lastLogin_ = now();
    return sessionId_;
}

namespace {

struct Global final {
    std::mutex mu;
    LoginValues values;
    std::shared_ptr<SessionTask> task;
};

Global& global() {
    static Global g;
    return g;
}

}  // namespace

void InitWebS(const std::string& use, const std::string& pass, const std::string& url) {
    StopWebS();
    LoginValues values;
    values.UserName = use;
    values.Password = pass;
    values.Url = url;
    auto task = std::make_shared<SessionTask>([] { return EASWebServiceLogin(""); });
    {
        std::lock_guard lock(global().mu);
        global().values = std::move(values);
        global().task = task;
    }
    task->start();
}

void StopWebS() {
    std::shared_ptr<SessionTask> task;
    {
        std::lock_guard lock(global().mu);
        // The task is moved out so that stop runs without the global lock. A login in progress
        // calls loginValues, which takes the same lock, and joining while holding it would
        // deadlock.
        task = std::move(global().task);
    }
    if (task) task->stop();
}

LoginValues loginValues() {
    std::lock_guard lock(global().mu);
    return global().values;
}

std::string sessionRequest() {
    std::shared_ptr<SessionTask> task;
    {
        std::lock_guard lock(global().mu);
        // The copied pointer keeps the task alive while request blocks, even if StopWebS drops its
        // own.
        task = global().task;
    }
    if (!task) return "error: EAS session not started";
    return task->request();
}

}  // namespace eq::erp::eas
