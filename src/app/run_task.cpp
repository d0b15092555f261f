#include "app/run_task.h"

#include <chrono>

#include "app/signals.h"
#include "log/log.h"

namespace eq::app {
namespace {

std::string address(std::int64_t port) {
    return ":" + std::to_string(port);
}

// A port that cannot be bound ends the process: a second instance must not run on.
bool bindOrFail(Listener& listener, std::int64_t port, const char* what) {
    const auto err = listener.bind(static_cast<int>(port));
    if (err.empty()) return true;
    console::line(std::string(what) + " listen error: " + err);
    failProcess(1);
    return false;
}

// HTTPS set-up failures are never silent: console and file log.
void reportTlsFailure(const config::Server& s) {
    const std::string msg =
        "https set-up failed: cannot use certificate " + s.CrtPath + " with key " + s.KeyPath;
    console::line(msg);
    EQ_ERROR(msg);
}

}  // namespace

RunTask::RunTask(std::function<Engine()> buildEngine) : buildEngine_(std::move(buildEngine)) {}

RunTask::~RunTask() {
    stop();
}

void RunTask::start() {
    ++running_;
    task_ = std::jthread([this] {
        run();
        --running_;
    });
}

Listener& RunTask::keep(Listener listener) {
    const std::lock_guard lock(mu_);
    listeners_.push_back(std::make_unique<Listener>(std::move(listener)));
    return *listeners_.back();
}

void RunTask::stop() {
    if (!task_.joinable()) return;
    {
        const std::lock_guard lock(mu_);
        stopping_ = true;
    }
    // A listener may be between bind and serve; stop again until every serving task has ended.
    while (running_ > 0) {
        {
            const std::lock_guard lock(mu_);
            for (auto& l : listeners_) l->stop();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    task_.join();
    if (httpsTask_.joinable()) httpsTask_.join();
}

void RunTask::run() {
    const auto& s = config::settings().server;
    // Background components start here, in this order, as their areas land:
    // report scheduler when MailStart is "1"; WeChat Work scheduler when WXworkStart is "1";
    // stock-snapshot scheduler; EAS session task; then the HTTP engine (below); serial worker
    // when PortName is set; discovery responder when Mdns_servicename is not blank.
    try {
        dispatcher_ = buildEngine_();
    } catch (const std::exception& e) {
        console::line(std::string("cannot build the HTTP engine: ") + e.what());
        failProcess(1);
        return;
    }
    {
        const std::lock_guard lock(mu_);
        if (stopping_) return;
    }
    const std::string httpAddr = address(s.HttpPort);
    const std::string httpsAddr = address(s.HttpsPort);
    if (s.Https == 1) {
        console::line("[info] start https server listening port " + httpsAddr);
        Listener& https = keep(Listener::tls(s, dispatcher_));
        if (!https.valid()) {
            reportTlsFailure(s);
            return;
        }
        if (bindOrFail(https, s.HttpsPort, "https")) https.serve();
    } else if (s.Https == 2) {
        console::line("[info] start https & http  server listening port https " + httpsAddr +
                      ", http " + httpAddr);
        Listener& https = keep(Listener::tls(s, dispatcher_));
        Listener& http = keep(Listener::plain(s, dispatcher_));
        if (https.valid()) {
            if (!bindOrFail(https, s.HttpsPort, "https")) return;
            ++running_;
            httpsTask_ = std::jthread([this, &https] {
                https.serve();
                --running_;
            });
        } else {
            reportTlsFailure(s);
        }
        if (bindOrFail(http, s.HttpPort, "net  http")) http.serve();
    } else {
        console::line("[info] start http server listening port " + httpAddr);
        Listener& http = keep(Listener::plain(s, dispatcher_));
        if (bindOrFail(http, s.HttpPort, "net  http")) http.serve();
    }
}

}  // namespace eq::app
